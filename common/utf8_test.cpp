#include "common/utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(Utf8, AcceptsWellFormedAndRejectsEverythingElse) {
    // The bytes are held in std::string because one case contains a NUL; its explicit length of 10
    // keeps the text after it.
    const struct {
        std::string bytes;
        bool valid;
    } kCases[] = {
        {"", true},
        {"plain ascii, long enough for the wide path", true},
        {"你好 мир \xF0\x9F\x98\x80", true},
        {std::string("nul\0inside", 10), true},
        {"\xC0\xAF", false},         // overlong '/'
        {"\xE0\x80\xAF", false},     // overlong
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"abcdefgh\xE4\xBD", false}, // truncated at the end
        {"\x80", false},             // stray continuation
        {"\xE4\xBD"
         "a",
         false}, // continuation missing
        {"\xF5\x80\x80\x80", false},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid);
    }
}

TEST(Utf8, TrimWhitespaceTakesUnicodeSpacesAndLeavesInvalidBytesAlone) {
    const std::pair<std::string, std::string> kCases[] = {
        {"\u3000 \t你好\u3000\n", "你好"},
        {"\u00a0a b\u2029\r\n", "a b"},
        {"\u200b", "\u200b"}, // zero width space is not white space
        {" \u3000\n", ""},
        {"\xff a \xe3", "\xff a \xe3"},
        {" \xc2", "\xc2"},
        // A lead byte whose next byte does not continue it, and an overlong space: neither is
        // white space to be dropped.
        {"\xc0\xcb", "\xc0\xcb"},
        {"x \xc0\xa0", "x \xc0\xa0"},
        {"\xe3\x80 ok", "\xe3\x80 ok"},
    };
    for (const auto& [text, want] : kCases) {
        EXPECT_EQ(trimWhitespace(text), want) << text;
    }
}

// The count of U+FFFD matters: E4 BD is a proper beginning of a character and becomes one, while
// ED cannot be followed by A0, so ED A0 80 becomes three.
TEST(Utf8, RepairReplacesEachIllFormedPartOnce) {
    const std::pair<std::string, std::string> kCases[] = {
        {"ok 你好", "ok 你好"},
        {"a\xff"
         "b",
         "a\uFFFDb"},
        {"\xff\xfe", "\uFFFD\uFFFD"},
        {"end \xe4\xbd", "end \uFFFD"},
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"}, // a surrogate
        {"\xc0\xaf", "\uFFFD\uFFFD"},           // overlong
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [bytes, want] : kCases) {
        const std::string got = repairUtf8(bytes);
        EXPECT_EQ(got, want) << bytes;
        EXPECT_TRUE(isValidUtf8(got));
    }
}

TEST(Utf8, ControlCharactersGoExceptTheLineFeed) {
    const std::pair<std::string, std::string> kCases[] = {
        {"Привет", "Привет"},
        {"a\x01\x7f\tb\r\n", "ab\n"},
        {"x\u0085y\u009f\u00a0", "xy\u00a0"},
        {"\xc2", "\xc2"},
    };
    for (const auto& [text, want] : kCases) {
        EXPECT_EQ(withoutControlCharacters(text), want) << text;
    }
}

TEST(Utf8, CodePointsReadIllFormedBytesAsReplacementCharacters) {
    EXPECT_EQ(codePointsOf("aЖ中😀"), U"aЖ中😀");
    EXPECT_EQ(codePointsOf("a\xff"
                           "b\xe4\xbd"),
              U"a\uFFFDb\uFFFD");
    EXPECT_EQ(codePointsOf(""), U"");
}

TEST(Utf8, CodePointsWrittenBackAreTheSameBytes) {
    for (const char* text : {"", "a", "Ж", "中文", "😀", "aЖ中😀\x7f"}) {
        EXPECT_EQ(utf8Of(codePointsOf(text)), text) << text;
    }
    EXPECT_EQ(utf8Of(std::u32string{0xD800, U'a', 0x110000}), "\uFFFDa\uFFFD");
}

TEST(Utf8, EditDistanceCountsCodePointsNotBytes) {
    const struct {
        const char* a;
        const char* b;
        std::size_t want;
    } kCases[] = {
        {"", "", 0},
        {"", "你好", 2},
        {"你好", "", 2},
        {"在运行时", "在运行是", 1},         // one character replaced, three bytes each
        {"在运行时", "在运时", 1},           // one deleted
        {"kitten", "sitting", 3},            // the textbook case
        {"Привет", "Превед", 2},             // two-byte letters
        {"我想买一件衣服", "我想买衣服", 2}, // a word dropped from the middle
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(editDistance(codePointsOf(c.a), codePointsOf(c.b)), c.want);
        EXPECT_EQ(editDistance(codePointsOf(c.b), codePointsOf(c.a)), c.want);
    }
}

TEST(Ascii, LowersAndComparesOnlyAToZ) {
    EXPECT_EQ(asciiLower("Retry-After ПРИВЕТ 7"), "retry-after ПРИВЕТ 7");
    EXPECT_TRUE(equalIgnoringAsciiCase("retry-after", "Retry-After"));
    EXPECT_FALSE(equalIgnoringAsciiCase("Retry-After", "Retry-Afte"));
    // The last bytes, 9F and BF, differ by 0x20 just as ASCII cases do, which would fool a
    // comparison that merely masks that bit.
    EXPECT_FALSE(equalIgnoringAsciiCase("\xd0\x9f", "\xd0\xbf")); // П and п: not ASCII
}

} // namespace
} // namespace tavrin
