/*
 * Checks percent-encoding, its two decoders and the encoding of directory paths against literal
 * results. The decoders differ in the plus sign, which only uri_decode_str turns into a space.
 */
#include "Velora/Encoder/URI.h"

#include <gtest/gtest.h>

namespace U = Velora::Encoder::URI;
using Velora::Value;

TEST(EncoderURI, PercentEncoding) {
    EXPECT_EQ(U::uri_encode_str(" "), "%20");
    EXPECT_EQ(U::uri_encode_str("a-b.c_d~e"), "a-b.c_d~e");
    EXPECT_EQ(U::uri_encode_str("/"), "%2F");
    EXPECT_EQ(U::uri_encode_str("\xc3\xa9+&="), "%C3%A9%2B%26%3D");
    EXPECT_TRUE(U::uri_encode_str(Value()).is_absent());
    EXPECT_EQ(U::uri_encode_str(Value(42)).as_string(), "42");
}

TEST(EncoderURI, Decoding) {
    // A malformed escape is kept as it stands instead of raising an error: %41 becomes A and %zz
    // stays.
    EXPECT_EQ(U::uri_decode_str_noform("%41%zz"), "A%zz");
    EXPECT_EQ(U::uri_decode_str_noform("a+b%2b%2B"), "a+b++");
    EXPECT_EQ(U::uri_decode_str("a+b%20c%"), "a b c%");
    EXPECT_EQ(U::uri_decode_str("%4"), "%4");
    EXPECT_EQ(U::uri_decode_str("%c3%A9"), "\xc3\xa9");
    EXPECT_TRUE(U::uri_decode_str(Value()).is_absent());
    EXPECT_TRUE(U::uri_decode_str_noform(Value()).is_absent());
    // Covers all 256 byte values, including NUL, plus and percent, which must be encoded to
    // survive decoding.
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    EXPECT_EQ(U::uri_decode_str(U::uri_encode_str(all)), all);
}

TEST(EncoderURI, DirectoryPaths) {
    // Trailing slashes are dropped but inner empty segments stay, so "///" shrinks to nothing.
    EXPECT_EQ(U::uri_encode_dirstr("/a b/c/"), "/a%20b/c");
    EXPECT_EQ(U::uri_encode_dirstr("x//y"), "x//y");
    EXPECT_EQ(U::uri_encode_dirstr("rel/ä"), "rel/%C3%A4");
    EXPECT_EQ(U::uri_encode_dirstr("///"), "");
}
