/*
 * Checks layout and measuring with the installed fonts. One group reads the measurer's results
 * back through Pango's own lines, runs and glyphs, and the PangoPanel tests drive a PanelView on
 * top of the same measurer. Many expected numbers come from the metrics of the DejaVu and Noto
 * faces, so another font set can change results with no change in the code. A layout returned by
 * the measurer lasts only until its next call, so the tests read what they need from one before
 * they measure again.
 */
#include "panel/pango_measurer.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include "panel/panel_view.h"

namespace tavrin::panel {
namespace {

constexpr TextStyle kText15{15};

// Lays the text out without a width limit and asks the first run for its font. A first line
// without runs gives an empty string, which matches no face expected here.
std::string fontOfFirstRun(const PangoMeasurer& m, const std::string& text) {
    PangoLayoutIter* iter = pango_layout_get_iter(m.layout(styled(text, kText15), -1, -1, false));
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
    std::string family;
    if (run != nullptr) {
        PangoFontDescription* font = pango_font_describe(run->item->analysis.font);
        // The family name belongs to the description, so it is copied into the string before the
        // description is freed.
        family = pango_font_description_get_family(font);
        pango_font_description_free(font);
    }
    pango_layout_iter_free(iter);
    return family;
}

TEST(PangoMeasurer, OnlyHanTextTakesTheSimplifiedFaceAndItsTallerLine) {
    const PangoMeasurer m;
    EXPECT_EQ(fontOfFirstRun(m, "你好"), "Noto Sans CJK SC");
    EXPECT_EQ(fontOfFirstRun(m, "Hello"), "DejaVu Sans");
    // Punctuation takes the face of the text it belongs to; a lone space or ellipsis is not Han.
    EXPECT_EQ(fontOfFirstRun(m, "“你好”"), "Noto Sans CJK SC");
    EXPECT_EQ(fontOfFirstRun(m, "…"), "DejaVu Sans");

    const double latin = m.lineSize(styled("Hello Привет", kText15)).height;
    const double han = m.lineSize(styled("你好", kText15)).height;
    RecordProperty("latinLineHeight15", std::to_string(latin));
    RecordProperty("hanLineHeight15", std::to_string(han));
    // The two heights are more than 4 points apart, so a tolerance of 0.5 still tells a line in
    // the wrong face from a right one.
    EXPECT_NEAR(latin, 17.46, 0.5);
    EXPECT_NEAR(han, 21.72, 0.5);
    // A line holding any Han character takes the Han height; blank and placeholder lines do not,
    // so a panel waiting for its text is as tall as one showing a Latin or Cyrillic text.
    EXPECT_DOUBLE_EQ(m.lineSize(styled("Hello 你好", kText15)).height, han);
    for (const char* blank : {" ", "…"}) {
        SCOPED_TRACE(blank);
        EXPECT_DOUBLE_EQ(m.lineSize(styled(blank, kText15)).height, latin);
    }
}

struct LastGlyph {
    std::string face;
    double inkBottom = 0; ///< below the baseline when positive
};

// The last glyph of the last line: the ellipsis when the text was cut.
LastGlyph lastGlyph(PangoLayout* layout) {
    // A Pango layout has at least one line even for an empty text, so the index of the last line
    // is never negative.
    PangoLayoutLine* line =
        pango_layout_get_line_readonly(layout, pango_layout_get_line_count(layout) - 1);
    LastGlyph out;
    // Runs are linked in visual order and each pass overwrites the result, so the rightmost run
    // remains. For the left-to-right texts used here that is the end of the text.
    for (GSList* r = line->runs; r != nullptr; r = r->next) {
        const auto* run = static_cast<const PangoLayoutRun*>(r->data);
        PangoFontDescription* font = pango_font_describe(run->item->analysis.font);
        out.face = pango_font_description_get_family(font);
        pango_font_description_free(font);
        const int n = run->glyphs->num_glyphs;
        PangoRectangle ink;
        // The range from n - 1 to n covers one glyph, so the rectangle is that glyph's ink and not
        // the whole run's.
        pango_glyph_string_extents_range(run->glyphs, n - 1, n, run->item->analysis.font, &ink,
                                         nullptr);
        // Pango's y grows downwards from the baseline, in units of 1/PANGO_SCALE. With a scale of
        // 1024, ink at y -6144 and 2048 high ends at -4096, which is 4 points above the baseline.
        out.inkBottom = static_cast<double>(ink.y + ink.height) / PANGO_SCALE;
    }
    return out;
}

// Each text is too long for a box of 120 by 40. Two Latin lines of about 17.46 fit in that height
// (34.92), but only one Han line of about 21.72 does, since two would take 43.44.
TEST(PangoMeasurer, TruncationEndsInTheEllipsisOfTheTextsOwnScript) {
    const PangoMeasurer m;

    const struct {
        std::string text;
        std::string face;
        bool centred; // the CJK ellipsis sits mid-line, the others on the baseline
    } kCases[] = {
        {"Hello there, how are you doing today? " + std::string(400, 'x'), "DejaVu Sans", false},
        {"Добрый день, когда вы отправите заказ? Спасибо! Ждём ответа.", "DejaVu Sans", false},
        {"今天的会议改到下午三点，请大家准时参加，谢谢。今天的会议改到下午三点。",
         "Noto Sans CJK SC", true},
        // Cut between paragraphs: the ellipsis is added to the last line that fits.
        {"Hello\nthere\nhow\nare\nyou\ntoday", "DejaVu Sans", false},
        {"你好\n世界\n今天\n明天\n后天\n昨天", "Noto Sans CJK SC", true},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        PangoLayout* layout = m.layout(styled(c.text, kText15), 120, 40, true);
        // A cut inside a paragraph is reported by Pango as ellipsized. A cut between paragraphs
        // shows only as an ellipsis at the end of the layout's own text, so either sign counts.
        const bool cut = pango_layout_is_ellipsized(layout) ||
                         std::string(pango_layout_get_text(layout)).ends_with("…");
        // Stops the test when nothing was cut: the last glyph would then be a letter or a full
        // stop, and its position would say nothing about the ellipsis.
        ASSERT_TRUE(cut);
        const LastGlyph ellipsis = lastGlyph(layout);
        EXPECT_EQ(ellipsis.face, c.face);
        if (c.centred) {
            // The two limits leave a gap between -2 and -1, so a glyph cannot pass as both centred
            // and sitting on the baseline.
            EXPECT_LT(ellipsis.inkBottom, -2);
        } else {
            EXPECT_GT(ellipsis.inkBottom, -1);
        }
    }
}

TEST(PangoMeasurer, WordsBrokenAcrossLinesGetNoHyphen) {
    const PangoMeasurer m;
    for (const std::string& word :
         {std::string(60, 'w'), std::string("Достопримечательностиии") + "Достопримечательности"}) {
        SCOPED_TRACE(word);
        PangoLayout* layout = m.layout(styled(word, kText15), 80, 1000, false);
        // A word left on one line was not broken, and its glyph count would prove nothing about
        // hyphens.
        ASSERT_GT(pango_layout_get_line_count(layout), 1);
        // One glyph per character in these scripts: an inserted hyphen is a glyph more.
        int glyphs = 0;
        for (GSList* l = pango_layout_get_lines_readonly(layout); l != nullptr; l = l->next) {
            for (GSList* r = static_cast<PangoLayoutLine*>(l->data)->runs; r != nullptr;
                 r = r->next) {
                glyphs += static_cast<const PangoLayoutRun*>(r->data)->glyphs->num_glyphs;
            }
        }
        // Characters are counted, not bytes: a Cyrillic letter takes two bytes in UTF-8, so the
        // byte length would be twice the number of glyphs.
        EXPECT_EQ(glyphs, g_utf8_strlen(word.c_str(), -1));
    }
}

// Text in any language the companion may list, and emoji, is drawn with real glyphs: a glyph Pango
// found in no font is drawn as a box.
TEST(PangoMeasurer, EveryScriptAndEmojiHasAFace) {
    const PangoMeasurer m;

    const struct {
        const char* text;
        const char* face; // the face it must come from, when it matters
    } kCases[] = {
        {"สวัสดีครับ", "Noto Sans Thai"},
        {"👋😀🎉", "Noto Color Emoji"},
        {"مرحبا بكم", nullptr},
        {"שלום", nullptr},
        {"नमस्ते", nullptr},
        {"Γειά σου", nullptr},
        {"안녕하세요", nullptr},
        {"こんにちは", nullptr},
        {"Xin chào, Việt Nam", nullptr},
        {"Привіт, як справи?", nullptr},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        PangoLayout* layout = m.layout(styled(c.text, kText15), -1, -1, false);
        EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout), 0);
        if (c.face != nullptr) {
            // This lays the text out again and ends the validity of `layout`, which is why the
            // unknown glyphs are counted first.
            EXPECT_EQ(fontOfFirstRun(m, c.text), c.face);
        }
    }
}

