#include "Velora/Debug.h"

#include <sys/stat.h>

#include "Velora/ConfigFiles.h"
#include "Velora/Errno.h"

namespace Velora::Debug {

namespace {
std::shared_ptr<Logger>& shared() {
    // Never destroyed: the end-of-process phase logs through it.
    static auto* slot = new std::shared_ptr<Logger>();
    return *slot;
}
}  // namespace

int debug_level(std::optional<int> new_level) {
    if (new_level) level = *new_level;
    return level;
}

std::shared_ptr<Logger> logger() {
    ErrnoGuard keep;
    auto& slot = shared();
    if (!slot) slot = Logger::create();
    return slot;
}

std::shared_ptr<Logger> logger(std::shared_ptr<Logger> injected) {
    shared() = std::move(injected);
    return logger();
}

bool log_error(std::string_view message) {
    ErrnoGuard keep;
    return logger()->error(message);
}

bool log_warn(std::string_view message) {
    ErrnoGuard keep;
    return logger()->warn(message);
}

bool log_warn_no_backtrace(std::string_view message) {
    ErrnoGuard keep;
    struct Restore {
        std::optional<bool> saved = Logger::ENABLE_BACKTRACE;
        ~Restore() { Logger::ENABLE_BACKTRACE = saved; }
    } restore;
    Logger::ENABLE_BACKTRACE = false;
    return logger()->warn(message);
}

bool log_invalid(std::string_view message) {
    ErrnoGuard keep;
    return logger()->invalid(message);
}

void log_deprecated(std::string_view message) {
    ErrnoGuard keep;
    logger()->deprecated(message);
}

void log_panic(std::string_view message) {
    ErrnoGuard keep;
    logger()->panic(message);
}

void log_die(std::string_view message) {
    ErrnoGuard keep;
    logger()->die(message);
}

bool log_info(std::string_view message) {
    ErrnoGuard keep;
    return logger()->info(message);
}

std::optional<Logger::Record> log_debug(std::string_view message) {
    ErrnoGuard keep;
    return logger()->debug(message);
}

bool log_dump(const Value& value) {
    ErrnoGuard keep;
    return log_info(Logger::dump(value));
}

std::int64_t debug_hooks_value() {
    static const std::int64_t value = [] {
        ErrnoGuard keep;
        struct stat st;
        if (::stat(ConfigFiles::under_root(HOOKS_DEBUG_FILE).c_str(), &st) != 0) return std::int64_t{0};
        return static_cast<std::int64_t>(st.st_size);
    }();
    return value;
}

}  // namespace Velora::Debug
