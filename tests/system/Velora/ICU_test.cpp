/*
 * Checks that the ICU libraries are opened at run time by the first call to api(), and that
 * conversion and error reporting work through them. The loading test needs a process in which
 * nothing has used ICU yet.
 */
#include "Velora/ICU.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Velora/Exception.h"

namespace {

// Whether the process has an ICU library mapped.
bool icu_mapped() {
    // Linux lists every mapped library here by path. If the file cannot be opened, the loop ends
    // at once and the answer is false.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libicuuc") != std::string::npos) return true;
    return false;
}

TEST(ICULoader, OpensTheLibrariesOnFirstUseOnly) {
    // This program does not link ICU: nothing is mapped until the first call.
    EXPECT_FALSE(Velora::ICU::loaded());
    EXPECT_FALSE(icu_mapped());
    const auto& a = Velora::ICU::api();
    EXPECT_TRUE(Velora::ICU::loaded());
    EXPECT_TRUE(icu_mapped());
    EXPECT_EQ(&a, &Velora::ICU::api());
    EXPECT_STREQ(a.u_errorName(U_ILLEGAL_ARGUMENT_ERROR), "U_ILLEGAL_ARGUMENT_ERROR");
}

TEST(ICULoader, TextConversionAndErrors) {
    EXPECT_EQ(Velora::ICU::to_utf8(Velora::ICU::to_utf16("gr\xC3\xBC\xC3\x9F \xE2\x82\xAC")), "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC");
    // 0xFF can never occur in UTF-8, so it is replaced by U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(Velora::ICU::to_utf8(Velora::ICU::to_utf16("a\xFF")), "a\xEF\xBF\xBD");
    // ICU warnings are not failures, so check must let them pass.
    EXPECT_NO_THROW(Velora::ICU::check(U_USING_DEFAULT_WARNING, "x"));
    try {
        Velora::ICU::check(U_BUFFER_OVERFLOW_ERROR, "ulistfmt_format");
        FAIL();
    } catch (const Velora::PlainError& e) {
        EXPECT_STREQ(e.what(), "ulistfmt_format: U_BUFFER_OVERFLOW_ERROR");
    }
}

}  // namespace