TEST(PangoMeasurer, MalformedUtf8IsShownAsReplacementCharacters) {
    const PangoMeasurer m;
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the c and d would become part of the escape. Each of the two invalid bytes must measure as
    // one replacement character.
    const Size bad = m.lineSize(styled("ab\xff\xfe"
                                       "cd",
                                       kText15));
    const Size replaced = m.lineSize(styled("ab\uFFFD\uFFFDcd", kText15));
    EXPECT_EQ(bad, replaced);
    // The length of 3 is passed because a string built from the bare literal would end at the NUL.
    // If the layout stopped there too, both widths would be equal.
    EXPECT_GT(m.lineSize(styled(std::string("a\0b", 3), kText15)).width,
              m.lineSize(styled("a", kText15)).width);
}

TEST(PangoMeasurer, TruncationKeepsWholeLinesAcrossParagraphs) {
    const PangoMeasurer m;
    const double line = m.lineSize(styled("你", kText15)).height;
    const StyledText text = styled("一\n二\n三\n四\n五\n六", kText15);
    // Three Han lines of about 21.72 take 65.16 and fit in 70; a fourth would bring them to 86.88.
    EXPECT_NEAR(m.boxSize(text, 300, 70, true).height, 3 * line, 0.01);
    PangoLayout* layout = m.layout(text, 300, 70, true);
    EXPECT_EQ(pango_layout_get_line_count(layout), 3);
    const std::string shown = pango_layout_get_text(layout);
    // The ellipsis follows the last kept paragraph directly, without a line break, so the count
    // stays at three lines.
    EXPECT_EQ(shown, "一\n二\n三…");

    // Without truncation the text keeps all its lines, the height stops at the limit.
    EXPECT_NEAR(m.boxSize(text, 300, 1000, false).height, 6 * line, 0.01);
    // Six lines need about 130, so the result is the limit itself and not a multiple of the line
    // height.
    EXPECT_EQ(m.boxSize(text, 300, 70, false).height, 70);
}

