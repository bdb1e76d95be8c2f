/*
 * Pins down which dictionary lines are accepted and how they are cut up. The cases go from the
 * frequency field alone, through whole lines and their syllables, to the splitting of a text into
 * lines.
 */
#include "engine/dictionary_file.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavrin::engine {
namespace {

// The refused fields include ones a lenient number parser would let through, such as surrounding
// blanks, a trailing CR, hexadecimal, and the words for infinity and not-a-number.
TEST(DictionaryFile, FrequencyIsAPlainDecimalNumber) {
    const struct {
        std::string field;
        std::optional<double> want;
    } kCases[] = {
        {"5000", 5000},         {"+12", 12},           {"-3.5", -3.5},
        {"2.99", 2.99},         {".5", 0.5},           {"5.", 5},
        {"1e3", 1000},          {"1.5E-2", 0.015},     {"0", 0},
        {"", std::nullopt},     {" 12", std::nullopt}, {"12 ", std::nullopt},
        {"12\r", std::nullopt}, {"1,5", std::nullopt}, {"0x10", std::nullopt},
        {"inf", std::nullopt},  {"nan", std::nullopt}, {"1e", std::nullopt},
        {"-", std::nullopt},    {".", std::nullopt},   {"++1", std::nullopt},
        {"1e+", std::nullopt},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(parseFrequency(c.field), c.want);
    }
}

TEST(DictionaryFile, OutOfRangeFrequenciesSaturate) {
    EXPECT_EQ(parseFrequency("1e999"), HUGE_VAL);
    EXPECT_EQ(parseFrequency("-1e999"), -HUGE_VAL);
    // No exponent here: 400 nines have a decimal magnitude of 399, so the digits alone must lead
    // to infinity.
    EXPECT_EQ(parseFrequency(std::string(400, '9')), HUGE_VAL);
    EXPECT_EQ(parseFrequency("1e-999"), 0.0);
    // The first nonzero digit follows 400 zeros, a magnitude of -401, so the result is zero and
    // not infinity.
    EXPECT_EQ(parseFrequency("0." + std::string(400, '0') + "1"), 0.0);
}

TEST(DictionaryFile, LinesHaveExactlyThreeFieldsAndSomeSyllable) {
    DictionaryLine line;
    // The doubled space and the one before the tab must not produce empty syllables.
    ASSERT_TRUE(parseDictionaryLine("ni  hao \t你好\t12", line));
    EXPECT_EQ(line.syllables, (std::vector<std::string_view>{"ni", "hao"}));
    EXPECT_EQ(line.word, "你好");
    EXPECT_EQ(line.freq, 12);

    ASSERT_TRUE(parseDictionaryLine("a\t\t1", line)); // an empty word is still a word
    EXPECT_EQ(line.word, "");

    // In order: a third tab, a single tab, a blank before the number, only spaces as syllables, no
    // syllables, no number, and an empty field too many.
    for (const std::string bad : {"ni\t你\t1\textra", "ni\t你", "ni\t你\t 1", "   \t你\t1",
                                  "\t你\t1", "ni\t你\tx", "ni\t\t\t1"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseDictionaryLine(bad, line));
    }
}

TEST(DictionaryFile, ASpaceCarryingAMarkIsNoSeparator) {
    DictionaryLine line;
    // The bytes CC 81 are a combining acute accent. It joins the space before it, so only the
    // later plain space separates.
    ASSERT_TRUE(parseDictionaryLine("ni \xCC\x81hao xi\t字\t1", line));
    EXPECT_EQ(line.syllables, (std::vector<std::string_view>{"ni \xCC\x81hao", "xi"}));
}

TEST(DictionaryFile, LinesEndAtLfButNotAtCrLf) {
    const auto lines = [](std::string_view text) {
        std::vector<std::string> out;
        forEachLine(text, [&](std::string_view l) { out.emplace_back(l); });
        return out;
    };
    EXPECT_EQ(lines("a\n\nb\n"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(lines("a\nb"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(lines("a\r\nb\r\n"), (std::vector<std::string>{"a\r\nb\r\n"}));
    // The second LF follows another LF and not a CR, so it ends the line, and the CR LF before it
    // stays in the text.
    EXPECT_EQ(lines("a\r\n\nb"), (std::vector<std::string>{"a\r\n", "b"}));
    EXPECT_EQ(lines(""), (std::vector<std::string>{}));
}

} // namespace
} // namespace tavrin::engine
