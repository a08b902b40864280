// The HTML sanitiser of the output methods (Utils/Output.h): attribute names
// and values, and the URLs of links, for markup whose parts may come from a
// caller. Texts only: no handle, no locale, nothing loaded.
//
// - Attribute values are escaped (`"`, `'`, `<`, `>`, and `&` unless it starts
//   a character reference), so no value ends its quotes.
// - Attribute names must be plain names; event handlers (`on...`) are never
//   written; names are compared without case (`HREF` is `href`) wherever they
//   are checked, dropped or de-duplicated, and only the first attribute of a
//   name is written (the one a browser reads).
// - A link is made only to http, https, mailto and relative URLs, judged as
//   a browser reads the attribute (character references decoded, controls
//   and white space removed).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace Velora::Oakvane::Locale::Phrasemaker::Utils::HTML {

// The schemes a link may have (besides none: a relative URL).
inline constexpr std::string_view URL_SCHEMES[] = {"http", "https", "mailto"};
// Attribute names longer than this are not written.
inline constexpr std::size_t MAX_ATTRIBUTE_NAME = 64;
// Names beginning with this (any case) are event handlers: never written.
inline constexpr std::string_view EVENT_HANDLER_PREFIX = "on";
// What an offsite link gets besides its href (the caller's own `target` and
// `rel` are dropped then: the first of a name is the one that counts).
inline constexpr std::string_view OFFSITE_ATTRIBUTES = " target=\"_blank\" rel=\"noopener\"";

// `"`, `'`, `<`, `>` as references, `&` too unless it starts a character
// reference (`&amp;`, `&#39;`, `&#x6A;`).
std::string escape_attribute(std::string_view value);
// The same with every `&` as `&amp;`: text shown as it stands.
std::string escape_text(std::string_view text);

// ASCII letters compared without case.
bool same_name(std::string_view a, std::string_view b) noexcept;
bool is_event_handler(std::string_view name) noexcept;
// `[A-Za-z_:][-A-Za-z0-9_:.]*`, at most MAX_ATTRIBUTE_NAME bytes, and no
// event handler.
bool attribute_name_allowed(std::string_view name) noexcept;

// Whether a link to the URL is allowed (http, https, mailto, relative).
bool url_is_allowed(std::string_view url);

// Attribute text ` name="value"...`, built one attribute at a time.
class Attributes {
public:
    // `reserved`: names the element writes itself or leaves out (compared
    // without case); attributes of those names are dropped.
    explicit Attributes(std::initializer_list<std::string_view> reserved = {});
    // For link_start: `href` reserved, and `target` and `rel` for an offsite
    // link, besides `reserved`.
    static Attributes for_link(bool offsite, std::initializer_list<std::string_view> reserved = {});
    // Writes the attribute unless its name is not allowed, reserved or
    // written already; its value is escaped. Whether it was written.
    bool add(std::string_view name, std::string_view value);
    // Whether an attribute of the name was written or is reserved.
    bool taken(std::string_view name) const;
    const std::string& text() const noexcept { return text_; }

private:
    std::unordered_set<std::string> names_;  // lower-cased: reserved, then written
    std::string text_;
};

// The opening tag of a link, `<a` + attributes (+ OFFSITE_ATTRIBUTES) +
// ` href="url">`, or nothing when the URL is not allowed. The attributes are
// those of Attributes::for_link(offsite, ...) (std::logic_error otherwise).
std::optional<std::string> link_start(std::string_view url, const Attributes& attributes, bool offsite);

}  // namespace Velora::Oakvane::Locale::Phrasemaker::Utils::HTML
