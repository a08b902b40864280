// Velora::Finally: a scope guard that runs its callbacks when it is destroyed.
//
//   Velora::Finally guard([&] { release(lock); });
//
// Callbacks run first in, first out, only in the process that created the
// guard (a forked child never runs its parent's clean-up). A callback that
// raises is written as a warning and the others still run. `skip` disarms the
// guard; `add` appends callbacks and re-arms it.
//
// A guard still armed when the stand-alone program reaches its end-of-process
// phase (a guard in static storage, a leaked one, or one on the stack of a
// frame that called exit) runs nothing: it writes a fatal record naming the
// program and where the guard was made, which marks a missed release.
#pragma once

#include <sys/types.h>

#include <deque>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Velora/Carp.h"

namespace Velora {

class Finally {
public:
    using Callback = std::function<void()>;

    // The fatal record of a guard left armed: lead, program name, text, trace.
    static constexpr std::string_view ARMED_AT_END_LEAD = "Bug: ";
    static constexpr std::string_view ARMED_AT_END_TEXT =
        " left a Velora::Finally guard armed at the end of the process; it ran nothing. At:\n";

    // An armed guard holding the callbacks in the given order.
    Finally();
    explicit Finally(std::vector<Callback> callbacks);
    template <typename... F,
              std::enable_if_t<(sizeof...(F) > 0) &&
                                   (!std::is_same_v<std::decay_t<F>, Finally> && ...) &&
                                   (std::is_constructible_v<Callback, F&&> && ...),
                               int> = 0>
    explicit Finally(F&&... callbacks) : Finally(std::vector<Callback>{Callback(std::forward<F>(callbacks))...}) {}

    // The moved-from guard is left disarmed.
    Finally(Finally&& other) noexcept;
    Finally(const Finally&) = delete;
    Finally& operator=(const Finally&) = delete;
    Finally& operator=(Finally&&) = delete;

    virtual ~Finally();

    // Appends callbacks; on a disarmed guard this arms it with only these.
    void add(std::vector<Callback> callbacks);
    template <typename... F>
    void add(F&&... callbacks) {
        add(std::vector<Callback>{Callback(std::forward<F>(callbacks))...});
    }

    // Disarms the guard and hands back the pending callbacks, not run (empty
    // when it was disarmed already).
    std::vector<Callback> skip();

    bool armed() const noexcept { return todo_.has_value(); }
    pid_t pid() const noexcept { return pid_; }

private:
    friend struct FinallyRegistry;
    // What destruction does: run the callbacks, or write the fatal record in
    // the dangerous end-of-process phase. Leaves the guard disarmed.
    void finish() noexcept;
    void report_armed_at_end() noexcept;
    void link() noexcept;
    void unlink() noexcept;

    pid_t pid_;
    std::optional<std::deque<Callback>> todo_;
    Carp::Trace from_;
    // Live guards of the process, so the end-of-process phase can find them.
    Finally* prev_ = nullptr;
    Finally* next_ = nullptr;
};

namespace detail {
// The end-of-process step for guards: every live guard of this process still
// holding callbacks is finished as its destruction would (reported in the
// dangerous phase, run otherwise) and left disarmed.
void finish_live_guards() noexcept;
}  // namespace detail

}  // namespace Velora
