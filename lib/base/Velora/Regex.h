// Velora::Regex: Perl-compatible patterns, and the two quoted-string patterns
// that mask values in diagnostics.
//
// The pattern library is opened on first use (dlopen), never at program start:
// a program pays its loading only when it compiles a pattern, so a CGI request
// whose records carry no quoted text loads nothing. Patterns are UTF-8-agnostic
// byte patterns. Errors are std::runtime_error: this module sits below the
// exception factory, whose traces it masks.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace Velora::Regex {

// The shared library opened on first use.
inline constexpr const char* LIBRARY_NAME = "libpcre2-8.so.0";

// Whether the pattern library can be opened (opens it on the first call).
bool available() noexcept;

class Pattern {
public:
    // Compiles the pattern; raises std::runtime_error naming the pattern's offset and
    // the library's reason, or when the library cannot be opened.
    explicit Pattern(std::string_view pattern);
    ~Pattern();
    Pattern(Pattern&&) noexcept;
    Pattern& operator=(Pattern&&) noexcept;
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    struct Span {
        std::size_t begin = 0, end = 0;
    };
    // The first match at or after `from`; a span with begin > end when none.
    // Raises std::runtime_error when the match itself fails (resource limits).
    bool search(std::string_view subject, std::size_t from, Span& found) const;
    bool matches(std::string_view subject) const {
        Span s;
        return search(subject, 0, s);
    }
    // Capture group `group` of the first match, or nothing (false).
    bool capture(std::string_view subject, int group, std::string_view& out) const;
    // Every non-overlapping match replaced by `replacement` (taken literally).
    std::string replace_all(std::string_view subject, std::string_view replacement) const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> c_;
};

// A single-quoted string ('...', backslash escapes the next byte), and a
// double-quoted one. Built on first use and kept for the process.
const Pattern& singlequotedstring();
const Pattern& doublequotedstring();

}  // namespace Velora::Regex
