#include "Velora/JSON.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <functional>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "support/TestSupport.h"
#include "Velora/Exception.h"
#include "Velora/FHUtils/FileHandle.h"
#include "Velora/UTF8/Strict.h"

namespace J = Velora::JSON;
using Velora::List;
using Velora::Map;
using Velora::Value;
using VeloraTest::ScratchDir;

namespace {

// The parse error of a text, or a failure when it decodes.
Velora::Exception::Error parse_error(const std::string& text, std::string_view path = {},
                                     bool relaxed = false) {
    try {
        relaxed ? J::LoadRelaxed(std::string_view(text), path) : J::Load(std::string_view(text), path);
    } catch (const Velora::Exception::Error& e) {
        return e;
    }
    ADD_FAILURE() << "decoded: " << text;
    return Velora::Exception::create("Unexpected", {});
}

__extension__ typedef unsigned __int128 U128;

std::uint64_t bits_of(double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// Whether a number text reads as the double strtod gives, bit for bit; what
// strtod takes to infinity must be refused as out of range.
// Numbers far from the end of the input are read by whole words, those near
// it byte by byte: every number is tried both ways (the padding is white space).
const std::string kWordPadding(48, ' ');

testing::AssertionResult reads_as_strtod_once(const std::string& text, const std::string& padding) {
    double want = std::strtod(text.c_str(), nullptr);
    try {
        Value got = J::Load(std::string_view(text + padding));
        if (std::isinf(want)) return testing::AssertionFailure() << text << " read, though beyond the largest double";
        if (!got.is_double()) return testing::AssertionFailure() << text << " not read as a double";
        if (bits_of(got.as_double()) != bits_of(want))
            return testing::AssertionFailure() << text << " read as " << std::hexfloat << got.as_double()
                                               << ", strtod gives " << want;
    } catch (const Velora::Exception::Error& e) {
        std::string message = e.get(J::PARSE_ERROR_MESSAGE).as_string();
        if (!std::isinf(want) || message != "number out of range")
            return testing::AssertionFailure() << text << " refused: " << message;
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult reads_as_strtod(const std::string& text) {
    auto near_the_end = reads_as_strtod_once(text, "");
    if (!near_the_end) return near_the_end;
    return reads_as_strtod_once(text, kWordPadding);
}

// The decimal digits of n.
std::string decimal(U128 n) {
    std::string s;
    do {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
        n /= 10;
    } while (n);
    return s;
}

struct Point : Velora::ValueObject {
    Value to_json() const override { return Value::map({{"x", 1}, {"y", 2}}); }
};

}  // namespace

TEST(JSONWrite, LayoutsOfOneValue) {
    Value v = Value::map({{"b", Value::list({1, "two", Value()})}, {"a", Value::map()}, {"c", true}});
    EXPECT_EQ(J::Dump(v), R"({"b":[1,"two",null],"a":{},"c":true})");
    EXPECT_EQ(J::canonical_dump(v), R"({"a":{},"b":[1,"two",null],"c":true})");
    EXPECT_EQ(J::pretty_dump(v),
              "{\n   \"b\" : [\n      1,\n      \"two\",\n      null\n   ],\n   \"a\" : {},\n"
              "   \"c\" : true\n}\n");
    EXPECT_EQ(J::pretty_canonical_dump(Value::map({{"b", 1}, {"a", 2}})),
              "{\n   \"a\" : 2,\n   \"b\" : 1\n}\n");
    // Bare scalars are documents too.
    EXPECT_EQ(J::Dump(Value()), "null");
    EXPECT_EQ(J::Dump(Value("x")), "\"x\"");
    EXPECT_EQ(J::pretty_dump(Value(7)), "7\n");
    // Canonical order is plain byte order, applied at every level.
    EXPECT_EQ(J::canonical_dump(Value::map({{"b", Value::map({{"z", 1}, {"Z", 2}})}, {"\xc3\xa9", 1}, {"B", 0}})),
              "{\"B\":0,\"b\":{\"Z\":2,\"z\":1},\"\xc3\xa9\":1}");
}

TEST(JSONWrite, OnlyRequiredEscapesAndRawBytes) {
    std::string s = "q\" b\\ / \x01\x1f\x7f \t\n\r\b\f \xc3\xa9 \xff";
    EXPECT_EQ(J::Dump(Value(s)), "\"q\\\" b\\\\ / \\u0001\\u001f\x7f \\t\\n\\r\\b\\f \xc3\xa9 \xff\"");
    EXPECT_EQ(J::Load(J::Dump(Value(s))).as_string(), s);
    EXPECT_EQ(J::Dump(Value(std::string("a\0b", 3))), "\"a\\u0000b\"");
    EXPECT_EQ(J::SafeDump(Value("</script>")), "\"<\\/script>\"");
    EXPECT_EQ(J::SafeDump(Value("plain")), "\"plain\"");
    EXPECT_EQ(J::Load(J::SafeDump(Value("a/b"))).as_string(), "a/b");
}

TEST(JSONWrite, NumbersReadBackExactly) {
    struct Case {
        Value v;
        const char* text;
    } cases[] = {
        {Value(0), "0"},
        {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {Value(0.0), "0.0"},
        {Value(-0.0), "-0.0"},
        {Value(1.5), "1.5"},
        {Value(5e-324), "5e-324"},
        {Value(1.7976931348623157e308), "1.7976931348623157e308"},
        {Value(1e21), "1e21"},
        {Value(100.0), "100.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(J::Dump(c.v), c.text);
        Value back = J::Load(std::string_view(c.text));
        EXPECT_EQ(back.kind(), c.v.kind()) << c.text;
        EXPECT_EQ(J::Dump(back), c.text);
    }
}

// The fast writer of short fixed forms must agree with std::to_chars, digit
// for digit, on every kind of double, and read back exactly.
TEST(JSONWrite, DoublesInTheShortestFormOfToChars) {
    auto expected = [](double d) {
        char buf[40];
        std::string s(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);
        if (s.find_first_of(".e") == std::string::npos) s += ".0";
        std::string out;
        for (char c : s)
            if (c != '+') out += c;
        return out;
    };
    std::mt19937_64 rng(7);
    std::vector<double> ds = {0.001, 0.0015, 0.1, 0.3, 2.5, 0.1 + 0.2, 43.420273000000009, -65.613616999999977,
                              123456789012.375, 999999999999999.9, 0.0009999, 1.0 / 3, -2.0 / 3, 1e15 - 0.5,
                              0.09999999999999999, 0.01, 0.009999999999999998, 9.999999999999998,
                              99999999999999.98, 0.12345678901234566, 1.5, 100000000.5, 0.100000001};
    for (int i = 0; i < 200000; ++i) {
        std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (std::isfinite(d)) ds.push_back(d);
        std::uint64_t digits = rng() % 100000000000000000ULL;
        ds.push_back(static_cast<double>(digits) / std::pow(10.0, static_cast<double>(rng() % 20)));
        ds.push_back(std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 60)));
        ds.push_back(std::nextafter(ds.back(), 0.0));
    }
    for (double d : ds) {
        std::string text = J::Dump(Value(d));
        ASSERT_EQ(text, expected(d)) << d;
        ASSERT_EQ(J::Load(std::string_view(text)).as_double(), d) << text;
    }
}

// Integers at every digit count and both ends of the range, as std::to_string writes them.
TEST(JSONWrite, IntegersAsToStringWritesThem) {
    std::vector<std::int64_t> is = {0, -0, 1, -1, std::numeric_limits<std::int64_t>::max(),
                                    std::numeric_limits<std::int64_t>::min()};
    std::int64_t p = 1;  // 10^0 to 10^18
    for (int e = 0; e <= 18; ++e) {
        if (e) p *= 10;
        for (std::int64_t i : {p - 1, p, p + 1, -p, 1 - p, 7 * p}) is.push_back(i);
    }
    std::mt19937_64 rng(11);
    for (int i = 0; i < 20000; ++i) is.push_back(static_cast<std::int64_t>(rng() >> (rng() % 64)));
    for (std::int64_t i : is) {
        ASSERT_EQ(J::Dump(Value(i)), std::to_string(i));
        ASSERT_EQ(J::Dump(Value::list({i, 0})), "[" + std::to_string(i) + ",0]");
    }
}

// Texts of every length around the short and long forms, with each byte that
// needs an escape at each position, written as a plain reference writer would.
TEST(JSONWrite, TextsOfEveryLengthWithEscapesAnywhere) {
    auto expected = [](const std::string& t) {
        std::string out = "\"";
        for (unsigned char c : t) {
            const char* shorts = "\b\f\n\r\t";
            if (c == '"') out += "\\\"";
            else if (c == '\\') out += "\\\\";
            else if (const char* at = c ? std::strchr(shorts, c) : nullptr) out += std::string("\\") + "bfnrt"[at - shorts];
            else if (c < 0x20) {
                char u[8];
                std::snprintf(u, sizeof u, "\\u%04x", c);
                out += u;
            } else out += static_cast<char>(c);
        }
        return out + "\"";
    };
    const char specials[] = {'"', '\\', '\n', '\x01', '\x1f', '\0', '\t'};
    for (std::size_t len = 0; len <= 40; ++len) {
        std::string plain;
        for (std::size_t i = 0; i < len; ++i) plain += static_cast<char>(i % 2 ? 'a' + i % 26 : '\xc3' + (i % 3));
        ASSERT_EQ(J::Dump(Value(plain)), expected(plain)) << len;
        for (std::size_t at = 0; at < len; ++at)
            for (char c : specials) {
                std::string t = plain;
                t[at] = c;
                ASSERT_EQ(J::Dump(Value(t)), expected(t)) << len << " " << at;
                Value m = Value::map({{t, Value(1)}});
                ASSERT_EQ(J::Dump(m), "{" + expected(t) + ":1}");
            }
    }
}

// The output is sized by what it needs: a large text costs its own size in
// memory, not the six bytes per byte an escape could take, and the string
// returned keeps no slack. Texts that need many escapes grow it as they go.
TEST(JSONWrite, LargeTextsAreSizedByNeed) {
    constexpr std::size_t size = 32u << 20;
    struct Case {
        const char* name;
        std::string text;
        std::size_t dumped;  // bytes of the JSON text
    } cases[] = {
        {"plain", std::string(size, 'a'), size + 2},
        {"escape at the end", std::string(size - 1, 'a') + "\n", size + 3},
        {"every byte escaped", std::string(size / 8, '\x01'), size / 8 * 6 + 2},
        {"every other byte", [] {
             std::string t;
             for (std::size_t i = 0; i < size / 4; ++i) t += i % 2 ? '"' : 'b';
             return t;
         }(), size / 4 + size / 8 + 2},
    };
    for (const auto& c : cases) {
        std::string out = J::Dump(Value(c.text));
        ASSERT_EQ(out.size(), c.dumped) << c.name;
        EXPECT_EQ(out.front(), '"');
        EXPECT_EQ(out.back(), '"');
        EXPECT_EQ(J::Load(out).as_string(), c.text) << c.name;
        EXPECT_LT(out.capacity(), out.size() + 64) << c.name;
    }
    std::string grew = VeloraTest::in_child([&] {
        Value v(std::string(size, 'a'));
        auto peak_mib = [] {
            std::string status = VeloraTest::read_file("/proc/self/status");
            return std::stoul(status.substr(status.find("VmHWM:") + 6)) >> 10;
        };
        std::size_t before = peak_mib();
        std::string out = J::Dump(v);
        return std::to_string(peak_mib() - before);
    });
    // The working buffer and the result: twice the text, not six times.
    EXPECT_LT(std::stoul(grew), (size >> 20) * 5 / 2) << grew;
}

// A text past 8 MiB is measured and the rest written into the string
// returned: every layout, escapes, numbers of every length, and the values
// that cannot be measured (objects, many doubles) or written (too deep, not
// finite), each checked against its text built from literals.
TEST(JSONWrite, LargeDocumentsInEveryLayout) {
    constexpr int n = 120000;
    // {"a\"b":[0,-7,true,"x\ty\u0001"],"z":null,"d":0.5,"e":{},"l":[]} with
    // integers of every length in turn.
    auto piece = [](int i) {
        std::int64_t big = 1;
        for (int d = 0; d < i % 19; ++d) big *= 10;
        return Value::map({{"a\"b", Value::list({0, -7 - i, true, "x\ty\x01"})},
                           {"z", Value()},
                           {"d", i % 50 ? Value(big - 1) : Value(0.5)},
                           {"e", Value::map()},
                           {"l", Value::list()}});
    };
    auto digits = [](int i) {
        std::int64_t big = 1;
        for (int d = 0; d < i % 19; ++d) big *= 10;
        return i % 50 ? std::to_string(big - 1) : std::string("0.5");
    };
    Value doc = Value::list();
    std::string compact = "[", pretty = "[";
    for (int i = 0; i < n; ++i) {
        doc.push(piece(i));
        std::string m = std::to_string(-7 - i);
        compact += std::string(i ? "," : "") + R"({"a\"b":[0,)" + m + R"(,true,"x\ty\u0001"],"z":null,"d":)" +
                   digits(i) + R"(,"e":{},"l":[]})";
        pretty += std::string(i ? "," : "") + "\n   {\n      \"a\\\"b\" : [\n         0,\n         " + m +
                  ",\n         true,\n         \"x\\ty\\u0001\"\n      ],\n      \"z\" : null,\n      \"d\" : " +
                  digits(i) + ",\n      \"e\" : {},\n      \"l\" : []\n   }";
    }
    compact += "]";
    pretty += "\n]\n";
    ASSERT_GT(compact.size(), 8u << 20);
    for (const auto& [got, want] : {std::pair{J::Dump(doc), compact}, std::pair{J::pretty_dump(doc), pretty}}) {
        EXPECT_EQ(got, want);
        EXPECT_LT(got.capacity(), got.size() + 64);
    }
    // Keys sorted byte-wise, from a map made in the reverse order.
    Value keyed = Value::map();
    for (int i = n * 2 - 1; i >= 0; --i) keyed.set("k\n" + std::to_string(100000 + i), Value(std::string(40, 'v')));
    std::string sorted = "{";
    for (int i = 0; i < n * 2; ++i)
        sorted += std::string(i ? "," : "") + "\"k\\n" + std::to_string(100000 + i) + "\":\"" + std::string(40, 'v') + "\"";
    sorted += "}";
    EXPECT_EQ(J::canonical_dump(keyed), sorted);
    // Unmeasured: an object at the end, doubles throughout.
    Value with_object = doc.clone();
    with_object.push(Value(std::make_shared<Point>()));
    EXPECT_EQ(J::Dump(with_object), compact.substr(0, compact.size() - 1) + R"(,{"x":1,"y":2}])");
    Value halves = Value::list();
    std::string halves_text = "[";
    for (int i = 0; i < 1200000; ++i) {
        halves.push(Value(i + 0.5));
        halves_text += std::string(i ? "," : "") + std::to_string(i) + ".5";
    }
    EXPECT_EQ(J::Dump(halves), halves_text + "]");
    // Refused after a long text: nested too deep, and a double without a form.
    Value deep = doc.clone();
    Value inner = Value::list();
    for (std::size_t i = 0; i < J::MAX_DEPTH + 5; ++i) inner = Value::list({inner});
    deep.push(inner);
    EXPECT_THROW(J::Dump(deep), Velora::PlainError);
    Value infinite = doc.clone();
    infinite.push(Value(HUGE_VAL));
    EXPECT_THROW(J::Dump(infinite), Velora::PlainError);
}

// A large document's text is held once: measured, the rest of it is written
// where it is returned, not copied there from a buffer of the text's size
// (the buffer holds the first 8 MiB until then, and under AddressSanitizer
// the buffers it outgrew stay held as well).
TEST(JSONWrite, LargeDocumentTextTakesItsSizeOnce) {
    std::string grew = VeloraTest::in_child([] {
        Value doc = Value::list();
        for (int i = 0; i < 1500000; ++i)
            doc.push(Value::list({i % 7 ? Value(i) : Value(0), i % 3 ? Value("a\nb\x02") : Value(i % 2 == 0)}));
        auto peak_kib = [] {
            std::string status = VeloraTest::read_file("/proc/self/status");
            return std::stoul(status.substr(status.find("VmHWM:") + 6));
        };
        std::size_t before = peak_kib();
        std::string out = J::Dump(doc);
        return std::to_string(peak_kib() - before) + " " + std::to_string(out.size() >> 10);
    });
    std::size_t grew_kib = std::stoul(grew), text_kib = std::stoul(grew.substr(grew.find(' ') + 1));
    ASSERT_GT(text_kib, 16u << 10);
    EXPECT_LT(grew_kib, text_kib * 2) << grew;
}

TEST(JSONWrite, RefusesWhatJSONCannotCarry) {
    for (double d : {std::nan(""), HUGE_VAL, -HUGE_VAL})
        EXPECT_THROW(J::Dump(Value::list({d})), Velora::PlainError);
    // A list that holds itself would never end.
    Value l = Value::list({1});
    l.push(l);
    EXPECT_THROW(J::Dump(l), Velora::PlainError);
    l.as_list().pop_back();  // break the cycle so the list is freed
    // An object is written as its JSON form.
    EXPECT_EQ(J::Dump(Value::list({Value(std::make_shared<Point>())})), R"([{"x":1,"y":2}])");
}

TEST(JSONRead, ValuesAndKinds) {
    Value v = J::Load(std::string_view(R"( {"i":-12,"big":12345678901234567890,"d":2.5e1,"t":true,"f":false,"n":null,"s":"x","l":[]} )"));
    EXPECT_EQ(v.get("i").as_int(), -12);
    EXPECT_TRUE(v.get("big").is_double());
    EXPECT_EQ(v.get("d").as_double(), 25.0);
    EXPECT_TRUE(v.get("t").as_bool());
    EXPECT_FALSE(v.get("f").as_bool());
    EXPECT_TRUE(v.has("n"));
    EXPECT_TRUE(v.get("n").is_absent());
    EXPECT_EQ(v.as_map().keys(), (std::vector<std::string>{"i", "big", "d", "t", "f", "n", "s", "l"}));
    // null is a document, and gives the absent value without an error.
    EXPECT_TRUE(J::Load(std::string_view("null")).is_absent());
    EXPECT_EQ(J::Load(std::string_view(" \"s\" ")).as_string(), "s");
    // Booleans read from JSON are the same booleans the writers and true_value() give.
    EXPECT_EQ(J::Load(std::string_view("true")), J::true_value());
    EXPECT_EQ(J::Dump(J::false_value()), "false");
}

TEST(JSONRead, RepeatedKeyKeepsFirstPlaceAndLastValue) {
    Value v = J::Load(std::string_view(R"({"a":1,"b":2,"a":3})"));
    EXPECT_EQ(J::Dump(v), R"({"a":3,"b":2})");
    std::string big = "{";
    for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    big += "\"k5\":\"last\"}";
    Value b = J::Load(big);
    EXPECT_EQ(b.size(), 40u);
    EXPECT_EQ(b.get("k5").as_string(), "last");
    EXPECT_EQ(b.as_map().keys()[5], "k5");
}

// Big maps whose keys differ only in the middle (alike in length and at both
// ends), and long digests, with and without one repeated key.
TEST(JSONRead, RepeatedKeyFoundAmongKeysAlikeAtBothEnds) {
    auto middle = [](int i) {
        char k[64];
        std::snprintf(k, sizeof k, "prefix-of-key-%06d-suffix-of-key", i);
        return std::string(k);
    };
    auto digest = [](int i) {
        std::string k;
        for (int w = 0; w < 8; ++w) {
            char part[17];
            std::snprintf(part, sizeof part, "%016llx", (i + 1) * 0x9E3779B97F4A7C15ULL * (w + 1));
            k += part;
        }
        return k;
    };
    for (auto key : {std::function<std::string(int)>(middle), std::function<std::string(int)>(digest)}) {
        for (int repeat : {-1, 0, 1234, 2999}) {
            std::string text = "{";
            for (int i = 0; i < 3000; ++i) text += "\"" + key(i) + "\":" + std::to_string(i) + ",";
            if (repeat >= 0) text += "\"" + key(repeat) + "\":\"last\",";
            text.back() = '}';
            Value v = J::Load(text);
            ASSERT_EQ(v.size(), 3000u) << repeat;
            EXPECT_EQ(v.as_map().keys()[1234], key(1234));
            if (repeat >= 0) {
                EXPECT_EQ(v.get(key(repeat)).as_string(), "last") << repeat;
            }
            EXPECT_EQ(v.get(key(2999)), repeat == 2999 ? Value("last") : Value(2999)) << repeat;
        }
    }
}

// Keys are read as parts of the input, or decoded aside when they hold
// escapes, until their object is made: escaped keys at every depth, an escaped
// spelling of a plain key, repeats past the 12th and 16th key, huge keys and
// bytes that are no UTF-8.
TEST(JSONRead, KeysWithEscapesRepeatsAndSizes) {
    std::string huge(1 << 20, 'k');
    struct Case {
        std::string text, dumped;
    } cases[] = {
        {R"({"a\"b":1,"x":{"c\\d":{"e\nf":2},"c\\d":3},"a\"b":4})", R"({"a\"b":4,"x":{"c\\d":3}})"},
        {R"({"a/b":1,"a\/b":2,"c":3})", R"({"a/b":2,"c":3})"},
        {R"({"a\/b":1,"z":{"q\t":0},"a/b":2})", R"({"a/b":2,"z":{"q\t":0}})"},
        {"{\"\xff\xfe\":1,\"\xff\\u0000\":2,\"\xff\xfe\":3}", "{\"\xff\xfe\":3,\"\xff\\u0000\":2}"},
        {"{\"" + huge + "\":1,\"" + huge + "\\n\":2,\"" + huge + "\":3}",
         "{\"" + huge + "\":3,\"" + huge + "\\n\":2}"},
    };
    for (const auto& c : cases) {
        Value v = J::Load(c.text);
        EXPECT_EQ(J::Dump(v), c.dumped) << c.text.substr(0, 60);
    }
    // The escaped keys of nested objects, 300 deep, each object's own.
    std::string deep, deep_end;
    for (int i = 0; i < 300; ++i) {
        deep += "{\"k\\t" + std::to_string(i) + "\":1,\"n\\\\" + std::to_string(i) + "\":";
        deep_end = ",\"e\\\"" + std::to_string(i) + "\":2}" + deep_end;
    }
    std::string text = deep + "null" + deep_end;
    Value v = J::Load(text);
    EXPECT_EQ(J::Dump(v), text);
    const Value* at = &v;
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(at->as_map().keys(), (std::vector<std::string>{"k\t" + std::to_string(i), "n\\" + std::to_string(i),
                                                                 "e\"" + std::to_string(i)}));
        at = &at->get("n\\" + std::to_string(i));
    }
    // Repeats among 11 to 40 escaped keys (pairwise and hashed checks), each
    // key repeated in turn, in its escaped and its plain spelling.
    for (int n : {11, 12, 13, 16, 17, 40}) {
        for (int repeat = 0; repeat < n; ++repeat) {
            for (bool plain : {false, true}) {
                std::string t = "{";
                for (int i = 0; i < n; ++i) t += "\"k\\/" + std::to_string(i) + "\":" + std::to_string(i) + ",";
                t += std::string(plain ? "\"k/" : "\"k\\/") + std::to_string(repeat) + "\":\"last\"}";
                Value m = J::Load(t);
                ASSERT_EQ(m.size(), static_cast<std::size_t>(n)) << t;
                EXPECT_EQ(m.as_map().keys()[repeat], "k/" + std::to_string(repeat));
                EXPECT_EQ(m.get("k/" + std::to_string(repeat)), Value("last")) << t;
                EXPECT_EQ(m.get("k/" + std::to_string((repeat + 1) % n)), Value((repeat + 1) % n)) << t;
            }
        }
    }
}

