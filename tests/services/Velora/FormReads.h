// Helper of the form tests and of the multipart fuzz target: the form's
// multipart walk run in this process on one body, with the reader's first chunk
// and read size chosen, so that a body can be tried with every read pattern.
//
// The body waits whole in a pipe whose writer is closed, so every read returns
// exactly what it asks for: the first chunk ends where the pattern says, and
// each later read takes `read_size` bytes.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Velora/Form.h"
#include "Velora/Form/Uploads.h"
#include "Velora/Form/internal.h"

namespace VeloraTest {

struct ReadPattern {
    std::size_t first;      // bytes of the first chunk
    std::size_t read_size;  // bytes of every later read
};

struct WalkOutcome {
    std::vector<std::pair<std::string, std::string>> entries;  // in order; an upload's path becomes "file:" + its bytes
    std::string raw;                                           // the raw body kept
    std::string copy;                                          // what the raw copy received
    std::size_t stray_files = 0;                               // files in HOME/tmp that the form does not report
    std::string failure;                                       // set when the walk could not be run
    bool operator==(const WalkOutcome&) const = default;
};

namespace form_reads_detail {

inline std::string shown(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            static const char* hex = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

inline bool read_fd(int fd, std::string& out) {
    out.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

inline bool read_path(const std::string& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = read_fd(fd, out);
    ::close(fd);
    return ok;
}

// Removes every file of the directory; returns how many there were.
inline std::size_t clear_directory(const std::string& dir) {
    std::size_t n = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (struct dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            ::unlink((dir + "/" + name).c_str());
            ++n;
        }
        ::closedir(d);
    }
    return n;
}

}  // namespace form_reads_detail

inline void PrintTo(const WalkOutcome& o, std::ostream* os) {
    using form_reads_detail::shown;
    for (const auto& [k, v] : o.entries) *os << "\n  " << shown(k) << " = " << shown(v);
    *os << "\n  raw: " << shown(o.raw) << "\n  copy: " << shown(o.copy) << "\n  stray files: " << o.stray_files;
    if (!o.failure.empty()) *os << "\n  failure: " << o.failure;
}

// The walk of `body` (delimiter line `bound`) as parseform makes it, with
// uploads going to `home`/tmp (removed again afterwards).
inline WalkOutcome walk_in_reads(const std::string& body, const std::string& bound, ReadPattern pattern,
                                 const std::string& home) {
    namespace rd = form_reads_detail;
    namespace Uploads = Velora::Form::Uploads;
    WalkOutcome out;
    std::size_t first = pattern.first < body.size() ? pattern.first : body.size();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        out.failure = "pipe";
        return out;
    }
    if (body.size() > 65536) ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(body.size()));
    std::string rest = body.substr(first);
    if (::write(fds[1], rest.data(), rest.size()) != static_cast<ssize_t>(rest.size())) out.failure = "the pipe took less";
    ::close(fds[1]);
    std::string copy_path = home + "/raw-copy";
    int copy = ::open(copy_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (copy < 0) out.failure = "raw copy";
    if (!out.failure.empty()) {
        ::close(fds[0]);
        if (copy >= 0) ::close(copy);
        return out;
    }

    std::size_t saved_read_size = Velora::Form::read_buffer_size;
    std::string saved_home = Velora::homedir;
    Velora::Form::read_buffer_size = pattern.read_size > 0 ? pattern.read_size : 1;
    Velora::homedir = home;
    Velora::Map form;
    Velora::Form::ParsedForm result;
    Velora::Form::ParseOptions options;
    options.keep_raw = true;
    options.raw_copy = copy;
    bool preamble = body.compare(0, bound.size(), bound) != 0;
    Velora::Form::detail::parse_multipart(form, result, options, body.substr(0, first), fds[0], bound, preamble,
                                          static_cast<std::int64_t>(body.size()), 0);
    Velora::Form::read_buffer_size = saved_read_size;
    Velora::homedir = saved_home;
    ::close(fds[0]);
    ::close(copy);
    rd::read_path(copy_path, out.copy);
    ::unlink(copy_path.c_str());
    out.raw = result.raw;

    std::size_t uploads = 0;
    for (const auto& [name, value] : form) {
        std::string shown;
        if (value.is_list()) {
            for (const auto& e : value.as_list()) shown += e.to_string() + '\n';
        } else if (name.rfind(Uploads::FILE_PREFIX, 0) == 0 && form.contains(name + std::string(Uploads::KEY_SUFFIX))) {
            ++uploads;
            std::string bytes;
            if (!rd::read_path(value.to_string(), bytes)) bytes = "(unreadable)";
            shown = "file:" + bytes;
        } else {
            shown = value.to_string();
        }
        out.entries.emplace_back(name, shown);
    }
    std::size_t files = rd::clear_directory(home + std::string(Uploads::TMP_DIR));
    out.stray_files = files > uploads ? files - uploads : 0;
    return out;
}

}  // namespace VeloraTest
