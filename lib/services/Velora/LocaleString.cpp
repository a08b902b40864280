/*
 * Keeps a phrase and its arguments untranslated and turns them into text only when to_string,
 * to_en_string or to_json asks. Rendering goes through one handle kept for the process, with an
 * interpolating fallback while none can be had. As long as the freeze count is above zero, to_json
 * gives a list instead, which thaw checks and rebuilds into an object. The handle and the freeze
 * count are the state all objects share.
 */
#include "Velora/LocaleString.h"
#include "LocaleString/internal.h"

#include <exception>

#include "Velora/Encoder/Excerpt.h"
#include "Velora/Errno.h"
#include "Velora/Exception.h"
#include "Velora/Hooks.h"
#include "Velora/Imports.h"
#include "Velora/JSON.h"
#include "Velora/LoadModule.h"
#include "Velora/Locale.h"

namespace Velora {

namespace {

// Live freeze guards; freeze mode is on while any lives.
int g_freeze_depth = 0;

std::shared_ptr<Locale::Handle>& kept_handle() {
    static std::shared_ptr<Locale::Handle> handle;
    return handle;
}

// `_locale`: the kept handle, else one obtained now (and kept), else nothing.
std::shared_ptr<Locale::Handle> obtain_handle() {
    // A reference to the slot, so the assignment below keeps the handle for later calls. A failed
    // attempt leaves the slot empty: the next render tries again, and warns again if the load
    // still fails.
    auto& kept = kept_handle();
    if (kept) return kept;
    ErrnoGuard keep_errno;
    try {
        LoadModule::load_zeno_module("Velora::Locale");
    } catch (const std::exception& e) {
        Hooks::warn(std::string(LocaleString::LOCALE_UNAVAILABLE_WARNING) + Exception::get_string(e));
    }
    try {
        kept = Imports::locale();
    } catch (...) {
        kept.reset();
    }
    return kept;
}

std::string render(const std::string& phrase, const List& args, bool base_language) {
    if (auto handle = obtain_handle()) {
        return base_language ? handle->makethis_base(phrase, args).to_string()
                             : handle->makevar(phrase, args).to_string();
    }
    LocaleString::Velora_Locale_unavailable fallback;
    return base_language ? fallback.makethis_base(phrase, args) : fallback.makevar(phrase, args);
}

// A bounded, printable excerpt of a refused value.
std::string excerpt_of(const Value& value) {
    std::string text;
    if (value.is_string()) {
        text = value.as_string();
    } else {
        // Dumping may throw, and the caller must still get the thaw error, so the kind's name then
        // stands in for the value.
        try {
            text = JSON::Dump(value);
        } catch (...) {
            text = value.kind_name();
        }
    }
    return Encoder::Excerpt::shown(text, LocaleString::THAW_ERROR_EXCERPT);
}

[[noreturn]] void refuse_thaw(const Value& value) {
    throw PlainError(std::string(LocaleString::THAW_ERROR_LEAD) + excerpt_of(value) +
                     std::string(LocaleString::THAW_ERROR_TAIL));
}

// Checks the length and the first element only: a list of the class name and an empty phrase
// counts as frozen, yet thaw raises on it.
bool names_class(const Value& value, std::initializer_list<std::string_view> classes) {
    if (!value.is_list() || value.size() < 2) return false;
    const Value& first = value.at(0);
    if (!first.is_string()) return false;
    for (auto c : classes)
        if (first.as_string() == c) return true;
    return false;
}

}  // namespace

std::shared_ptr<LocaleString> LocaleString::create(std::string phrase, List args) {
    if (phrase.empty()) throw PlainError(std::string(EMPTY_PHRASE_ERROR));
    return std::shared_ptr<LocaleString>(new LocaleString(std::move(phrase), std::move(args)));
}

std::shared_ptr<LocaleString> LocaleString::make_same(std::string phrase, List args) const {
    return create(std::move(phrase), std::move(args));
}

std::string LocaleString::to_string() const { return render(phrase_, args_, false); }
std::string LocaleString::to_en_string() const { return render(phrase_, args_, true); }

std::shared_ptr<LocaleString> LocaleString::clone_with_args(List args) const {
    return make_same(phrase_, std::move(args));
}

List LocaleString::to_list() const {
    List out;
    out.reserve(args_.size() + 1);
    out.emplace_back(phrase_);
    for (const auto& a : args_) out.push_back(a);
    return out;
}

Value LocaleString::_to_list_ref() const {
    List out;
    out.reserve(args_.size() + 2);
    // class_name is virtual, so a Raw freezes under its own name and Raw::is_frozen can tell the
    // two apart.
    out.emplace_back(class_name());
    out.emplace_back(phrase_);
    for (const auto& a : args_) out.push_back(a);
    return Value(std::move(out));
}

Value LocaleString::to_json() const {
    if (json_is_frozen()) return _to_list_ref();
    return Value(to_string());
}

LocaleString::JSON_MODE LocaleString::set_json_to_freeze() {
    // Two live guards make the depth 2; ending either leaves 1, so JSON stays frozen until the
    // other ends too.
    ++g_freeze_depth;
    return JSON_MODE(std::make_shared<bool>(false));
}

bool LocaleString::json_is_frozen() noexcept { return g_freeze_depth > 0; }

std::pair<std::string, List> LocaleString::unfreeze(const Value& frozen) {
    if (!frozen.is_list()) refuse_thaw(frozen);
    const List& items = frozen.as_list();
    // A frozen list holds a class name, a text phrase and plain arguments.
    if (items.size() < 2) throw PlainError(std::string(EMPTY_PHRASE_ERROR));
    const Value& phrase = items[1];
    // An absent phrase is let through here so that the emptiness test below deals with it, not the
    // refusal of a wrong kind.
    if (!phrase.is_scalar() && !phrase.is_absent()) refuse_thaw(frozen);
    if (phrase.to_string().empty()) throw PlainError(std::string(EMPTY_PHRASE_ERROR));
    List args;
    for (std::size_t i = 2; i < items.size(); ++i) {
        // One argument that is not a scalar refuses the whole list. A class name followed by "Hi
        // [_1]" and "Ann" gives the phrase "Hi [_1]" and the single argument "Ann".
        if (!items[i].is_scalar()) refuse_thaw(frozen);
        args.push_back(items[i]);
    }
    return {phrase.to_string(), std::move(args)};
}

// Builds a plain LocaleString whatever class the list names: a frozen Raw passed here would be
// translated when shown, while Raw::thaw keeps it as it stands.
std::shared_ptr<LocaleString> LocaleString::thaw(const Value& frozen) {
    auto [phrase, args] = unfreeze(frozen);
    return create(std::move(phrase), std::move(args));
}

int LocaleString::is_frozen(const Value& value) { return names_class(value, {CLASS, Raw::CLASS}) ? 1 : 0; }

// Raw

std::shared_ptr<LocaleString::Raw> LocaleString::Raw::create(std::string text) {
    if (text.empty()) throw PlainError(std::string(EMPTY_PHRASE_ERROR));
    return std::shared_ptr<Raw>(new Raw(std::move(text), List{}));
}

std::shared_ptr<LocaleString> LocaleString::Raw::make_same(std::string phrase, List args) const {
    if (phrase.empty()) throw PlainError(std::string(EMPTY_PHRASE_ERROR));
    // The constructor is protected, so make_shared could not call it. The arguments are kept for
    // to_list and the frozen form, though Raw shows only its phrase.
    return std::shared_ptr<Raw>(new Raw(std::move(phrase), std::move(args)));
}

std::shared_ptr<LocaleString> LocaleString::Raw::thaw(const Value& frozen) {
    auto [phrase, args] = unfreeze(frozen);
    return std::shared_ptr<Raw>(new Raw(std::move(phrase), std::move(args)));
}

int LocaleString::Raw::is_frozen(const Value& value) { return names_class(value, {CLASS}) ? 1 : 0; }

// Fallback

std::string LocaleString::Velora_Locale_unavailable::makevar(std::string_view phrase, const List& args) const {
    ErrnoGuard keep_errno;
    return Exception::interpolate(phrase, args);
}

// Freeze guard

LocaleString::JSON_MODE::JSON_MODE(std::shared_ptr<bool> done)
    : Finally([done] { _put_back(*done); }), done_(std::move(done)) {}

LocaleString::JSON_MODE::~JSON_MODE() {
    // Ends this guard's share even when it was disarmed; the callback, if it
    // still runs after this, finds it done.
    _put_back(*done_);
}

// Can be reached twice for one guard, from its destructor and from the Finally callback; the flag
// lets only the first lower the count. The callback holds its own pointer to the flag, because
// done_ is already destroyed when the base destructor runs.
void LocaleString::JSON_MODE::_put_back(bool& done) noexcept {
    if (done) return;
    done = true;
    if (g_freeze_depth > 0) --g_freeze_depth;
}

namespace LocaleStringDetail {
// Empties the slot, so the next render obtains a handle afresh.
void _reset_locale() noexcept { kept_handle().reset(); }
}  // namespace LocaleStringDetail

}  // namespace Velora