TEST(JSONRead, EscapesAreRewrittenInTheCallersText) {
    std::string text = R"(["\u00e9\u20ac\ud83d\ude00","\u0000\u001f\\\"","\/\b"])";
    Value v = J::Load(text);
    // The text itself now holds the UTF-8 bytes; the escapes a string needs stay.
    EXPECT_EQ(text, "[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\",\"\\u0000\\u001f\\\\\\\"\",\"\\/\\b\"]");
    EXPECT_EQ(v.at(0).as_string(), "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    EXPECT_EQ(v.at(1).as_string(), std::string("\0\x1f\\\"", 4));
    EXPECT_EQ(v.at(2).as_string(), "/\b");
    std::string untouched = R"({"a":"b"})";
    J::Load(untouched);
    EXPECT_EQ(untouched, R"({"a":"b"})");
}

TEST(JSONRead, StrictAndRelaxedSyntax) {
    const char* relaxed_only[] = {"[1,2,]", "{\"a\":1,}", "[1, # note\n 2]", "[\"a\tb\"]", "# c\n{}"};
    for (const char* t : relaxed_only) {
        EXPECT_TRUE(parse_error(t).isa(J::PARSE_ERROR_TYPE)) << t;
        EXPECT_NO_THROW(J::LoadRelaxed(std::string_view(t))) << t;
    }
    EXPECT_EQ(J::Dump(J::LoadRelaxed(std::string_view("[1, # x ]\n 2,]"))), "[1,2]");
    const char* never[] = {"", " ", "[1,,2]", "[,]", "{,}", "01", "1.", ".5", "+1", "[1] x", "'a'",
                           "[\"\\x\"]", "{\"a\" 1}", "{1:2}", "tru", "NaN", "[1e]", "\xef\xbb\xbf[]",
                           "1e999"};
    for (const char* t : never) {
        EXPECT_TRUE(parse_error(t, {}, false).isa(J::PARSE_ERROR_TYPE)) << t;
        EXPECT_TRUE(parse_error(t, {}, true).isa(J::PARSE_ERROR_TYPE)) << t;
    }
}

