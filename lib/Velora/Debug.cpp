/*
 * Writes each message as one record through the logger that Logger::create returns, and keeps the
 * caller's errno across the call.
 */
#include "Velora/Debug.h"

#include "Velora/Errno.h"
#include "Velora/Logger.h"

namespace Velora::Debug {

bool log_warn(std::string_view message) {
    ErrnoGuard keep;
    return Logger::create()->warn(message);
}

bool log_warn_no_backtrace(std::string_view message) { return log_warn(message); }

bool log_info(std::string_view message) {
    ErrnoGuard keep;
    return Logger::create()->info(message);
}

}  // namespace Velora::Debug
