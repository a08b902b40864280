// Velora::ZEZazuvodur::ErrorText: error texts as the connection service
// passes them on, in messages, logs and LAST_ERROR: without one trailing line
// break, so that the text can be embedded in a line of its own.
#pragma once

#include <string>

namespace Velora::ZEZazuvodur::ErrorText {

// The text without one trailing line break (only one is removed).
std::string chomp(std::string text);
// The text of the error being handled, chomped; only inside a catch block.
std::string current();
// The text ended as a sentence: a period added unless it ends with ".", "!" or
// "?" already (a reason quoted from the token API usually does).
std::string sentence(std::string text);

}  // namespace Velora::ZEZazuvodur::ErrorText
