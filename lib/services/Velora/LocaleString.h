// Velora::LocaleString: a phrase and its arguments, translated only when shown.
//
// A text is built once (the titles of the privilege catalogue, for example)
// and rendered later in the viewer's language. Written into JSON it is its
// rendered text, or, while a freeze guard lives, the frozen list
// [class name, phrase, arguments...] from which `thaw` rebuilds it.
//
// `LocaleString::Raw` holds a text that is shown as it stands (plugin titles):
// it never reaches the bracket-notation compiler.
//
// The localization handle is obtained once per process through the shared
// accessor (Velora::Imports); when none can be had, that call renders with the
// fallback object, which fills the arguments in without a lexicon.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Velora/Finally.h"
#include "Velora/Value.h"

namespace Velora {

class LocaleString : public ValueObject {
public:
    static constexpr std::string_view CLASS = "Velora::LocaleString";
    // Raised by `create` (and `thaw`) for an empty or missing phrase.
    static constexpr std::string_view EMPTY_PHRASE_ERROR = "Velora::LocaleString: no phrase";
    // `thaw` of something that is not a frozen list: lead, bounded value, tail.
    static constexpr std::string_view THAW_ERROR_LEAD = "LocaleString · thaw accepts only lists · «";
    static constexpr std::string_view THAW_ERROR_TAIL = "». ✗";
    // How much of the refused value the thaw error shows.
    static constexpr std::size_t THAW_ERROR_EXCERPT = 64;
    // Written, followed by the error, when the localization layer cannot be loaded.
    static constexpr std::string_view LOCALE_UNAVAILABLE_WARNING =
        "Cannot load the localization layer; texts will be shown untranslated: ";

    class Raw;
    class Velora_Locale_unavailable;
    class JSON_MODE;

    // `new`: raises EMPTY_PHRASE_ERROR for an empty phrase.
    static std::shared_ptr<LocaleString> create(std::string phrase, List args = {});

    // The phrase rendered in the viewer's language (the handle's `makevar`).
    virtual std::string to_string() const;
    // The phrase rendered in the base language (the handle's `makethis_base`).
    virtual std::string to_en_string() const;
    // A new object of the same class, same phrase, these arguments.
    std::shared_ptr<LocaleString> clone_with_args(List args) const;
    // The phrase followed by the arguments.
    List to_list() const;
    // The frozen form: class name, phrase, arguments.
    Value _to_list_ref() const;

    // TO_JSON: the rendered text, or the frozen form while freeze mode is on.
    Value to_json() const override;
    std::string class_name() const override { return std::string(CLASS); }

    const std::string& phrase() const noexcept { return phrase_; }
    const List& args() const noexcept { return args_; }

    // Freeze mode for the whole process until the returned guard ends. Guards
    // count: freeze mode lasts while any of them lives, whatever order they end in.
    [[nodiscard]] static JSON_MODE set_json_to_freeze();
    static bool json_is_frozen() noexcept;

    // A new LocaleString from a frozen list (its first element, the stored
    // class name, is not used). Raises for anything else.
    static std::shared_ptr<LocaleString> thaw(const Value& frozen);
    // 1 when `value` is a list of two or more elements whose first names this
    // class or one derived from it (Raw); else 0.
    static int is_frozen(const Value& value);

    ~LocaleString() override = default;

protected:
    LocaleString(std::string phrase, List args) : phrase_(std::move(phrase)), args_(std::move(args)) {}
    // A new object of the dynamic class.
    virtual std::shared_ptr<LocaleString> make_same(std::string phrase, List args) const;
    // Checks a frozen list and splits it into phrase and arguments.
    static std::pair<std::string, List> unfreeze(const Value& frozen);

private:
    std::string phrase_;
    List args_;
};

// A text shown as it stands, in every language.
class LocaleString::Raw : public LocaleString {
public:
    static constexpr std::string_view CLASS = "Velora::LocaleString::Raw";
    static std::shared_ptr<Raw> create(std::string text);
    std::string to_string() const override { return phrase(); }
    std::string to_en_string() const override { return phrase(); }
    std::string class_name() const override { return std::string(CLASS); }
    static std::shared_ptr<LocaleString> thaw(const Value& frozen);
    static int is_frozen(const Value& value);

protected:
    using LocaleString::LocaleString;
    std::shared_ptr<LocaleString> make_same(std::string phrase, List args) const override;
};

// Renders without a localization handle: the arguments put into their places.
// Keeps the caller's errno.
class LocaleString::Velora_Locale_unavailable {
public:
    std::string makevar(std::string_view phrase, const List& args) const;
    std::string makethis_base(std::string_view phrase, const List& args) const { return makevar(phrase, args); }
};

// The freeze guard: a scope guard whose one callback (`_put_back`) ends this
// guard's share of freeze mode. Ending it twice (run, then destroyed) counts once.
class LocaleString::JSON_MODE : public Finally {
public:
    ~JSON_MODE() override;
    JSON_MODE(const JSON_MODE&) = delete;
    JSON_MODE(JSON_MODE&&) = delete;

private:
    friend class LocaleString;
    explicit JSON_MODE(std::shared_ptr<bool> done);
    static void _put_back(bool& done) noexcept;
    std::shared_ptr<bool> done_;
};

}  // namespace Velora
