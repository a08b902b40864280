// Velora::SafeFile::Deps: signal deferral for the in-place save of a
// transaction, kept in one place until the shared Velora::Signal::Defer serves.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace Velora::SafeFile::Deps {

// Signals kept from taking effect while a file is rewritten in place.
class SignalDefer {
public:
    SignalDefer(const std::vector<std::string>& signals, const std::string& context);
    ~SignalDefer();
    SignalDefer(const SignalDefer&) = delete;
    SignalDefer& operator=(const SignalDefer&) = delete;
    std::vector<std::string> get_deferred() const;
    void restore_original_signal_handlers();
    static std::vector<std::string> NORMALLY_DEFERRED_SIGNALS();

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace Velora::SafeFile::Deps
