#include "scriptfilter/line_filter.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace tavrin::scriptfilter {
namespace {

using namespace std::string_literals;

// Replaces a few characters; refuses any text holding "✗".
class FakeConverter final : public ScriptConverter {
public:
    bool convert(std::string_view text, std::string& out) override {
        if (text.find("✗") != std::string_view::npos) {
            return false;
        }
        while (!text.empty()) {
            bool replaced = false;
            for (const auto& [from, to] : kMap) {
                if (text.starts_with(from)) {
                    out += to;
                    text.remove_prefix(from.size());
                    replaced = true;
                    break;
                }
            }
            if (!replaced) {
                out += text.front();
                text.remove_prefix(1);
            }
        }
        return true;
    }

private:
    const std::map<std::string, std::string> kMap = {{"漢", "汉"}, {"語", "语"}};
};

std::string filterWhole(std::string_view input) {
    FakeConverter converter;
    LineFilter filter(converter);
    std::string out;
    filter.feed(input, out);
    filter.finish(out);
    return out;
}

TEST(LineFilter, AnswersEveryLineHoweverTheInputIsCut) {
    const struct {
        std::string input;
        std::string want;
    } kCases[] = {
        {"", ""},
        {"\n", "\n"},
        {"\n\r\n\n", "\n\n\n"},
        {"漢語\n", "汉语\n"},
        {"ok 漢\r\n語", "ok 汉\n语\n"},           // CR LF; a last line without terminator
        {"a\rb\n\r", "a\rb\n\r\n"},               // a lone CR belongs to the line
        {"漢\r\r\n", "汉\r\n"},                   // only the CR before the LF ends the line
        {"漢\0語\n"s, "汉\0语\n"s},               // NUL bytes are kept
        {"漢\xFF語\n", "漢\xFF語\n"},             // not UTF-8: echoed, nothing converted
        {"漢\xE6\xBC\r\n", "漢\xE6\xBC\n"},       // truncated sequence before CR LF
        {"\xED\xA0\x80漢\n", "\xED\xA0\x80漢\n"}, // an encoded surrogate
        {"✗漢\n漢\n", "✗漢\n汉\n"},               // the converter refused the first line
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.input));
        EXPECT_EQ(filterWhole(c.input), c.want);

        // Reads end anywhere, even inside a character or between CR and LF.
        for (std::size_t cut = 1; cut < c.input.size(); ++cut) {
            FakeConverter converter;
            LineFilter filter(converter);
            std::string out;
            filter.feed(std::string_view(c.input).substr(0, cut), out);
            filter.feed(std::string_view(c.input).substr(cut), out);
            filter.finish(out);
            EXPECT_EQ(out, c.want) << "cut at " << cut;
        }
        FakeConverter converter;
        LineFilter filter(converter);
        std::string out;
        for (const char byte : c.input) {
            filter.feed(std::string_view(&byte, 1), out);
        }
        filter.finish(out);
        EXPECT_EQ(out, c.want) << "byte by byte";
    }
}

TEST(LineFilter, AnswersALineAsSoonAsItsTerminatorArrives) {
    FakeConverter converter;
    LineFilter filter(converter);
    std::string out;
    filter.feed("漢", out);
    EXPECT_EQ(out, "");
    filter.feed("\r", out);
    EXPECT_EQ(out, "");
    filter.feed("\n語", out);
    EXPECT_EQ(out, "汉\n");
    filter.finish(out);
    EXPECT_EQ(out, "汉\n语\n");
    filter.finish(out);
    EXPECT_EQ(out, "汉\n语\n");
}

} // namespace
} // namespace tavrin::scriptfilter
