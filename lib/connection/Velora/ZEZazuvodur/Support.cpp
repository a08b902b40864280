#include "Velora/ZEZazuvodur/Support.h"

#include "Velora/Server/Type.h"
#include "Velora/Server/Type/Profile.h"

namespace Velora::ZEZazuvodur::Support {

bool is_supported_server() {
    namespace Profile = Server::Type::Profile;
    if (Server::Type::get_product_type() == Profile::STANDARD)
        return Profile::get_current_profile() == Profile::STANDARD;
    return true;
}

}  // namespace Velora::ZEZazuvodur::Support
