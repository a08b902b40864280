// Starts the layers a test (or benchmark) program links, before its main runs.
// This object is linked into the program itself, never taken from an archive,
// so the static link cannot drop it.
#include VELORA_START_HEADER

namespace {
const bool started = (VELORA_START_FUNCTION(), true);
}
