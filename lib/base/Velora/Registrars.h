#pragma once
// Velora::Registrars: registration functions that a program's start names and
// that run only when their table is first needed, in the order named. A table
// that a request never consults then costs it nothing, and the result is that
// of running them all at start.
#include <cstddef>
#include <vector>

namespace Velora {

class Registrars {
public:
    using Registrar = void (*)();

    void add(Registrar fn) { pending_.push_back(fn); }
    // Runs what is pending, once. A registrar's own use of the table comes
    // back here while they run and finds the table as it stands; one that
    // raises stays pending with those after it.
    void run() {
        if (running_ || pending_.empty()) return;
        running_ = true;
        struct Done {
            Registrars& r;
            std::size_t ran = 0;
            ~Done() {
                r.pending_.erase(r.pending_.begin(), r.pending_.begin() + static_cast<std::ptrdiff_t>(ran));
                r.running_ = false;
            }
        } done{*this};
        for (; done.ran < pending_.size(); ++done.ran) pending_[done.ran]();
    }

private:
    std::vector<Registrar> pending_;
    bool running_ = false;
};

}  // namespace Velora