TEST(JSONRead, ParseErrorCarriesInputButShowsPositionOnly) {
    std::string secret = "{\"token\":\"s3cr3t-value\",\n \"x\": ]}";
    auto e = parse_error(secret, "/etc/velora/tokens.json");
    EXPECT_EQ(e.type(), "Velora::Exception::" + std::string(J::PARSE_ERROR_TYPE));
    EXPECT_EQ(e.get(J::PARSE_ERROR_INPUT).as_string(), secret);
    EXPECT_EQ(e.get(J::PARSE_ERROR_PATH).as_string(), "/etc/velora/tokens.json");
    std::string text = e.to_string_no_id();
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    EXPECT_NE(text.find("/etc/velora/tokens.json"), std::string::npos) << text;
    EXPECT_NE(text.find("line 2, column 7 (byte 31)"), std::string::npos) << text;
    EXPECT_NE(text.find("']'"), std::string::npos) << text;
    // The input is kept after the escape rewrite; no path leaves the parameter absent.
    auto r = parse_error("[\"\\u00e9\",]");
    EXPECT_EQ(r.get(J::PARSE_ERROR_INPUT).as_string(), "[\"\xc3\xa9\",]");
    EXPECT_TRUE(r.get(J::PARSE_ERROR_PATH).is_absent());
    // An absent text is a parse error too.
    EXPECT_THROW(J::Load(Value()), Velora::Exception::Error);
}