// The cases of the layout arithmetic again, measured with the real fonts.
class PangoPanel : public ::testing::Test {
protected:
    // Must stay declared before the view, which is constructed from it: members are initialised in
    // the order of declaration and destroyed in reverse.
    const PangoMeasurer measurer;
    PanelView view{measurer};

    // Unrounded height of a line without Han text, since a blank line takes the Latin height.
    double line15() const { return measurer.lineSize(styled(" ", kText15)).height; }
};

TEST_F(PangoPanel, EmptyModel) {
    const Size size = view.measure();
    RecordProperty("emptyModelSize",
                   std::to_string(size.width) + "x" + std::to_string(size.height));
    // The height is one line of about 17.46 rounded up to 18, plus 6 and 14.
    EXPECT_EQ(size, (Size{224, 38}));
}

TEST_F(PangoPanel, TheHeightHoldsWhenALatinOrCyrillicTranslationArrives) {
    for (const bool withCands : {false, true}) {
        SCOPED_TRACE(withCands);
        view.model = {.text = "", .pending = true};
        if (withCands) {
            view.model.cands = {"你好", "你", "拟"};
        }
        const double waiting = view.measure().height;
        // A row of candidates adds 30 to the 38 of the panel without one, even though the
        // candidates are Han text.
        EXPECT_EQ(waiting, withCands ? 68 : 38);
        for (const char* text : {"Hello", "Здравствуйте", "Hi!"}) {
            SCOPED_TRACE(text);
            view.model.text = text;
            view.model.pending = false;
            EXPECT_EQ(view.measure().height, waiting);
        }
    }
}

TEST_F(PangoPanel, CandidateRowWidths) {
    view.model.cands = {std::string(90, 'W'), "b"};
    ASSERT_EQ(view.candRuns().size(), 1u);
    // The first candidate fills the row: "b" gets no run, and the panel stops at its greatest
    // width of 620.
    EXPECT_GT(view.candRuns()[0].w, 570);
    EXPECT_EQ(view.measure().width, 620);

    view.model.cands = std::vector<std::string>(9, "你好");
    ASSERT_EQ(view.candRuns().size(), 9u);
    double runs = 0;
    for (const CandRun& run : view.candRuns()) {
        // Each run counts with a gap of 4 after it, the last one included.
        runs += run.w + 4;
    }
    const Size plain = view.measure();
    EXPECT_EQ(plain.width, std::ceil(runs + 20));
    // A line of about 17.46 rounds up to 18, and 18 + 6 = 24 exceeds the minimum of 22, so the
    // total is 30 + 24 + 14 = 68.
    EXPECT_EQ(plain.height, 30 + std::max(std::ceil(line15()) + 6, 22.0) + 14);
    view.model.page = "1/3";
    // The page label adds 36 before the rounding up, not after it.
    EXPECT_EQ(view.measure().width, std::ceil(runs + 20 + 36));
}

