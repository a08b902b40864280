#include "Velora/Sys/Pid.h"

#include <pthread.h>
#include <unistd.h>

namespace Velora::Sys::Pid {

namespace {
struct Cache {
    pid_t pid = ::getpid();
    Cache() { ::pthread_atfork(nullptr, nullptr, [] { cache().pid = ::getpid(); }); }
    static Cache& cache() {
        // Never destroyed: locks are released and records written on the exit path too.
        static auto* c = new Cache();
        return *c;
    }
};
}  // namespace

pid_t current() noexcept { return Cache::cache().pid; }

}  // namespace Velora::Sys::Pid