TEST(JSONRead, ParseErrorNamesAPathOnlyWhenThereIsOne) {
    EXPECT_EQ(parse_error("[1,]").to_string_no_id(), "Invalid JSON at line 1, column 4 (byte 3): " +
                                                         parse_error("[1,]").get(J::PARSE_ERROR_MESSAGE).to_string());
    EXPECT_EQ(parse_error("[1,]", "a.json").to_string_no_id().rfind("Invalid JSON in “a.json” at line 1", 0), 0u);
}

// The error of a large file holds its input once: peak memory stays near the
// file's size (it was three copies, and twice the size again in hexadecimal for
// the UTF-8 check).
TEST(JSONFile, ErrorsOfALargeFileKeepOneCopyOfIt) {
    ScratchDir dir("json");
    constexpr std::size_t size = 64u << 20;
    std::string path = dir / "spaces.json";
    {
        std::string doc(size, ' ');
        doc.back() = 'x';
        VeloraTest::write_file(path, doc);
        doc[size / 2] = '\xff';
        VeloraTest::write_file(dir / "bad-utf8.json", doc);
    }
    for (const std::string& file : {path, dir / "bad-utf8.json"}) {
        std::string grew = VeloraTest::in_child([&] {
            auto rss_kb = [] {
                std::string status = VeloraTest::read_file("/proc/self/status");
                auto at = status.find("VmHWM:");
                return std::stoul(status.substr(at + 6));
            };
            std::size_t before = rss_kb();
            std::size_t message = 0;
            try {
                J::LoadFile(file, {}, J::DECODE_UTF8);
            } catch (const std::exception& e) {
                message = std::strlen(e.what());
            }
            return std::to_string((rss_kb() - before) / 1024) + " " + std::to_string(message);
        });
        std::size_t mib = std::stoul(grew), message = std::stoul(grew.substr(grew.find(' ') + 1));
        EXPECT_LT(mib, 2 * (size >> 20)) << file << ": " << grew;
        EXPECT_GT(message, 0u);
        EXPECT_LT(message, 1024u) << file;
    }
}

