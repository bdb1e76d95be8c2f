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
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(toUtf16(c.utf8), c.utf16);
        EXPECT_EQ(utf16Length(c.utf8), c.utf16.size());
    }
    EXPECT_EQ(toUtf8(u"x\xD800y"), "x\uFFFDy");
    EXPECT_EQ(toUtf8(u"\xDC00"), "\uFFFD");
}

} // namespace
} // namespace tavrin::ime
