// libFuzzer target for the JSON readers (run by scripts/fuzz-json.sh, never by CI).
//
// Every input must be answered by a value or by one of the readers' own errors;
// what decodes must encode, and its encodings must read back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The checking mode accepts what Load accepts and raises Load's own text;
// the member selection, when it decides, gives what Load and a walk give.
void check_without_building(const std::string& input) {
    namespace J = Velora::JSON;
    std::string loaded_error, checked_error;
    std::optional<Velora::Value> loaded;
    try {
        loaded = J::Load(std::string_view(input));
    } catch (const std::exception& e) {
        loaded_error = Velora::Exception::get_string_no_id(e);
    }
    try {
        J::Check(input);
    } catch (const std::exception& e) {
        checked_error = Velora::Exception::get_string_no_id(e);
    }
    check(checked_error == loaded_error);
    const std::string_view wanted[] = {"a", "b", ""};
    std::optional<std::vector<std::pair<std::string, Velora::Value>>> picked;
    try {
        picked = J::select_members(input, {}, "tokens", "name", wanted);
    } catch (const std::exception& e) {
        check(!loaded && Velora::Exception::get_string_no_id(e) == loaded_error);
        return;
    }
    check(loaded.has_value() || !picked);
    if (!picked) return;
    // An independent walk of the whole document.
    std::vector<std::pair<std::string, Velora::Value>> expected;
    const Velora::Value& tokens = loaded->get("tokens");
    std::vector<bool> seen(std::size(wanted), false);
    for (const auto& [key, record] : tokens.as_map()) {
        if (!record.is_map() || !record.has("name") || !record.get("name").is_string()) continue;
        const std::string& name = record.get("name").as_string();
        bool taken = false;
        for (std::size_t i = 0; i < std::size(wanted); ++i)
            if (!seen[i] && name == wanted[i]) {
                seen[i] = true;
                if (!taken) expected.emplace_back(key, record);
                taken = true;
            }
    }
    check(picked->size() == expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        check((*picked)[i].first == expected[i].first && (*picked)[i].second == expected[i].second);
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
    check_without_building(input);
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