TEST(JSONRead, NestingIsBounded) {
    std::string ok(J::MAX_DEPTH, '['), deep(J::MAX_DEPTH + 1, '[');
    ok += std::string(J::MAX_DEPTH, ']');
    deep += std::string(J::MAX_DEPTH + 1, ']');
    Value v = J::Load(ok);
    EXPECT_EQ(J::Dump(v), ok);
    EXPECT_NE(parse_error(deep).get(J::PARSE_ERROR_MESSAGE).as_string().find("nesting"), std::string::npos);
    EXPECT_TRUE(parse_error(std::string(100000, '[')).isa(J::PARSE_ERROR_TYPE));
    // The writer has the same bound.
    Value d = Value::list();
    for (std::size_t i = 0; i < J::MAX_DEPTH; ++i) d = Value::list({d});
    EXPECT_THROW(J::Dump(d), Velora::PlainError);
}

TEST(JSONFile, PathsAndStreams) {
    ScratchDir dir("json");
    std::string path = dir / "data.json";
    Value data = Value::map({{"b", 1}, {"a", Value::list({"x"})}});
    EXPECT_EQ(J::DumpFilePrettyCanonical(path, data), 1);
    EXPECT_EQ(VeloraTest::read_file(path), J::pretty_canonical_dump(data));
    EXPECT_EQ(J::LoadFile(path), data);
    EXPECT_EQ(J::DumpFile(path, data), 1);
    EXPECT_EQ(VeloraTest::read_file(path), J::Dump(data));
    EXPECT_EQ(J::DumpFileCanonical(path, data), 1);
    EXPECT_EQ(VeloraTest::read_file(path), J::canonical_dump(data));
    // No stream, or one that cannot be opened: 0, and nothing raised.
    EXPECT_EQ(J::DumpFile(J::File(), data), 0);
    EXPECT_EQ(J::DumpFile(dir / "missing/x.json", data), 0);
    // Never through a link, never into a FIFO or a directory: 0, the target untouched.
    VeloraTest::write_file(dir / "target", "keep");
    ASSERT_EQ(::symlink("target", (dir / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const char* name : {"link", "fifo", "."}) EXPECT_EQ(J::DumpFile(dir / name, data), 0) << name;
    EXPECT_EQ(VeloraTest::read_file(dir / "target"), "keep");
    // A value that cannot be encoded raises before the file is truncated.
    EXPECT_THROW(J::DumpFile(path, Value(std::nan(""))), Velora::PlainError);
    EXPECT_EQ(VeloraTest::read_file(path), J::canonical_dump(data));

    // A stream given by the caller is written to and stays open.
    int fd = ::open(path.c_str(), O_RDWR | O_TRUNC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(J::DumpFilePretty(fd, data), 1);
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    EXPECT_EQ(J::LoadFile(fd), data);
    EXPECT_EQ(::close(fd), 0);

    // Errors name the path argument, else the file (a handle by its own path).
    VeloraTest::write_file(path, "[1,");
    {
        Velora::FHUtils::FileHandle fh(::open(path.c_str(), O_RDONLY), path);
        try {
            J::LoadFile(fh);
            FAIL();
        } catch (const Velora::Exception::Error& e) {
            EXPECT_EQ(e.get(J::PARSE_ERROR_PATH).as_string(), path);
        }
    }
    try {
        J::LoadFile(path);
        FAIL();
    } catch (const Velora::Exception::Error& e) {
        EXPECT_EQ(e.get(J::PARSE_ERROR_PATH).as_string(), path);
    }
    try {
        J::LoadFile(path, "shown-name");
        FAIL();
    } catch (const Velora::Exception::Error& e) {
        EXPECT_EQ(e.get(J::PARSE_ERROR_PATH).as_string(), "shown-name");
    }
}

TEST(JSONFile, OpenAndEmptyFileFailuresArePlainErrors) {
    ScratchDir dir("json");
    errno = 42;
    try {
        J::LoadFile(dir / "none.json");
        FAIL();
    } catch (const Velora::PlainError& e) {
        EXPECT_NE(std::string(e.what()).find("none.json"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos);
    }
    EXPECT_EQ(errno, 42);
    VeloraTest::write_file(dir / "empty.json", "");
    try {
        J::LoadFile(dir / "empty.json");
        FAIL();
    } catch (const Velora::PlainError& e) {
        EXPECT_NE(std::string(e.what()).find("empty"), std::string::npos);
    }
    // What is not a regular file is refused at once: a FIFO nobody writes to
    // (opening it for reading would wait for a writer) and a directory.
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir / "dir.json").c_str(), 0700), 0);
    for (const char* name : {"fifo.json", "dir.json"}) {
        try {
            J::LoadFile(dir / name);
            ADD_FAILURE() << name;
        } catch (const Velora::PlainError& e) {
            EXPECT_NE(std::string(e.what()).find(dir / name), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
        }
    }
}

TEST(JSONFile, ByteLimitAppliesToStreamsAndFailsAsTruncated) {
    ScratchDir dir("json");
    // A 70,000-byte document.
    std::string doc = "[\"" + std::string(70000 - 4, 'x') + "\"]";
    ASSERT_EQ(doc.size(), 70000u);
    std::string path = dir / "big.json";
    VeloraTest::write_file(path, doc);
    EXPECT_EQ(J::SafeLoadFile(path).at(0).as_string().size(), 69996u);  // named files are read whole
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    try {
        J::SafeLoadFile(fd);
        FAIL();
    } catch (const Velora::Exception::Error& e) {
        EXPECT_TRUE(e.isa(J::PARSE_ERROR_TYPE));
        EXPECT_EQ(e.get(J::PARSE_ERROR_INPUT).as_string().size(), J::MAX_LOAD_LENGTH);
    }
    ::close(fd);
    // Cut at the limit, 123456 would read as 123: it fails as truncated instead.
    VeloraTest::write_file(path, "123456");
    fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_THROW(J::LoadFileNoSetUTF8(fd, 3), Velora::Exception::Error);
    ::close(fd);
    fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_EQ(J::LoadFileNoSetUTF8(fd, 6).as_int(), 123456);
    ::close(fd);
    // Nothing past the limit is taken from the caller's stream, file or pipe.
    for (bool pipe_input : {false, true}) {
        int fds[2];
        if (pipe_input) {
            ASSERT_EQ(::pipe(fds), 0);
            ASSERT_EQ(::write(fds[1], "[1,2] [2", 8), 8);
            ::close(fds[1]);
        } else {
            VeloraTest::write_file(path, "[1,2] [2");
            fds[0] = ::open(path.c_str(), O_RDONLY);
        }
        EXPECT_THROW(J::LoadFileNoSetUTF8(fds[0], 5), Velora::Exception::Error) << pipe_input;
        char rest[8] = {};
        EXPECT_EQ(::read(fds[0], rest, sizeof rest), 3) << pipe_input;
        EXPECT_STREQ(rest, " [2") << pipe_input;
        ::close(fds[0]);
    }
}

// A limit is a ceiling, not a size to reserve: a stream far shorter than its
// limit is read in what it holds, across many reads.
TEST(JSONFile, AShortStreamUnderAHugeLimitIsReadByNeed) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string text = "[\"" + std::string(300000, 'x') + "\"]";
    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ::close(fds[0]);
        for (std::size_t at = 0; at < text.size(); at += 4096)
            if (::write(fds[1], text.data() + at, std::min<std::size_t>(4096, text.size() - at)) < 0) _exit(1);
        _exit(0);
    }
    ::close(fds[1]);
    Value got = J::LoadFileNoSetUTF8(fds[0], std::size_t{1} << 40);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(writer, &status, 0);
    EXPECT_EQ(got.at(0).as_string().size(), 300000u);
}

