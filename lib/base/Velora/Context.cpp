/*
 * Checks the form of result a caller wants and raises the context error when it does not fit. A
 * check that returns has passed; the others leave through die_context, which takes its text from
 * context_error_text.
 */
#include "Velora/Context.h"

#include "Velora/Exception.h"

namespace Velora::Context {

// The word "list" with message "f" gives "Context list refused (f)."; with an empty message it
// gives "Context list refused."
std::string context_error_text(std::string_view word, std::string_view message) {
    std::string text(ERROR_LEAD);
    text += word;
    if (!message.empty()) {
        text += ERROR_MIDDLE;
        text += message;
        text += ERROR_END;
    } else {
        text += ERROR_END_NO_MESSAGE;
    }
    return text;
}

void die_context(std::string_view word, std::string_view message) {
    throw Exception::create_raw(ERROR_TYPE, context_error_text(word, message));
}

int must_be_list(Want want, std::string_view message, std::source_location caller) {
    if (want == Want::List) return 1;
    std::string full = caller.function_name();
    full += message;
    die_context(WORD_LIST, full);
}

int must_not_be_scalar(Want want, std::string_view message) {
    if (want == Want::Scalar) die_context(WORD_SCALAR, message);
    return 1;
}

void must_not_be_void(Want want) {
    if (want == Want::Void) die_context(WORD_VOID, {});
}

}  // namespace Velora::Context
