#include "Velora/Finally.h"

#include <unistd.h>

#include <cstdint>
#include <exception>
#include <string>

#include "Velora/Destruct.h"
#include "Velora/Exception.h"
#include "Velora/Hooks.h"

// Bounds of the program's static data, from the linker.
extern "C" char etext, end;

namespace Velora {

namespace {
// Whether the object lives in static storage: its destructor then runs only
// while the process exits.
bool in_static_storage(const void* p) noexcept {
    auto a = reinterpret_cast<std::uintptr_t>(p);
    return a >= reinterpret_cast<std::uintptr_t>(&etext) && a < reinterpret_cast<std::uintptr_t>(&end);
}
}  // namespace

struct FinallyRegistry {
    static Finally*& head() {
        static Finally* h = nullptr;
        return h;
    }
    static bool is_live(const Finally* g) {
        for (Finally* p = head(); p; p = p->next_)
            if (p == g) return true;
        return false;
    }
    static void finish_all() noexcept {
        std::vector<Finally*> snapshot;
        try {
            for (Finally* p = head(); p; p = p->next_) snapshot.push_back(p);
        } catch (...) {
            return;
        }
        pid_t me = ::getpid();
        for (Finally* g : snapshot) {
            // A callback may have destroyed other guards meanwhile.
            if (!is_live(g) || g->pid_ != me) continue;
            if (g->todo_ && g->todo_->empty()) continue;
            g->finish();
        }
    }
};

Finally::Finally() : Finally(std::vector<Callback>{}) {}

Finally::Finally(std::vector<Callback> callbacks)
    : pid_(::getpid()),
      todo_(std::in_place, std::make_move_iterator(callbacks.begin()), std::make_move_iterator(callbacks.end())),
      from_(Carp::Trace::here(1)) {
    link();
}

Finally::Finally(Finally&& other) noexcept
    : pid_(other.pid_), todo_(std::move(other.todo_)), from_(std::move(other.from_)) {
    other.todo_.reset();
    link();
}

Finally::~Finally() {
    // A guard in static storage is destroyed during the exit, possibly before
    // the end-of-process phase itself has run (a function-local static made
    // after the phase's handler was registered): that is the phase too.
    if (todo_ && in_static_storage(this)) Destruct::detail::enter_global_destruction();
    finish();
    unlink();
}

void Finally::link() noexcept {
    Finally*& head = FinallyRegistry::head();
    next_ = head;
    if (head) head->prev_ = this;
    head = this;
}

void Finally::unlink() noexcept {
    if (prev_) prev_->next_ = next_;
    else FinallyRegistry::head() = next_;
    if (next_) next_->prev_ = prev_;
    prev_ = next_ = nullptr;
}

void Finally::add(std::vector<Callback> callbacks) {
    if (!todo_) todo_.emplace();
    for (auto& cb : callbacks) todo_->push_back(std::move(cb));
}

std::vector<Finally::Callback> Finally::skip() {
    std::vector<Callback> out;
    if (!todo_) return out;
    std::deque<Callback> pending = std::move(*todo_);
    todo_.reset();
    out.reserve(pending.size());
    for (auto& cb : pending) out.push_back(std::move(cb));
    return out;
}

void Finally::finish() noexcept {
    if (!todo_ || pid_ != ::getpid()) return;
    if (Destruct::in_dangerous_global_destruction()) {
        report_armed_at_end();
        todo_.reset();
        return;
    }
    // Each callback leaves the list before it runs, so it runs at most once;
    // callbacks added meanwhile run in this same pass.
    while (todo_ && !todo_->empty()) {
        Callback cb = std::move(todo_->front());
        todo_->pop_front();
        if (!cb) continue;
        try {
            cb();
        } catch (...) {
            Hooks::warn(Exception::get_string(std::current_exception()));
        }
    }
    todo_.reset();
}

void Finally::report_armed_at_end() noexcept {
    try {
        std::string msg(ARMED_AT_END_LEAD);
        msg += Hooks::program_name();
        msg += ARMED_AT_END_TEXT;
        msg += Carp::safe_longmess(from_);
        Hooks::log("die", msg);
    } catch (...) {
        Hooks::log("die", "a Velora::Finally guard was left armed at the end of the process");
    }
}

namespace detail {
void finish_live_guards() noexcept { FinallyRegistry::finish_all(); }
}  // namespace detail

}  // namespace Velora
