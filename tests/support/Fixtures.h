// Fixtures shared by the tests: a scratch installation root, the log records
// of Velora::Hooks, and the built CGI run with a CGI environment.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/TestSupport.h"

namespace VeloraTest {

// A fresh directory that VELORA_ROOT names while this object lives; the
// variable's former value comes back afterwards.
class ScratchRoot : public ScratchDir {
public:
    explicit ScratchRoot(const std::string& tag = "velora-root");
    ~ScratchRoot();
    // A location of the system's layout under this root ("/var/x" -> "<root>/var/x").
    std::string under(std::string_view location) const { return path() + std::string(location); }

private:
    bool had_previous_ = false;
    std::string previous_;
};

// The records written through Velora::Hooks (warnings, information) while this
// object lives; the former sink comes back afterwards.
class CapturedLog {
public:
    struct Record {
        std::string level;
        std::string message;
    };
    CapturedLog();
    ~CapturedLog();
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    const std::vector<Record>& records() const noexcept { return records_; }
    // The messages of one level ("warn", "info"), or of every level.
    std::vector<std::string> messages(std::string_view level = {}) const;
    // Each record as "level: message".
    std::vector<std::string> lines() const;
    void clear() noexcept { records_.clear(); }

private:
    static void sink(std::string_view level, std::string_view message);
    std::vector<Record> records_;
    CapturedLog* outer_;
    void (*previous_sink_)(std::string_view, std::string_view);
};

// Runs the built CGI program with exactly this environment: VELORA_ROOT set to
// `root` and PATH to the system's, then `env` on top.
ProgramResult run_cgi(const std::string& root, const std::map<std::string, std::string>& env = {},
                      const std::string& input = "", const std::vector<std::string>& args = {});

}  // namespace VeloraTest
