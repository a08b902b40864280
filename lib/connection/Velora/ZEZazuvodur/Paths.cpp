#include "Velora/ZEZazuvodur/Paths.h"

#include "Velora/ConfigFiles.h"

namespace Velora::ZEZazuvodur::Paths {

std::string DIR() { return ConfigFiles::under_root(layout::DIR); }
std::string CONNECTION_FILE() { return ConfigFiles::under_root(layout::CONNECTION_FILE); }
std::string LOCK_FILE() { return ConfigFiles::under_root(layout::LOCK_FILE); }
std::string CHALLENGE_FILE() { return ConfigFiles::under_root(layout::CHALLENGE_FILE); }
std::string SERVER_UUID_FILE() { return ConfigFiles::under_root(layout::SERVER_UUID_FILE); }

}  // namespace Velora::ZEZazuvodur::Paths
