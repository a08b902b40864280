// Sets TZ for a test and clears what the time-stamp module cached.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "Velora/Time/Local.h"
#include "Velora/Time/Local/internal.h"

namespace VeloraTest {

// Switches the process time zone through TZ and restores the earlier value, or its absence, on
// destruction. Each change is followed by tzset and then a cache clear.
class TzScope {
public:
    explicit TzScope(const std::string& zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        set(zone);
    }
    ~TzScope() {
        if (saved_) ::setenv("TZ", saved_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
        Velora::Time::Local::detail::clear_caches();
    }
    void set(const std::string& zone) {
        ::setenv("TZ", zone.c_str(), 1);
        ::tzset();
        // Cleared after tzset, so that nothing computed under the former zone is reused.
        Velora::Time::Local::detail::clear_caches();
    }

private:
    std::optional<std::string> saved_;
};

}  // namespace VeloraTest
