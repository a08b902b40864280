// libFuzzer target for the JSON readers (run by scripts/fuzz-json.sh, never by CI).
//
// Every input must be answered by a value or by one of the readers' own errors;
// what decodes must encode, and its encodings must read back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Velora/Errors/Base.h"
#include "Velora/Errors/System.h"
#include "Velora/Exception.h"
#include "Velora/JSON.h"
#include "Velora/JSON/Unicode.h"
#include "Velora/UTF8/Strict.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void round_trip(const Velora::Value& v) {
    namespace J = Velora::JSON;
    std::string compact = J::Dump(v);
    check(J::Dump(J::Load(std::string_view(compact))) == compact);
    std::string canonical = J::canonical_dump(v);
    check(J::canonical_dump(J::Load(std::string_view(J::pretty_canonical_dump(v)))) == canonical);
    check(J::Load(std::string_view(J::SafeDump(v))) == v);
}

void read(const std::string& input, bool relaxed) {
    std::string text = input;
    try {
        Velora::Value v = relaxed ? Velora::JSON::LoadRelaxed(text) : Velora::JSON::Load(text);
        round_trip(v);
    } catch (const Velora::Exception::Error& e) {
        check(e.isa(Velora::JSON::PARSE_ERROR_TYPE));
    } catch (const Velora::PlainError&) {
        // the escape rewrite's surrogate errors
    }
}

}  // namespace

// The error types the readers raise (the full start-up needs the whole library).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Velora::Errors::register_base_errors();
    Velora::Errors::register_system_errors();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    read(input, false);
    read(input, true);
    Velora::JSON::looks_like_json(input);
    bool valid = Velora::UTF8::Strict::is_valid(input);
    try {
        Velora::UTF8::Strict::decode(input);
        check(valid);
    } catch (const Velora::PlainError&) {
        check(!valid);
    }
    return 0;
}
