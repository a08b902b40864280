/*
 * Swaps signal dispositions for a recording handler and puts them back. The handler finds the
 * object to record into through a process-wide table of owners indexed by signal number, and
 * appends to that object's arrival slots; normal code later turns the slots into names and
 * warnings. Objects may overlap on a signal: each remembers the owner it displaced, and a list of
 * live objects lets one that ends early pass its saved disposition on. Reading and resetting
 * arrivals block the held signals on the calling thread while they work.
 */
#include "Velora/Signal/Defer.h"

#include <string.h>

#include <algorithm>
#include <cerrno>

#include "Velora/Carp.h"
#include "Velora/Destruct.h"
#include "Velora/Errno.h"
#include "Velora/Errors/System.h"
#include "Velora/Exception.h"
#include "Velora/Hooks.h"

namespace Velora::Signal {

namespace {

// What the handler reads: plain static storage, never destroyed, so that a
// signal or the end of the process never meets a torn-down table.
std::atomic<Defer*> g_owner[NSIG];
// The handler reads a signal's number here, because the name vector may be reallocated while a
// signal arrives.
volatile sig_atomic_t g_our_number[NSIG];
Defer* g_live = nullptr;

constexpr int kFirstOurNumber = 10;

// Names by our number minus 10; kept for the whole process.
std::vector<std::string>& our_names() {
    // Allocated once and left undeleted, so lookups from objects that end during process exit
    // still find the names.
    static auto* names = new std::vector<std::string>();
    return *names;
}

// Searches by comparing abbreviations; numbers without one are passed over. The result 0 means
// unknown, as no signal has that number.
int signal_number(std::string_view name) {
    for (int signo = 1; signo < NSIG; ++signo) {
        const char* abbrev = ::sigabbrev_np(signo);
        if (abbrev && name == abbrev) return signo;
    }
    return 0;
}

// Blocks a set of signals for a scope; a signal that comes meanwhile is
// delivered when the scope ends, to whatever disposition is in force then.
class BlockSignals {
public:
    explicit BlockSignals(const sigset_t& set) noexcept { ::pthread_sigmask(SIG_BLOCK, &set, &old_); }
    ~BlockSignals() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    BlockSignals(const BlockSignals&) = delete;
    BlockSignals& operator=(const BlockSignals&) = delete;

private:
    sigset_t old_;
};

sigset_t one_signal(int signo) noexcept {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    return set;
}

}  // namespace

Defer::Defer() noexcept {
    // The logger's program name must outlive any object that may warn at its end.
    try {
        (void)Hooks::program_name();
    } catch (...) {
    }
    next_live_ = g_live;
    if (g_live) g_live->prev_live_ = this;
    g_live = this;
}

Defer::Defer(const Options& defer_options, std::source_location caller) : Defer() {
    try {
        defer(defer_options, caller);
    } catch (...) {
        restore_all();  // the destructor does not run for a failed constructor
        if (prev_live_) prev_live_->next_live_ = next_live_;
        else g_live = next_live_;
        if (next_live_) next_live_->prev_live_ = prev_live_;
        throw;
    }
}

Defer::~Defer() {
    restore_all();
    // At the end of the process the logger may be gone: restore only.
    if (!Destruct::in_global_destruction()) write_pending_warnings();
    if (prev_live_) prev_live_->next_live_ = next_live_;
    else g_live = next_live_;
    if (next_live_) next_live_->prev_live_ = prev_live_;
}

void Defer::on_signal(int signo) noexcept {
    // Async-signal context: atomics and a store into preallocated memory only.
    if (signo <= 0 || signo >= NSIG) return;
    Defer* owner = g_owner[signo].load(std::memory_order_acquire);
    if (!owner) return;
    // The counter starts at -1, so the first arrival gets index 0. It goes on rising past the last
    // slot, which lets the overflow be counted later.
    int index = owner->last_index_.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (index < static_cast<int>(MAX_ARRIVALS)) owner->arrivals_[index] = g_our_number[signo];
}

void Defer::defer(const Options& options, std::source_location caller) {
    ErrnoGuard keep;
    std::vector<std::string> names = options.signals;
    // Duplicates must go before the loop: with TERM listed twice, the second one would hit the
    // check for signals this object already holds.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string context = options.context.empty() ? caller.function_name() : options.context;

    for (const auto& name : names) {
        int signo = signal_number(name);
        if (!signo)
            throw Exception::create(Errors::INVALID_PARAMETER, "There is no signal named \"[_1]\" to defer.", {name});
        struct sigaction current {};
        ::sigaction(signo, nullptr, &current);
        // The handler field means something only without SA_SIGINFO. An ignored signal is skipped
        // before it gets a number or a saved record.
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;

        auto& ours = our_names();
        auto known = std::find(ours.begin(), ours.end(), name);
        // A new name's index is the current size, so with three names known the fourth gets 10 + 3
        // = 13, and the push below makes that true.
        int number = kFirstOurNumber + static_cast<int>(known - ours.begin());
        if (known == ours.end()) ours.push_back(name);

        std::string warning = std::string(WARN_LEAD) + name + std::string(WARN_MIDDLE) + context +
                              std::string(WARN_END);

        // Must precede the installation: saving again would record our own handler as the
        // original. In a direct call, names handled earlier in the loop stay deferred when this
        // throws.
        for (const auto& s : saved_)
            if (s.signo == signo)
                throw PlainError(Carp::safe_longmess(std::string(TWICE_LEAD) + name + std::string(TWICE_END)));

        struct sigaction handler {};
        handler.sa_handler = &Defer::on_signal;
        sigfillset(&handler.sa_mask);  // nothing interrupts the recording
        handler.sa_flags = SA_RESTART;

        // A signal that comes between installing the handler and storing the owner would be
        // recorded in the wrong object or lost; held back on this thread, it waits until both are
        // in place.
        BlockSignals block(one_signal(signo));
        g_our_number[signo] = number;
        Saved saved{signo, {}, g_owner[signo].load()};
        if (::sigaction(signo, &handler, &saved.action) != 0) {
            int err = errno;
            Errors::raise_system_call("sigaction", err, {{"signal", Value(name)}});
        }
        g_owner[signo].store(this, std::memory_order_release);
        saved_.push_back(saved);
        auto w = std::find_if(warnings_.begin(), warnings_.end(), [&](const auto& e) { return e.first == signo; });
        if (w == warnings_.end()) warnings_.emplace_back(signo, std::move(warning));
        else w->second = std::move(warning);
    }
}

sigset_t Defer::held_set() const noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (const auto& s : saved_) sigaddset(&set, s.signo);
    return set;
}