// A closed handle is neither a stream nor a path: readers refuse it and writers
// open nothing, so the file it once named keeps its contents.
TEST(JSONFile, AClosedHandleIsRefusedAndNothingIsOpened) {
    ScratchDir dir("json");
    std::string path = dir / "kept.json";
    VeloraTest::write_file(path, "[\"kept\"]");
    Velora::FHUtils::FileHandle fh(::open(path.c_str(), O_RDONLY | O_CLOEXEC), path);
    ASSERT_TRUE(fh.is_open());
    ASSERT_EQ(fh.close(), 0);
    for (auto dump : {&J::DumpFile, &J::DumpFilePretty, &J::DumpFileCanonical, &J::DumpFilePrettyCanonical})
        EXPECT_EQ(dump(fh, Value::list({1})), 0);
    EXPECT_EQ(VeloraTest::read_file(path), "[\"kept\"]");
    EXPECT_THROW(J::LoadFile(fh), Velora::PlainError);
    EXPECT_THROW(J::SafeLoadFile(fh), Velora::PlainError);
}

TEST(JSONFile, StrictUTF8OnlyWhenAsked) {
    ScratchDir dir("json");
    std::string path = dir / "latin1.json";
    VeloraTest::write_file(path, "[\"caf\xe9\"]");
    EXPECT_EQ(J::LoadFile(path).at(0).as_string(), "caf\xe9");
    EXPECT_EQ(J::LoadFile(path, {}, J::NO_DECODE_UTF8).at(0).as_string(), "caf\xe9");
    try {
        J::LoadFile(path, {}, J::DECODE_UTF8);
        FAIL();
    } catch (const Velora::PlainError& e) {
        EXPECT_NE(std::string(e.what()).find("5b22636166e9225d"), std::string::npos) << e.what();
    }
    EXPECT_THROW(J::LoadFileNoSetUTF8(path), Velora::PlainError);
    VeloraTest::write_file(path, "[\"caf\xc3\xa9\",]");
    EXPECT_EQ(J::LoadFileRelaxed(path, {}, J::DECODE_UTF8).at(0).as_string(), "caf\xc3\xa9");
}

