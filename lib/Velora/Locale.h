// Velora::Locale: the localization handle.
//
// Interim layer: the handle speaks the base language only. Phrase keys are the
// English texts themselves, and `makephrase` fills their bracket arguments
// ([_1], [_2], [_*]) with the plain interpolator of the exception factory. The
// full handle (locale choice, compiled lexicons, bracket methods) replaces this
// body; callers keep `lh()` and `makephrase`.
//
// `Velora::Locale` is both the namespace of the functions and the handle's
// class in the product; the class is `Velora::Locale::Handle` here.
#pragma once

#include <string>
#include <string_view>

#include "Velora/Value.h"

namespace Velora::Locale {

// The tag of the base lexicon.
inline constexpr std::string_view BASE_TAG = "en";

class Handle {
public:
    explicit Handle(std::string tag) : tag_(std::move(tag)) {}
    // The phrase in the handle's language with its arguments filled in.
    std::string makephrase(std::string_view phrase, const List& args = {}) const;
    const std::string& language_tag() const noexcept { return tag_; }

private:
    std::string tag_;
};

// The process-wide handle, made on first call.
Handle& lh();
// The handle for the chosen tags (always the base language for now).
Handle& get_handle();

// Makes the handle the exception factory's localizer.
void install_as_localizer() noexcept;
// Registers the module's name with Velora::LoadModule (from the layer's start-up).
void register_module();

}  // namespace Velora::Locale
