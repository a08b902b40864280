// Velora::Destruct: whether the process has reached its end-of-process phase.
//
// The phase starts once, from the exit path of the stand-alone program
// (Velora::BinCheck::run registers it); from then on objects still alive are
// finalised in no defined order, and guards and transactions hold back their
// normal clean-up. The flag goes from false to true once and never back.
#pragma once

#include <functional>

namespace Velora::Destruct {

// True once the process is in its end-of-process phase.
bool in_global_destruction() noexcept;

// True in that phase when the process runs as the stand-alone program (it
// entered through Velora::BinCheck::run) and no harness that embeds the code
// has marked itself.
bool in_dangerous_global_destruction() noexcept;

// A harness that embeds the code (and so outlives its objects) calls this once.
void mark_embedded_in_harness() noexcept;

// Registers a step that runs at the start of the end-of-process phase, before
// the flag is set (the output capture removes its temporary files here). Steps
// run in the order registered, each at most once.
void at_process_end(std::function<void()> step);

namespace detail {
// Called by the stand-alone program's entry.
void mark_standalone_program() noexcept;
// Runs the registered end steps (a failing step is written as a warning).
void run_process_end_steps() noexcept;
// Sets the flag.
void enter_global_destruction() noexcept;
}  // namespace detail

}  // namespace Velora::Destruct