TEST(JSONSniff, TextsAndStreams) {
    struct Case {
        const char* text;
        int want;
    } cases[] = {{" [1]", 1}, {"{", 1}, {"\"s\"", 1}, {"7", 1}, {"\n\t 0", 1},
                 {"-1", 0},  {"true", 0}, {"null", 0}, {"", 0}, {"   ", 0}, {"x", 0}};
    for (const auto& c : cases) EXPECT_EQ(J::looks_like_json(c.text), c.want) << c.text;

    ScratchDir dir("json");
    std::string path = dir / "s.json";
    VeloraTest::write_file(path, "  \n[1]");
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
    EXPECT_EQ(J::looks_like_json(fd), 1);
    char first;
    ASSERT_EQ(::read(fd, &first, 1), 1);
    EXPECT_EQ(first, ' ');  // the stream is where it was
    ::close(fd);
    // A stream that cannot seek back fails with the sniffing error.
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::write(p[1], "{}", 2), 2);
    try {
        J::looks_like_json(p[0]);
        FAIL();
    } catch (const Velora::PlainError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(J::SNIFF_ERROR_PREFIX, 0), 0u) << e.what();
    }
    ::close(p[0]);
    ::close(p[1]);
}

TEST(JSONBool, ToBool) {
    struct Case {
        Value v;
        bool want;
    } cases[] = {{Value(std::string(J::FALSE_TEXT)), false}, {Value(0), false}, {Value(""), false},
                 {Value(), false}, {Value("0"), false}, {Value("true"), true}, {Value("no"), true},
                 {Value(2), true}, {Value(true), true}, {Value(false), false}};
    for (const auto& c : cases) {
        Value b = J::to_bool(c.v);
        EXPECT_TRUE(b.is_bool());
        EXPECT_EQ(b.as_bool(), c.want) << c.v.to_string();
    }
}

TEST(JSONRead, DumpOfLoadIsStableOnTheRealDocuments) {
    for (const char* name : {"canada.json", "citm_catalog.json", "twitter.json"}) {
        std::string path = VeloraTest::corpora_dir() + "/json/nativejson-benchmark/" + name;
        Value first = J::LoadFile(path, {}, J::DECODE_UTF8);
        std::string once = J::Dump(first);
        Value second = J::Load(once);
        EXPECT_EQ(first, second) << name;
        EXPECT_EQ(J::Dump(second), once) << name;
        EXPECT_EQ(J::Load(J::pretty_canonical_dump(first)), first) << name;
    }
}

TEST(JSONRead, DecimalNumbersReadAsTheNearestDouble) {
    // Short and long mantissas, with and without exponents, against strtod.
    std::uint64_t seed = 88172645463325252ULL;
    auto next = [&] { return seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17; };
    for (int i = 0; i < 20000; ++i) {
        std::string digits = std::to_string(next() % 100000000000000000ULL);
        std::size_t point = next() % (digits.size() + 1);
        std::string text = (next() & 1 ? "-" : "") + digits.substr(0, point ? point : 1) + "." +
                           digits.substr(point ? point : 1) + "0";
        if (next() & 1) text += "e" + std::to_string(static_cast<int>(next() % 60) - 30);
        double want = std::strtod(text.c_str(), nullptr);
        Value got = J::Load(std::string_view(text));
        ASSERT_TRUE(got.is_double()) << text;
        ASSERT_EQ(got.as_double(), want) << text;
    }
}

TEST(JSONRead, LongMantissasReadBitForBitAsStrtod) {
    // 16 to 22 digits, some ending in zeros past the 19th, exponents around
    // the limits of the exact integer conversion, and exact halfway cases.
    std::vector<std::string> texts = {"4503599627370496.5",    "4503599627370497.5",
                                      "9007199254740993.0",    "9007199254740995.0e0",
                                      "18014398509481986e-1",  "1.8446744073709551615e19",
                                      "9999999999999999999e-27", "1000000000000000000e27",
                                      "12345678901234567890e-5", "1234567890123456789000e-30",
                                      "0.00000000000000000000000000123456789012345678"};
    std::mt19937_64 rng(1234);
    for (int i = 0; i < 200000; ++i) {
        int len = 16 + static_cast<int>(rng() % 7);
        std::string digits(1, static_cast<char>('1' + rng() % 9));
        for (int j = 1; j < len; ++j) digits += static_cast<char>('0' + rng() % 10);
        if (len > 19 && rng() % 4 == 0) {
            std::size_t zeros = 19 + rng() % static_cast<std::size_t>(len - 19);
            digits.replace(zeros, std::string::npos, std::string(digits.size() - zeros, '0'));
        }
        std::size_t point = 1 + rng() % digits.size();
        std::string text = (rng() & 1 ? "-" : "") + digits.substr(0, point) + "." + digits.substr(point) + "0";
        text += "e" + std::to_string(static_cast<int>(rng() % 90) - 45);
        texts.push_back(text);
    }
    for (const auto& text : texts) ASSERT_TRUE(reads_as_strtod(text));
}

TEST(JSONRead, DecimalsOverTheWholeExponentRangeReadAsStrtod) {
    // 1 to 19 digits and every power of ten that matters (and a little more):
    // subnormal, zero and infinite results included.
    std::mt19937_64 rng(2024);
    for (int i = 0; i < 300000; ++i) {
        int len = 1 + static_cast<int>(rng() % 19);
        std::string digits(1, static_cast<char>('1' + rng() % 9));
        for (int j = 1; j < len; ++j) digits += static_cast<char>('0' + rng() % 10);
        int q = -350 + static_cast<int>(rng() % 661);
        std::string sign = rng() & 1 ? "-" : "";
        std::string text = rng() & 1 ? sign + digits + "e" + std::to_string(q)
                                     : sign + digits.substr(0, 1) + "." + digits.substr(1) + "0e" +
                                           std::to_string(q + len - 1);
        ASSERT_TRUE(reads_as_strtod(text));
    }
}