TEST_F(PangoPanel, CandidateNumbersSitOnTheirWordsBaseline) {
    view.model.cands = {"你好", "OK", "Привет"};
    for (const PlacedRun& run : view.typingLayout(view.measure().width).runs) {
        SCOPED_TRACE(plainText(run.run.word));
        EXPECT_EQ(run.wordAt.y, 9);
        // A run's y is the top of its line box, so adding the baseline offset gives the line it
        // sits on. The words all start at 9, so it is the number that has to move to meet them.
        EXPECT_NEAR(run.numberAt.y + measurer.lineBox(run.run.number).baseline,
                    run.wordAt.y + measurer.lineBox(run.run.word).baseline, 0.01);
    }
}

TEST_F(PangoPanel, LongTextIsCappedAt620By70) {
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        // Makes words of six letters and a space, so that lines can break between words.
        text += i % 7 == 6 ? " " : "x";
    }
    view.model.text = text;
    const Size size = view.measure();
    EXPECT_EQ(size.width, 620);
    // The text gets what is left of 620 after 20 for the sides and the width of the tags.
    const double h = view.textRect(620 - 20 - view.tagsWidth()).height;
    EXPECT_LE(h, 70);
    // At least three lines must remain. Four of about 17.46 come to 69.84, so close to the limit
    // of 70 that the exact count is left open.
    EXPECT_GE(h, 3 * 17);
    EXPECT_EQ(size.height, std::ceil(h) + 6 + 14);
    // The box drawn at that width shows the same lines, the last one cut with an ellipsis.
    const TypingLayout drawn = view.typingLayout(620);
    PangoLayout* layout =
        measurer.layout(drawn.text, drawn.textBox.width, drawn.textBox.height, true);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    EXPECT_NEAR(logical.height / double(PANGO_SCALE), h, 0.01);
    const bool ellipsized = pango_layout_is_ellipsized(layout) ||
                            std::string(pango_layout_get_text(layout)).ends_with("…");
    EXPECT_TRUE(ellipsized);
}

TEST_F(PangoPanel, ToneAndLanguagesMoveTheText) {
    view.model.text = "Привет";
    const double plain = view.typingLayout(400).textBox.x;
    view.model.tone = "正式";
    const double toneWidth = measurer.lineSize(styled("正式", {11})).width;
    // The tone is measured at 11 points, not 15, and is followed by a gap of 6.
    EXPECT_DOUBLE_EQ(view.typingLayout(400).textBox.x - plain, toneWidth + 6);
    EXPECT_DOUBLE_EQ(view.tagsWidth(), 84 + toneWidth + 6);

    view.model.tone = "";
    view.model.langs.push_back({"de", "De"});
    view.model.langs.push_back({"fr", "Fr"});
    // The tags are added to those already in the list, so 52 is what the two new ones take
    // together.
    EXPECT_EQ(view.typingLayout(400).textBox.x - plain, 52);
}

TEST_F(PangoPanel, VerticalModel) {
    view.model = {.cands = {"您好，我们会在48小时内发货。", "Здравствуйте!", "OK"},
                  .text = "请先打开“Ostrel”软件",
                  .vertical = true,
                  .header = "客户：什么时候发货？"};
    const std::vector<StyledText> rows = view.vRows();
    // One row for the header, one for the text and one for each of the three candidates.
    ASSERT_EQ(rows.size(), 5u);
    double height = 14;
    for (const StyledText& row : rows) {
        // Each row is rounded up by itself: two rows of 17.46 count as 36, while rounding their
        // sum would give 35. The width of 500 is the panel's 520 less 20.
        height += std::ceil(measurer.boxSize(row, 500, 400, false).height) + 6;
    }
    EXPECT_EQ(view.measure(), (Size{520, std::ceil(height)}));
}

TEST_F(PangoPanel, PredictionsHaveNoHighlight) {
    // Index 1 names an existing candidate, so a missing highlight can only be due to `predict`.
    view.model = {.cands = {"吗", "的", "了"}, .highlight = 1, .predict = true};
    for (const PlacedRun& run : view.typingLayout(view.measure().width).runs) {
        EXPECT_FALSE(run.highlight.has_value());
    }
}

} // namespace
} // namespace tavrin::panel
