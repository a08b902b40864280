/*
 * Holds the process's end-phase flags and a queue of steps to run as that phase begins. The exit
 * path drains the queue first and sets the flag afterwards, so steps still see
 * in_global_destruction() as false.
 */
#include "Velora/Destruct.h"

#include <deque>
#include <exception>
#include <string>

#include "Velora/Exception.h"
#include "Velora/Hooks.h"

namespace Velora::Destruct {

namespace {
bool g_in_destruction = false;
bool g_standalone = false;
bool g_embedded = false;

std::deque<std::function<void()>>& end_steps() {
    // Never destroyed: it is used from the exit path.
    static auto* steps = new std::deque<std::function<void()>>();
    return *steps;
}
}  // namespace

bool in_global_destruction() noexcept { return g_in_destruction; }

bool in_dangerous_global_destruction() noexcept {
    return g_in_destruction && g_standalone && !g_embedded;
}

void mark_embedded_in_harness() noexcept { g_embedded = true; }

void at_process_end(std::function<void()> step) {
    // An empty function is dropped here, since calling it later would only throw
    // bad_function_call.
    if (step) end_steps().push_back(std::move(step));
}

namespace detail {

void mark_standalone_program() noexcept { g_standalone = true; }

void run_process_end_steps() noexcept {
    auto& steps = end_steps();
    while (!steps.empty()) {
        // The step leaves the queue before it runs, so a step may register another one: the loop
        // picks that up too, and a step that throws is not run again.
        std::function<void()> step = std::move(steps.front());
        steps.pop_front();
        try {
            step();
        } catch (...) {
            Hooks::warn(Exception::get_string(std::current_exception()));
        }
    }
}

void enter_global_destruction() noexcept { g_in_destruction = true; }

}  // namespace detail

}  // namespace Velora::Destruct
