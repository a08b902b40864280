#include "Velora/ZEZazuvodur/ErrorText.h"

#include "Velora/Exception.h"

namespace Velora::ZEZazuvodur::ErrorText {

std::string chomp(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::string current() { return chomp(Exception::current_error_string()); }

std::string sentence(std::string text) {
    if (text.empty() || (text.back() != '.' && text.back() != '!' && text.back() != '?')) text += '.';
    return text;
}

}  // namespace Velora::ZEZazuvodur::ErrorText
