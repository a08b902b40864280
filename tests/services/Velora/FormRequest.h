// Test helper of the form tests: runs the form parser on one request body in a child process (the body can
// be read once per process) and brings back what it found.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Velora/Form.h"
#include "Velora/Form/Uploads.h"
#include "support/TestSupport.h"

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


std::string form_digest(const std::string& bytes);

namespace {

namespace Uploads = Velora::Form::Uploads;

constexpr char FIELD_END = '\0';
constexpr char RECORD_END = '\x01';

std::string run_child(const FormRequest& request) {
    for (const char* name : {"CONTENT_LENGTH", "QUERY_STRING", "CONTENT_TYPE"}) ::unsetenv(name);
    ::setenv("CONTENT_LENGTH", std::to_string(request.body.size()).c_str(), 1);
    for (const auto& [k, v] : request.env) ::setenv(k.c_str(), v.c_str(), 1);
    Velora::homedir = request.home;
    if (request.read_size) Velora::Form::read_buffer_size = request.read_size;
    if (request.setup) request.setup();
    int fds[2];
    if (::pipe(fds) != 0) return "error: pipe";
    pid_t writer = ::fork();
    if (writer == 0) {
        ::close(fds[0]);
        std::size_t at = 0;
        for (std::size_t i = 0; at < request.body.size(); ++i) {
            std::size_t n = request.chunks.empty() ? request.body.size() : request.chunks[i % request.chunks.size()];
            n = std::min(n, request.body.size() - at);
            if (::write(fds[1], request.body.data() + at, n) != static_cast<ssize_t>(n)) ::_exit(1);
            at += n;
            if (!request.chunks.empty()) ::usleep(50);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    Velora::Form::ParseOptions options;
    options.input = fds[0];
    Velora::Value form = Velora::Form::parseform(options).form;
    unsigned alarm_left = ::alarm(0);
    ::close(fds[0]);
    int status;
    ::waitpid(writer, &status, 0);
    std::string out = std::to_string(alarm_left) + RECORD_END;
    const Velora::Map& map = form.as_map();
    for (const auto& [name, value] : map) {
        std::string shown;
        if (value.is_list()) {
            for (const auto& e : value.as_list()) shown += e.to_string() + '\n';
        } else if (auto upload = Uploads::_get_file_name(map, name)) {
            shown = value.to_string();
        } else if (name.rfind(Uploads::FILE_PREFIX, 0) == 0 && map.contains(name + std::string(Uploads::KEY_SUFFIX))) {
            shown = form_digest(read_file(value.to_string()));
        } else {
            shown = value.to_string();
        }
        out += name + FIELD_END + (value.is_list() ? "L" : "S") + shown + RECORD_END;
    }
    return out;
}

}  // namespace

inline std::string form_digest(const std::string& bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return std::to_string(bytes.size()) + ":" + hex;
}

inline std::optional<std::string> FormOutcome::get(const std::string& name) const {
    for (const auto& [k, v] : entries)
        if (k == name) return v;
    return std::nullopt;
}

inline std::vector<std::string> FormOutcome::names() const {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.first);
    return out;
}

inline FormOutcome parse_form_request(const FormRequest& request) {
    FormOutcome outcome;
    std::string out = in_child([&] { return run_child(request); });
    if (out.rfind("error: ", 0) == 0 || out.find(RECORD_END) == std::string::npos) {
        outcome.failure = out.empty() ? "the child reported nothing" : out;
        return outcome;
    }
    std::size_t at = out.find(RECORD_END);
    outcome.alarm_left = static_cast<unsigned>(std::stoul(out.substr(0, at)));
    for (std::size_t from = at + 1; from < out.size();) {
        std::size_t end = out.find(RECORD_END, from);
        std::string record = out.substr(from, end - from);
        from = end + 1;
        std::size_t z = record.find(FIELD_END);
        std::string name = record.substr(0, z);
        std::string value = record.substr(z + 2);
        if (record[z + 1] == 'L' && name == Uploads::ERRORS_KEY) {
            for (std::size_t p = 0; p < value.size();) {
                std::size_t nl = value.find('\n', p);
                outcome.errors.push_back(value.substr(p, nl - p));
                p = nl + 1;
            }
        }
        outcome.entries.emplace_back(name, value);
    }
    struct stat st;
    std::string tmp = request.home + std::string(Uploads::TMP_DIR);
    if (!request.home.empty() && ::stat(tmp.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        outcome.tmp_files = dir_entries(request.home + std::string(Uploads::TMP_DIR));
    return outcome;
}

}  // namespace VeloraTest
