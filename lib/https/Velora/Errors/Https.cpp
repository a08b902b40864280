#include "Velora/Errors/Https.h"

namespace Velora::Errors {

void register_https_errors() {
    using Exception::register_type;
    register_type(HTTP_NETWORK,
                  "The system failed to send an HTTP “[_1]” request to “[_2]” because of an error: [_3]",
                  {"method", "url", "error"});
    register_type(HTTP_STATUS, "The response to the HTTP “[_1]” request from “[_2]” indicated a failure ([_3] [_4]).",
                  {"method", "url", "status", "reason"});
}

}  // namespace Velora::Errors
