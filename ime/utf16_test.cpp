/*
 * Runs the conversions, the length count and the offset helpers over small tables of cases with
 * hand-written results. Well-formed text must survive both directions.
 */
#include "ime/utf16.h"

#include <gtest/gtest.h>

namespace tavrin::ime {
namespace {

struct Utf16Case {
    std::string utf8;
    std::u16string utf16;
};

TEST(Utf16, ConvertsBothWaysAndCountsSurrogatePairsAsTwo) {
    const Utf16Case kCases[] = {
        {"", u""},
        {"ni hao", u"ni hao"},
        {"你好", u"你好"},
        {"Привет", u"Привет"},
        {"a😀b", u"a\U0001F600b"},
        {"𠀀", u"\U00020000"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(toUtf16(c.utf8), c.utf16);
        EXPECT_EQ(toUtf8(c.utf16), c.utf8);
        // The size of a u16string is its count of code units, so "a😀b" must give 4: one for each
        // letter and two for the pair.
        EXPECT_EQ(utf16Length(c.utf8), c.utf16.size());
    }
}

TEST(Utf16, MalformedInputBecomesReplacementCharacters) {
    const Utf16Case kCases[] = {
        {"a\xFF"
         "b",
         u"a\uFFFDb"},
        {"\xE4\xBD", u"\uFFFD\uFFFD"},           // truncated 你
        {"\xC0\xAF", u"\uFFFD\uFFFD"},           // overlong '/'
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // an encoded surrogate
    };
    // Only the way to UTF-16 is compared here, since the original bytes cannot be recovered from
    // U+FFFD.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(toUtf16(c.utf8), c.utf16);
        EXPECT_EQ(utf16Length(c.utf8), c.utf16.size());
    }
    // A high surrogate followed by an ordinary letter costs only itself; the letter is kept.
    EXPECT_EQ(toUtf8(u"x\xD800y"), "x\uFFFDy");
    EXPECT_EQ(toUtf8(u"\xDC00"), "\uFFFD");
}

TEST(Utf16, OffsetsBetweenUnitsBytesAndCodePoints) {
    const std::string text = "a你😀b"; // bytes 1+3+4+1, units 1+1+2+1, code points 4

    struct Case {
        std::size_t units;
        TextOffset want;
    };

    const Case kCases[] = {
        {0, {0, 0}}, {1, {1, 1}}, {2, {4, 2}},  {3, {8, 3}}, // inside the pair: all of it
        {4, {8, 3}}, {5, {9, 4}}, {99, {9, 4}},
    };
    for (const auto& [units, want] : kCases) {
        const TextOffset got = offsetOfUnits(text, units);
        EXPECT_EQ(got.bytes, want.bytes) << units;
        EXPECT_EQ(got.codePoints, want.codePoints) << units;
    }
    // The first three code points, a, 你 and 😀, make 1 + 1 + 2 = 4 units; a count of 9 runs past
    // the end and gives the full 5.
    const std::pair<std::size_t, std::size_t> kPoints[] = {{0, 0}, {2, 2}, {3, 4}, {4, 5}, {9, 5}};
    for (const auto& [points, units] : kPoints) {
        EXPECT_EQ(unitsOfCodePoints(text, points), units) << points;
    }
}

} // namespace
} // namespace tavrin::ime