std::vector<std::string> Defer::get_deferred() const {
    // Keeps the arrivals from growing between the warnings and the list of names. Slots are only
    // read, so a second call returns the same names without repeating their warnings.
    BlockSignals block(held_set());
    write_pending_warnings();
    std::vector<std::string> names;
    const auto& ours = our_names();
    int last = std::min(last_index_.load(), static_cast<int>(MAX_ARRIVALS) - 1);
    for (int i = 0; i <= last; ++i) {
        int number = arrivals_[i];
        if (number >= kFirstOurNumber && number - kFirstOurNumber < static_cast<int>(ours.size()))
            names.push_back(ours[static_cast<std::size_t>(number - kFirstOurNumber)]);
    }
    return names;
}

void Defer::reset_deferred() {
    BlockSignals block(held_set());
    // Warnings go out before the slots are cleared, or they would be lost. Both positions then
    // return to -1 together; a stale warned position would silence the next arrivals.
    write_pending_warnings();
    for (auto& slot : arrivals_) slot = 0;
    last_index_.store(-1);
    warned_up_to_ = -1;
}

void Defer::restore_original_signal_handlers() {
    write_pending_warnings();
    restore_all();
}

void Defer::restore_all() noexcept {
    while (!saved_.empty()) {
        restore_one(saved_.back());
        saved_.pop_back();
    }
}

