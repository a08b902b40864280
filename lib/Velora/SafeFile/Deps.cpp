/*
 * Holds back chosen signals by installing a handler that logs each arrival in one process-wide
 * array. A SignalDefer keeps the log position from its construction and the handlers it replaced,
 * so it can name later arrivals and put the handlers back. Nothing here raises a logged signal
 * again.
 */
#include "Velora/SafeFile/Deps.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>


namespace Velora::SafeFile::Deps {

// ---- signal deferral ------------------------------------------------------

namespace {

struct SigName {
    const char* name;
    int number;
};
constexpr SigName kSignals[] = {{"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT},
                                {"TERM", SIGTERM}, {"USR1", SIGUSR1}, {"USR2", SIGUSR2},
                                {"ALRM", SIGALRM}, {"PIPE", SIGPIPE}, {"ABRT", SIGABRT}};

int signal_number(const std::string& name) {
    for (const auto& s : kSignals)
        if (name == s.name) return s.number;
    // 0 marks an unknown name, which the constructor skips.
    return 0;
}
const char* signal_name(int number) {
    for (const auto& s : kSignals)
        if (s.number == number) return s.name;
    return "";
}

constexpr int kMaxArrivals = 256;
std::atomic<int> g_arrival_count{0};
volatile sig_atomic_t g_arrivals[kMaxArrivals];

extern "C" void record_signal(int sig) {
    // Taking the slot atomically gives each arrival its own index, even when one signal interrupts
    // the handling of another. Arrivals past the array's end are counted but not stored.
    int i = g_arrival_count.fetch_add(1);
    if (i < kMaxArrivals) g_arrivals[i] = sig;
    static const char msg[] = "A signal was deferred while a file was being rewritten.\n";
    ssize_t ignored = ::write(2, msg, sizeof msg - 1);
    (void)ignored;
}

}  // namespace

struct SignalDefer::Impl {
    std::map<int, struct sigaction> saved;
    int first_arrival = 0;
};

SignalDefer::SignalDefer(const std::vector<std::string>& signals, const std::string& context)
    : impl_(new Impl) {
    (void)context;
    impl_->first_arrival = g_arrival_count.load();
    for (const auto& name : signals) {
        int sig = signal_number(name);
        // A repeated name must not be saved twice: the second pass would save record_signal as the
        // original handler.
        if (!sig || impl_->saved.count(sig)) continue;
        struct sigaction cur {};
        ::sigaction(sig, nullptr, &cur);
        // An ignored signal stays ignored and is never logged.
        if (cur.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = record_signal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
        impl_->saved[sig] = cur;
    }
}

SignalDefer::~SignalDefer() {
    restore_original_signal_handlers();
    delete impl_;
}

std::vector<std::string> SignalDefer::get_deferred() const {
    std::vector<std::string> out;
    // With first_arrival 3 and a count of 5, entries 3 and 4 are named; a count of 300 is cut to
    // 256.
    int n = std::min(g_arrival_count.load(), kMaxArrivals);
    for (int i = impl_->first_arrival; i < n; ++i) out.emplace_back(signal_name(g_arrivals[i]));
    return out;
}

void SignalDefer::restore_original_signal_handlers() {
    for (auto& [sig, sa] : impl_->saved) ::sigaction(sig, &sa, nullptr);
    // Emptied so that the destructor's call after an explicit one restores nothing twice.
    impl_->saved.clear();
}

std::vector<std::string> SignalDefer::NORMALLY_DEFERRED_SIGNALS() {
    return {"ALRM", "TERM", "INT", "HUP", "USR1", "USR2", "QUIT", "ABRT"};
}

}  // namespace Velora::SafeFile::Deps
