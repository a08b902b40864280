/*
 * Redirects process-wide state, the root variable and the log sink, for the lifetime of an object,
 * and runs the CGI with a composed environment.
 */
#include "support/Fixtures.h"

#include <cstdlib>

#include "Velora/Hooks.h"

namespace VeloraTest {

ScratchRoot::ScratchRoot(const std::string& tag) : ScratchDir(tag) {
    // Copies the old value before setenv can invalidate the pointer. The flag tells an unset
    // variable from an empty one.
    if (const char* old = std::getenv("VELORA_ROOT")) {
        had_previous_ = true;
        previous_ = old;
    }
    ::setenv("VELORA_ROOT", path().c_str(), 1);
}

ScratchRoot::~ScratchRoot() {
    if (had_previous_) ::setenv("VELORA_ROOT", previous_.c_str(), 1);
    else ::unsetenv("VELORA_ROOT");
}

namespace {
// The sink is a plain function without context, so it finds its receiver here.
CapturedLog* g_current = nullptr;
}

// The initialisers save the outer capture before the body replaces it. Captures can nest, but must
// end in reverse order.
CapturedLog::CapturedLog() : outer_(g_current), previous_sink_(Velora::Hooks::log_sink()) {
    g_current = this;
    Velora::Hooks::set_log_sink(&CapturedLog::sink);
}

CapturedLog::~CapturedLog() {
    g_current = outer_;
    Velora::Hooks::set_log_sink(previous_sink_);
}

void CapturedLog::sink(std::string_view level, std::string_view message) {
    // Only the innermost capture gets the record; outer ones do not see it.
    if (g_current) g_current->records_.push_back({std::string(level), std::string(message)});
}

std::vector<std::string> CapturedLog::messages(std::string_view level) const {
    std::vector<std::string> out;
    for (const auto& r : records_)
        if (level.empty() || r.level == level) out.push_back(r.message);
    return out;
}

std::vector<std::string> CapturedLog::lines() const {
    std::vector<std::string> out;
    for (const auto& r : records_) out.push_back(r.level + ": " + r.message);
    return out;
}

ProgramResult run_cgi(const std::string& root, const std::map<std::string, std::string>& env,
                      const std::string& input, const std::vector<std::string>& args) {
    std::map<std::string, std::string> full = {{"VELORA_ROOT", root}, {"PATH", "/usr/bin:/bin"}};
    // Assignment lets the caller's entries replace even VELORA_ROOT and PATH.
    for (const auto& [k, v] : env) full[k] = v;
    return run_program(cgi_path(), args, full, input);
}

}  // namespace VeloraTest