void Defer::restore_one(const Saved& saved) noexcept {
    int saved_errno = errno;
    BlockSignals block(one_signal(saved.signo));
    if (g_owner[saved.signo].load() == this) {
        ::sigaction(saved.signo, &saved.action, nullptr);
        g_owner[saved.signo].store(saved.previous_owner);
    } else {
        // Another object deferred this signal after us and still holds it: it
        // inherits what we saved, so that its own restore puts that back.
        for (Defer* d = g_live; d; d = d->next_live_) {
            if (d == this) continue;
            for (auto& s : d->saved_) {
                // Example: A defers TERM, then B does, and A ends first. B's record names A as
                // previous owner, so it takes over A's saved action and A's own previous owner;
                // B's later restore then skips the dead A.
                if (s.signo == saved.signo && s.previous_owner == this) {
                    s.action = saved.action;
                    s.previous_owner = saved.previous_owner;
                }
            }
        }
    }
    errno = saved_errno;
}

void Defer::write_pending_warnings() const noexcept {
    const int last = last_index_.load();
    const int kept_last = std::min(last, static_cast<int>(MAX_ARRIVALS) - 1);
    const auto& ours = our_names();
    for (int i = warned_up_to_ + 1; i <= kept_last; ++i) {
        int number = arrivals_[i];
        if (number < kFirstOurNumber || number - kFirstOurNumber >= static_cast<int>(ours.size())) continue;
        int signo = signal_number(ours[static_cast<std::size_t>(number - kFirstOurNumber)]);
        for (const auto& [warned_signo, warning] : warnings_)
            if (warned_signo == signo) Hooks::warn(warning);
    }
    // With 300 arrivals and none warned, last is 299 and kept_last 255, giving 44 dropped. If 10
    // more come, the next call computes 309 - 299 = 10, so no loss is reported twice.
    int dropped = last - std::max(warned_up_to_, kept_last);
    if (dropped > 0) {
        try {
            Hooks::warn(std::to_string(dropped) + " more deferred signals arrived than could be recorded");
        } catch (...) {
        }
    }
    warned_up_to_ = last;
}

std::vector<std::string> Defer::saved_signals() const {
    std::vector<std::string> names;
    for (const auto& s : saved_) names.emplace_back(::sigabbrev_np(s.signo));
    return names;
}

std::optional<std::string_view> Defer::original_disposition(std::string_view name) const {
    int signo = signal_number(name);
    // An unknown name gives 0, which matches no saved record and so ends as nothing.
    for (const auto& s : saved_) {
        if (s.signo != signo) continue;
        bool is_default = !(s.action.sa_flags & SA_SIGINFO) && s.action.sa_handler == SIG_DFL;
        return is_default ? DEFAULT_DISPOSITION : HANDLER_DISPOSITION;
    }
    return std::nullopt;
}

int Defer::last_deferral_list_index() const noexcept { return last_index_.load(); }

std::vector<std::string> Defer::NORMALLY_DEFERRED_SIGNALS() {
    return {"ABRT", "ALRM", "HUP", "INT", "PIPE", "QUIT", "TERM", "USR1"};
}

std::optional<int> Defer::OUR_SIGNAL_NUMBER(std::string_view name) {
    const auto& ours = our_names();
    auto it = std::find(ours.begin(), ours.end(), name);
    if (it == ours.end()) return std::nullopt;
    return kFirstOurNumber + static_cast<int>(it - ours.begin());
}

int Defer::MAX_OUR_SIGNAL_NUMBER() { return kFirstOurNumber + static_cast<int>(our_names().size()); }

}  // namespace Velora::Signal
