/*
 * Compares the splitting with literal expectations, turning offsets into substrings so that a
 * failure shows text rather than numbers. Well-formed text is checked piece by piece, malformed
 * bytes only through the properties of their offsets.
 */
#include "common/graphemes.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavrin {
namespace {

// Cuts between neighbouring offsets: {0, 3, 4} gives bytes 0 to 2, then byte 3. The empty text has
// a single offset and so gives no pieces.
std::vector<std::string> pieces(std::string_view text) {
    const auto bounds = graphemeBounds(text);
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        out.emplace_back(text.substr(bounds[i], bounds[i + 1] - bounds[i]));
    }
    return out;
}

struct GraphemeCase {
    std::string text;
    std::vector<std::string> want;
};

TEST(Graphemes, SplitsIntoUserPerceivedCharacters) {
    // A literal is broken in two where a hex digit follows an escape: in "\x81a" the letter would
    // be read as part of the escape.
    const GraphemeCase kCases[] = {
        {"", {}},
        {"ni'hao", {"n", "i", "'", "h", "a", "o"}},
        {"你好，世界", {"你", "好", "，", "世", "界"}},
        {"e\xCC\x81"
         "a\xCC\x88o",
         {"e\xCC\x81", "a\xCC\x88", "o"}}, // combining marks
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBDx",
         {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "x"}},                                // skin tone
        {"\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA", {"\xF0\x9F\x87\xB7\xF0\x9F\x87\xBA"}}, // flag
        {"a\r\nb", {"a", "\r\n", "b"}},                                             // CR LF is one
        {"a\n\r", {"a", "\n", "\r"}},
        {" \xCC\x81x", {" \xCC\x81", "x"}}, // a space can carry a mark
        {"\xD0\x99\xCC\x81\xD1\x91", {"\xD0\x99\xCC\x81", "\xD1\x91"}},
        {"\xE1\x84\x80\xE1\x85\xA1", {"\xE1\x84\x80\xE1\x85\xA1"}}, // Hangul L+V
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pieces(c.text), c.want);
        EXPECT_EQ(graphemeCount(c.text), c.want.size());
    }
}

TEST(Graphemes, InvalidBytesAreCoveredNotLost) {
    const std::string text = "a\xFF\xC3z\x80";
    const auto bounds = graphemeBounds(text);
    // Stops the test on failure, since front() and back() need an element.
    ASSERT_GE(bounds.size(), 2u);
    EXPECT_EQ(bounds.front(), 0u);
    EXPECT_EQ(bounds.back(), text.size());
    for (std::size_t i = 1; i < bounds.size(); ++i) {
        // Strictly rising offsets rule out empty characters. How many pieces the stray bytes make
        // is left open.
        EXPECT_LT(bounds[i - 1], bounds[i]);
    }
}

TEST(Graphemes, PrefixCountsCharacters) {
    EXPECT_EQ(graphemePrefix("中国人民", 2), "中国");
    // The count is in characters, not bytes: this first one takes three bytes.
    EXPECT_EQ(graphemePrefix("e\xCC\x81x", 1), "e\xCC\x81");
    EXPECT_EQ(graphemePrefix("ab", 5), "ab");
    EXPECT_EQ(graphemePrefix("ab", 0), "");
}

} // namespace
} // namespace tavrin
