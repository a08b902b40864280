#include "Velora/Form.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include "Velora/Errno.h"
#include "Velora/HTTP/QueryString/Legacy.h"

namespace Velora::Form {

unsigned read_timeout = 360;
std::size_t read_buffer_size = 65536;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Arms the process alarm for each read and gives the caller's alarm back at the end.
class ReadTimer {
public:
    ReadTimer() {
        unsigned left = ::alarm(read_timeout);
        if (left > 0) {
            deadline_ = std::time(nullptr) + static_cast<std::time_t>(left);
            if (left < read_timeout) ::alarm(left);
        }
    }
    ~ReadTimer() {
        if (deadline_ == 0) {
            ::alarm(0);
            return;
        }
        std::time_t now = std::time(nullptr);
        ::alarm(deadline_ > now ? static_cast<unsigned>(deadline_ - now) : 1);
    }
    // Before each read: the time left to the caller's deadline when that is shorter.
    void arm() const {
        unsigned secs = read_timeout;
        if (deadline_ != 0) {
            std::time_t now = std::time(nullptr);
            std::time_t left = deadline_ > now ? deadline_ - now : 1;
            if (left < static_cast<std::time_t>(secs)) secs = static_cast<unsigned>(left);
        }
        ::alarm(secs);
    }
    ReadTimer(const ReadTimer&) = delete;
    ReadTimer& operator=(const ReadTimer&) = delete;

private:
    std::time_t deadline_ = 0;
};

// Reads up to `want` bytes, stopping early at the end of input or a failed read.
void read_into(std::string& body, std::size_t want, const ReadTimer& timer) {
    char buf[65536];
    while (want > 0) {
        timer.arm();
        ssize_t n = ::read(STDIN_FILENO, buf, want < sizeof buf ? want : sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        body.append(buf, static_cast<std::size_t>(n));
        want -= static_cast<std::size_t>(n);
    }
}

// A first chunk with a CR LF line of at least one character is a multipart body.
bool looks_multipart(const std::string& chunk) {
    auto crlf = chunk.find("\r\n");
    return crlf != std::string::npos && crlf > 0;
}

}  // namespace

Value& Parsed_Form_hr() {
    static Value form;
    return form;
}

Value parseform() {
    ErrnoGuard keep;
    Map form;
    std::string body;
    bool multipart = false;
    long long length = std::atoll(env("CONTENT_LENGTH").c_str());
    static bool body_read = false;
    if (length > 1 && !body_read) {
        body_read = true;
        ReadTimer timer;
        std::size_t total = static_cast<std::size_t>(length);
        read_into(body, total < read_buffer_size ? total : read_buffer_size, timer);
        multipart = looks_multipart(body);
        if (!multipart && body.size() < total && body.size() == read_buffer_size)
            read_into(body, total - body.size(), timer);
    }
    std::string joined;
    std::string query = env("QUERY_STRING");
    if (Value(query).truthy()) joined = query;
    if (!multipart && Value(body).truthy()) joined += (joined.empty() ? "" : "&") + body;
    if (!joined.empty()) {
        Map parsed = HTTP::QueryString::Legacy::legacy_parse_query_string_sr(joined);
        for (const auto& [name, value] : parsed)
            if (!starts_with(name, "file-")) form.set(name, value);
    }
    Parsed_Form_hr() = Value(std::move(form));
    return Parsed_Form_hr();
}

}  // namespace Velora::Form