TEST(JSONRead, HalfwayExactAndBoundaryDecimalsReadAsStrtod) {
    std::vector<std::string> texts = {
        "2.2250738585072014e-308",  // the smallest normal double
        "2.2250738585072011e-308",  // the largest subnormal one
        "2.2250738585072012e-308",  // between them, nearer the normal one
        "2.2250738585072013e-308",
        "4.9406564584124654e-324",  // the smallest subnormal
        "2.4703282292062327e-324",  // below half of it: zero
        "2.4703282292062328e-324",  // above half of it
        "1.7976931348623157e308",   // the largest finite double
        "1.7976931348623158e308",
        "1.7976931348623158079e308",  // just below halfway to 2^1024
        "1.797693134862315807938e308",  // just above: infinite
        "1.7976931348623159e308",
        "9007199254740991.5", "9007199254740992.5", "9007199254740993.0", "18446744073709551615.0",
    };
    // Around each power of ten: below by one unit in the 17th and 19th digit,
    // above by one in the 19th and 20th.
    for (int k = -330; k <= 310; ++k) {
        for (const char* form : {"1e", "99999999999999999e", "9999999999999999999e", "1000000000000000001e",
                                 "10000000000000000001e"}) {
            int len = static_cast<int>(std::strlen(form)) - 1;
            texts.push_back(form + std::to_string(k - len + 1));
        }
    }
    // A double m * 2^p and the midpoint to its upper neighbour, written out
    // exactly (2^p with p < 0 as 5^-p * 10^p), then one unit either way in the
    // last digit. Most have 16 to 19 digits, p near -4 to 10 where the
    // midpoints and the doubles themselves have short decimals.
    std::mt19937_64 rng(99);
    U128 five[29] = {1};
    for (int i = 1; i < 29; ++i) five[i] = five[i - 1] * 5;
    for (int i = 0; i < 40000; ++i) {
        U128 m = (rng() >> 11) | (std::uint64_t{1} << 52);
        int p = i % 2 ? -6 + static_cast<int>(rng() % 18) : -27 + static_cast<int>(rng() % 99);
        for (U128 odd : {m << 1, (m << 1) | 1}) {
            U128 n = p >= 0 ? odd << p : odd * five[-p];
            int q = p >= 0 ? 0 : p;
            for (int delta : {-1, 0, 1}) {
                std::string digits = decimal(n + delta);
                texts.push_back(digits + ".0e" + std::to_string(q));
                texts.push_back(digits.substr(0, 1) + "." + digits.substr(1) + "e" +
                                std::to_string(q + static_cast<int>(digits.size()) - 1));
            }
        }
    }
    for (const auto& text : texts) ASSERT_TRUE(reads_as_strtod(text));
}

TEST(JSONRead, DigitRunsEndAtEveryByte) {
    // Digits are read by words: runs of each length, in the integer part and
    // in the fraction, then each byte that is no digit (the neighbours of the
    // digits '/' and ':' included). The number ends there: the list holds it,
    // or the byte is refused.
    const std::string digits = "1234567890123456789012";
    for (std::size_t len = 1; len <= digits.size(); ++len) {
        const std::string run = digits.substr(0, len);
        for (const std::string& number : {run, "-" + run, "9." + run, "-" + run + "." + run, "0." + run}) {
            double want = std::strtod(number.c_str(), nullptr);
            bool integral = number.find('.') == std::string::npos && len <= 19;  // 1234567890123456789 fits
            for (const std::string& padding : {std::string(), kWordPadding}) {
                for (int c = 0; c < 256; ++c) {
                    if (c >= '0' && c <= '9') continue;
                    std::string text = "[" + number + static_cast<char>(c) + "]" + padding;
                    Value v;
                    try {
                        v = J::Load(std::string_view(text));
                    } catch (const Velora::Exception::Error&) {
                        continue;
                    }
                    ASSERT_EQ(v.size(), 1u) << text;
                    ASSERT_EQ(v.at(0).to_double(), want) << text;
                    ASSERT_EQ(v.at(0).is_int(), integral) << text;
                    if (integral) {
                        ASSERT_EQ(v.at(0).as_int(), std::strtoll(number.c_str(), nullptr, 10)) << text;
                    }
                }
            }
        }
    }
    // Shapes the word reading hands on or refuses alike, near the end and far from it.
    for (const std::string& padding : {std::string(), kWordPadding}) {
        for (const char* bad : {"01", "-01", "00.5", "1.", "-", "-.5", ".5", "1.e5", "1e", "+1"})
            EXPECT_TRUE(parse_error(std::string("[") + bad + "]" + padding).isa(J::PARSE_ERROR_TYPE)) << bad;
        Value zeros = J::Load(std::string_view("[0,-0,0.0,-0.0,0.5,1e2,1E-2,-0e0]" + padding));
        EXPECT_TRUE(zeros.at(0).is_int() && zeros.at(1).is_int() && zeros.at(1).as_int() == 0);
        EXPECT_TRUE(zeros.at(2).is_double() && !std::signbit(zeros.at(2).as_double()));
        EXPECT_TRUE(zeros.at(3).is_double() && std::signbit(zeros.at(3).as_double()));
        EXPECT_EQ(zeros.at(4).as_double(), 0.5);
        EXPECT_EQ(zeros.at(5).as_double(), 100.0);
        EXPECT_EQ(zeros.at(6).as_double(), 0.01);
        EXPECT_TRUE(std::signbit(zeros.at(7).as_double()));
    }
}

TEST(JSONRead, OutOfRangeIsJudgedByMagnitudeNotSpelling) {
    // Beyond the largest double is refused and below the smallest reads as a
    // zero of the number's sign, however digits and exponent share the size.
    const std::string zeros(400, '0');
    const std::string too_large[] = {"1e400",       "-1e400",  "1" + zeros, "-1" + zeros + ".5", "1" + zeros + "e-10",
                                     "0.1e400", "0." + zeros + "1e800"};
    for (const auto& t : too_large)
        EXPECT_EQ(parse_error(t).get(J::PARSE_ERROR_MESSAGE).as_string(), "number out of range") << t;
    const std::string too_small[] = {"1e-400", "0." + zeros + "1", "0." + zeros + "1e+5", "1" + zeros + "e-800",
                                     "12345678901234567890123e-400"};
    for (const auto& t : too_small) {
        for (std::string sign : {"", "-"}) {
            Value v = J::Load(std::string_view(sign + t));
            ASSERT_TRUE(v.is_double()) << sign + t;
            EXPECT_EQ(v.as_double(), 0.0) << sign + t;
            EXPECT_EQ(std::signbit(v.as_double()), !sign.empty()) << sign + t;
        }
    }
}


TEST(JSONRead, StringsEndAndEscapeAtEveryOffset) {
    // The reader scans strings and blanks by words: each special byte at each
    // position, next to bytes above 0x7F and just above the control range.
    const std::string fill = "a\x7f\xc3\xa9 ~!";
    for (std::size_t n = 0; n < 24; ++n) {
        std::string body;
        for (std::size_t i = 0; i < n; ++i) body += fill[i % fill.size()];
        for (std::size_t spaces = 0; spaces < 18; spaces += 5) {
            std::string pad(spaces, ' ');
            EXPECT_EQ(J::Load(pad + "[" + pad + "\"" + body + "\"" + pad + "]" + pad),
                      Value::list({Value(body)}));
        }
        EXPECT_EQ(J::Load("\"" + body + "\\\"" + body + "\\\\x\""), Value(body + "\"" + body + "\\x"));
        EXPECT_EQ(J::Load("{\"" + body + "\": \"" + body + "\\n\"}"), Value::map({{body, Value(body + "\n")}}));
        for (char c : {'\x01', '\x1f', '\n'}) {
            Velora::Value text("\"" + body + c + body + "\"");
            EXPECT_THROW(J::Load(std::string_view(text.as_string())), Velora::Exception::Error) << n;
        }
    }
}
