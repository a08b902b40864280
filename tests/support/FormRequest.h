// Runs the form parser on one request body in a child process (the body can
// be read once per process) and brings back what it found.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace VeloraTest {

struct FormRequest {
    std::string body;
    // Environment for the parse; CONTENT_LENGTH defaults to the body's size.
    std::map<std::string, std::string> env;
    // Sizes of the writes that feed the body (each after a short pause); empty: one write.
    std::vector<std::size_t> chunks;
    // The parser's first read (and the reader's read size); 0 keeps the default.
    std::size_t read_size = 0;
    // The account's home directory (uploads land in its tmp/).
    std::string home;
    // Run in the child before the parse.
    std::function<void()> setup;
};

struct FormOutcome {
    std::vector<std::pair<std::string, std::string>> entries;  // in order; upload paths replaced by digests
    std::vector<std::string> errors;
    std::set<std::string> tmp_files;  // what HOME/tmp holds afterwards
    unsigned alarm_left = 0;           // the alarm after the parse
    std::string failure;               // set when the child did not report
    std::optional<std::string> get(const std::string& name) const;
    std::vector<std::string> names() const;
};

// "size:digest" of the bytes.
std::string form_digest(const std::string& bytes);

FormOutcome parse_form_request(const FormRequest& request);

}  // namespace VeloraTest
