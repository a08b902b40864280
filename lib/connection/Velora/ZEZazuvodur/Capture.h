// Velora::ZEZazuvodur::Capture: runs a function with the process's standard
// output and standard error captured together.
//
// Both descriptors are pointed at one anonymous in-memory file for the
// duration of the call and restored afterwards, also when the function
// raises. The file has no name, so nothing is left behind whichever way the
// process ends.
#pragma once

#include <functional>
#include <string>

namespace Velora::ZEZazuvodur::Capture {

// The merged text the function wrote to standard output and standard error.
// Errors of the function pass through after the descriptors are restored;
// failing to set up the capture raises SystemCall.
std::string capture_merged(const std::function<void()>& fn);

}  // namespace Velora::ZEZazuvodur::Capture
