// Velora::Signal::Defer: holds a set of signals back while a critical section
// runs (the in-place save of a transaction file).
//
// For each signal the process's disposition is replaced by a handler that only
// records the arrival; afterwards the caller reads which signals came, in
// order, puts the saved dispositions back and may then deliver them to itself.
// The handler is async-signal-safe: it allocates nothing and writes no log; it
// stores the signal's number in a preallocated arrival list under an atomic
// index. The warning for each arrival (prepared when the signal was deferred)
// is written from normal code, when the arrivals are read or the dispositions
// restored. The object restores what it saved when it ends, on every path.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstddef>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Velora::Signal {

class Defer {
public:
    struct Options {
        std::vector<std::string> signals;  // names without "SIG": "TERM", "HUP"
        std::string context;               // names the caller in warnings; default: the calling function
    };

    // Signals whose disposition is this are left alone.
    static constexpr std::string_view IGNORED_DISPOSITION = "IGNORE";
    // What was in force for a signal that had no handler set.
    static constexpr std::string_view DEFAULT_DISPOSITION = "DEFAULT";
    static constexpr std::string_view HANDLER_DISPOSITION = "HANDLER";
    // Warning per arrival: lead, signal name, middle, context, end.
    static constexpr std::string_view WARN_LEAD = "Caught the signal ";
    static constexpr std::string_view WARN_MIDDLE = " (deferred for: ";
    static constexpr std::string_view WARN_END = ")";
    // Deferring a signal twice with one object: lead, signal name, end.
    static constexpr std::string_view TWICE_LEAD = "SIG";
    static constexpr std::string_view TWICE_END = " is already deferred by this object";
    // Arrivals recorded per object; later ones are counted but not kept.
    static constexpr std::size_t MAX_ARRIVALS = 256;

    Defer() noexcept;
    explicit Defer(const Options& defer, std::source_location caller = std::source_location::current());
    ~Defer();
    Defer(const Defer&) = delete;
    Defer& operator=(const Defer&) = delete;

    // Defers the signals (made unique, in sorted order). An unknown signal name
    // raises InvalidParameter; one already deferred by this object a plain error.
    void defer(const Options& options, std::source_location caller = std::source_location::current());
    // The names of the signals that arrived, one per arrival, in order.
    std::vector<std::string> get_deferred() const;
    // Forgets all arrivals.
    void reset_deferred();
    // Puts back every saved disposition and forgets it.
    void restore_original_signal_handlers();

    // The names whose dispositions this object holds, in deferral order.
    std::vector<std::string> saved_signals() const;
    // DEFAULT_DISPOSITION or HANDLER_DISPOSITION for a held signal, else nothing.
    std::optional<std::string_view> original_disposition(std::string_view name) const;
    // The index of the last recorded arrival, -1 when none.
    int last_deferral_list_index() const noexcept;

    static std::vector<std::string> NORMALLY_DEFERRED_SIGNALS();
    // The process-wide number of a signal name ever deferred (from 10 on, in
    // order of first deferral), shared by all objects.
    static std::optional<int> OUR_SIGNAL_NUMBER(std::string_view name);
    // The number the next new name will get.
    static int MAX_OUR_SIGNAL_NUMBER();

private:
    struct Saved {
        int signo;
        struct sigaction action;
        Defer* previous_owner;
    };

    static void on_signal(int signo) noexcept;
    void restore_all() noexcept;
    void restore_one(const Saved& saved) noexcept;
    void write_pending_warnings() const noexcept;
    sigset_t held_set() const noexcept;

    std::vector<Saved> saved_;
    // The warning of each signal this object deferred, kept past the restore.
    std::vector<std::pair<int, std::string>> warnings_;
    volatile sig_atomic_t arrivals_[MAX_ARRIVALS] = {};
    std::atomic<int> last_index_{-1};
    mutable int warned_up_to_ = -1;  // arrivals whose warning was written
    // Live objects of the process, for handing over dispositions out of order.
    Defer* prev_live_ = nullptr;
    Defer* next_live_ = nullptr;

    static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free index");
};

}  // namespace Velora::Signal
