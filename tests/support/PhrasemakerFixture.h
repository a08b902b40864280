// Language classes and bracket methods for tests of the message engine.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Velora/Exception.h"
#include "Velora/Oakvane/Locale/Phrasemaker.h"
#include "Velora/Oakvane/Locale/Phrasemaker/Utils.h"

namespace VeloraTest {

namespace PM = Velora::Oakvane::Locale::Phrasemaker;

// Test classes live under this prefix; the methods below are rows of it.
inline constexpr const char* TEST_ROOT = "Test::Phrases";

// How often _compile ran on handles of CountingHandle.
inline std::atomic<int> compile_count{0};

class CountingHandle : public PM::Utils::Handle {
public:
    CountingHandle() = default;
    PM::PhrasePtr _compile(std::string_view text) override {
        ++compile_count;
        return PM::Utils::Handle::_compile(text);
    }
};

// What the last `record` call received.
inline Velora::List last_received;

inline Velora::Value method_echo(PM::Engine&, const PM::MethodArgs& a) {
    std::string out;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i) out += '|';
        out += a[i].to_string();
    }
    return Velora::Value(out);
}
inline Velora::Value method_boom(PM::Engine&, const PM::MethodArgs&) { throw Velora::PlainError("boom"); }
inline Velora::Value method_record(PM::Engine&, const PM::MethodArgs& a) {
    last_received = a.values();
    return Velora::Value(std::string("ok"));
}
inline Velora::Value method_seven(PM::Engine&, const PM::MethodArgs&) { return Velora::Value(7); }
// Renders the phrase named by its first parameter (a method that nests phrases).
inline Velora::Value method_render(PM::Engine& h, const PM::MethodArgs& a) { return h.makephrase(a[0].to_string()); }
inline Velora::Value method_callers(PM::Engine&, const PM::MethodArgs& a) {
    std::string out;
    for (std::size_t i = 0; i < a.size(); ++i) out += a.from_caller(i) ? 'c' : 'l';
    return Velora::Value(out);
}

// The test root class (parent: the formatting-methods class) with its rows.
inline void register_test_root() {
    PM::Utils::register_methods();
    auto& root = PM::language_class(TEST_ROOT);
    if (root.parents.empty()) {
        root.parents = {std::string(PM::Utils::CLASS_NAME)};
        root.factory = &PM::make_blank<CountingHandle>;
        PM::add_methods(TEST_ROOT, {{"echo", &method_echo},
                                    {"boom", &method_boom},
                                    {"record", &method_record},
                                    {"seven", &method_seven},
                                    {"render", &method_render},
                                    {"callers", &method_callers}});
        PM::clear_isa_scan();
    }
}

// A language class `name` with a map lexicon of `texts` and the given parents
// (the test root when none are given).
inline PM::LanguageClass& define_class(const std::string& name,
                                       std::initializer_list<std::pair<const std::string, std::string>> texts,
                                       std::vector<std::string> parents = {}, bool one_sided = false) {
    register_test_root();
    auto& rec = PM::language_class(name);
    rec.lexicon->table = std::make_shared<PM::MapLexicon>(texts);
    rec.parents = parents.empty() ? std::vector<std::string>{TEST_ROOT} : std::move(parents);
    rec.lexicon->one_sided = one_sided;
    PM::clear_isa_scan();
    return rec;
}

// A handle of a class (made with `new`).
inline std::shared_ptr<PM::Utils::Handle> handle_of(const std::string& name) {
    register_test_root();
    return std::dynamic_pointer_cast<PM::Utils::Handle>(PM::Engine::create(name));
}

// The text of the error `fn` raises ("" when it raises none).
template <typename Fn>
std::string error_of(Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

}  // namespace VeloraTest
