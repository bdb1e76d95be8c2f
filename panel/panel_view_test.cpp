#include "panel/panel_view.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "panel/palette.h"
#include "panel/testing/fixed_advance_measurer.h"
#include "panel/testing/recording_painter.h"

namespace tavrin::panel {
namespace {

using testing::FixedAdvanceMeasurer;
using testing::PaintOp;
using testing::RecordingPainter;

// With the fixed measurer a character is half its font size wide and a line 1.2 × the font size
// high: a 16-point candidate character is 8 wide, a 12-point number 6, a 15-point line 18 high.

std::vector<std::string> repeat(const std::string& word, int n) {
    // n must not be negative: the cast would turn it into a huge count and the vector would throw.
    return std::vector<std::string>(static_cast<std::size_t>(n), word);
}

// The usual three tags, then the extra codes drawn as themselves.
std::vector<LangTag> langsPlus(const std::vector<std::string>& codes) {
    std::vector<LangTag> langs = defaultLangTags();
    for (const std::string& code : codes) {
        langs.push_back({code, code});
    }
    return langs;
}

TEST(PanelModel, DefaultsAndMemberwiseInitialisation) {
    const PanelModel d;
    EXPECT_TRUE(d.cands.empty());
    EXPECT_EQ(d.highlight, 0);
    EXPECT_EQ(d.page, "");
    EXPECT_FALSE(d.predict);
    EXPECT_EQ(d.target, "ru");
    EXPECT_EQ(d.text, "");
    EXPECT_FALSE(d.pending);
    EXPECT_FALSE(d.isError);
    EXPECT_EQ(d.tone, "");
    EXPECT_FALSE(d.vertical);
    EXPECT_EQ(d.header, "");
    EXPECT_EQ(d.langs, (std::vector<LangTag>{{"ru", "Ру"}, {"en", "En"}, {"zh", "中"}}));

    // The values are given by position, so this line also fixes the order of the fields: one
    // inserted before header would shift those after it. The language row is left out and must
    // keep its default, which is checked below.
    const PanelModel m{{"你好"}, 1, "1/2", true, "en", "hi", true, true, "正式", true, "h"};
    EXPECT_EQ(m.cands, std::vector<std::string>{"你好"});
    EXPECT_EQ(m.highlight, 1);
    EXPECT_EQ(m.page, "1/2");
    EXPECT_TRUE(m.predict);
    EXPECT_EQ(m.target, "en");
    EXPECT_EQ(m.text, "hi");
    EXPECT_TRUE(m.pending);
    EXPECT_TRUE(m.isError);
    EXPECT_EQ(m.tone, "正式");
    EXPECT_TRUE(m.vertical);
    EXPECT_EQ(m.header, "h");
    EXPECT_EQ(m.langs, d.langs);
    EXPECT_NE(m, d);
}

// One row of the table for measure(): a model, the language row to use with it and the panel size
// expected.
struct SizeCase {
    std::string name;
    PanelModel model;
    // Overwrites model.langs before measuring, so a row set inside the model itself has no effect.
    std::vector<LangTag> langs;
    Size want;
};

TEST(PanelView, MeasuresTheTypingAndVerticalLayouts) {
    const std::vector<LangTag> three = defaultLangTags();
    std::vector<LangTag> twenty;
    for (int i = 0; i < 20; ++i) {
        twenty.push_back({"xx", "xx"});
    }
    const SizeCase kCases[] = {
        // 84 for the tags + 20 + the minimum text share of 120; 18 + 6 + 14 high.
        {"empty", {}, three, {224, 38}},
        {"no languages: the 200-point minimum", {}, {}, {200, 38}},
        // t = 30 × 7.5 + 4 = 229 ≥ 120: the text gets its own width.
        {"text wider than the minimum share", {.text = std::string(30, 'x')}, three, {333, 38}},
        // The first run is kept however wide (6 + 4 + 640 + 12); the panel stops at 620.
        {"one over-wide candidate", {.cands = {std::string(80, 'a'), "b"}}, three, {620, 68}},
        // Nine runs of 6 + 4 + 16 + 12 = 38, each advancing 42: 378 + 10 + 10.
        {"nine short candidates", {.cands = repeat("你好", 9)}, three, {398, 68}},
        {"nine short candidates and a page",
         {.cands = repeat("你好", 9), .page = "1/3"},
         three,
         {434, 68}},
        // Text share capped by 600 − 84; 516 points hold 68 characters, 70 points 3 lines.
        {"1000-character text", {.text = std::string(1000, 'x')}, three, {620, 74}},
        // The tone adds its width (2 × 5.5) + 6 to the tags.
        {"tone", {.tone = "正式"}, three, {241, 38}},
        {"five languages", {}, langsPlus({"de", "fr"}), {276, 38}},
        // Of 20 tags the first 8 are drawn: 8 × 26 + 6 + 20 + the minimum share of 120.
        {"more tags than the row holds", {}, twenty, {354, 38}},
        // 14 + (16 + 6) header + 3 × (18 + 6) + (15 + 6) status.
        {"vertical",
         {.cands = {"a", "b", "c"}, .text = "status", .vertical = true, .header = "Header"},
         three,
         {520, 129}},
        {"vertical and empty", {.vertical = true}, three, {520, 14}},
    };
    const FixedAdvanceMeasurer measurer;
    for (const SizeCase& c : kCases) {
        SCOPED_TRACE(c.name);
        PanelView view(measurer);
        view.model = c.model;
        view.model.langs = c.langs;
        EXPECT_EQ(view.measure(), c.want);
    }
}

TEST(PanelView, CandidateRunsStopAt580AndAdvanceByWidthPlus4) {
    const FixedAdvanceMeasurer measurer;
    PanelView view(measurer);
    // Each run is 6 + 4 + 10 × 8 + 12 = 102 wide; the sixth would end at 540 + 102 > 580.
    view.model.cands = repeat("abcdefghij", 9);
    // The fifth run starts at 10 + 4 × 106 = 434 and ends at 536, still inside the limit, so five
    // of the nine candidates are laid out and the rest are dropped.
    const TypingLayout layout = view.typingLayout(view.measure().width);
    ASSERT_EQ(layout.runs.size(), 5u);
    double x = 10;
    for (const PlacedRun& run : layout.runs) {
        EXPECT_EQ(run.x, x);
        EXPECT_EQ(run.run.w, 102);
        EXPECT_EQ(run.numberAt, (Point{x, 12}));
        EXPECT_EQ(run.wordAt, (Point{x + 6 + 4, 9}));
        x += 102 + 4;
    }
    // The last run's trailing gap of 4 counts too: 530 + 20 = 550, not 546.
    EXPECT_EQ(view.measure().width, 5 * 106 + 20);

    // Only the first candidate is always kept.
    view.model.cands = {std::string(80, 'a'), "b"};
    ASSERT_EQ(view.candRuns().size(), 1u);
    // A run reports its full width even where the panel cannot hold it: 662 here, while measure()
    // stops at 620 for the same candidates.
    EXPECT_EQ(view.candRuns()[0].w, 662);
}

TEST(PanelView, HighlightOnlyOnTheChosenRunAndNeverForPredictions) {
    const FixedAdvanceMeasurer measurer;
    PanelView view(measurer);
    view.model.cands = {"一", "二", "三", "四", "五"};
    view.model.highlight = 2;
    TypingLayout layout = view.typingLayout(view.measure().width);
    ASSERT_EQ(layout.runs.size(), 5u);
    for (std::size_t i = 0; i < layout.runs.size(); ++i) {
        SCOPED_TRACE(i);
        const PlacedRun& run = layout.runs[i];
        // The highlight index counts from 0, so 2 is the candidate numbered 3.
        const bool on = i == 2;
        EXPECT_EQ(run.run.highlighted, on);
        EXPECT_EQ(run.highlight.has_value(), on);
        EXPECT_EQ(run.run.number[0].style.color,
                  on ? palette::kHighlightedNumber : palette::kTertiaryLabel);
        EXPECT_EQ(run.run.word[0].style.color, on ? palette::kWhite : palette::kLabel);
        EXPECT_EQ(run.run.number[0].style.size, 12);
        EXPECT_EQ(run.run.word[0].style.size, 16);
    }
    // A reference into layout.runs: it must not be used once layout is assigned again below.
    const PlacedRun& third = layout.runs[2];
    // The highlight reaches 5 points beyond the content on both sides. For a one-character word
    // the content is 6 + 4 + 8 = 18, the run 30 and the highlight 28, which is the run's width
    // less 2.
    EXPECT_EQ(*third.highlight, (Rect{third.x - 5, 7, third.run.w - 2, 26}));

    // The index stays at 2, so this shows that a prediction overrides a valid highlight and does
    // not depend on the index being cleared.
    view.model.predict = true;
    layout = view.typingLayout(view.measure().width);
    for (const PlacedRun& run : layout.runs) {
        EXPECT_FALSE(run.highlight.has_value());
        EXPECT_EQ(run.run.word[0].style.color, palette::kSecondaryLabel);
    }

    view.model.predict = false;
    // One before the first and one past the last of five candidates: an index out of range
    // highlights nothing and is not moved to the nearest candidate.
    for (const int outside : {-1, 5}) {
        view.model.highlight = outside;
        for (const CandRun& run : view.candRuns()) {
            EXPECT_FALSE(run.highlighted) << outside;
        }
    }
}

TEST(PanelView, InfoRowGeometry) {
    const FixedAdvanceMeasurer measurer;
    PanelView view(measurer);

    // No candidates: no page, no separator, tags 10 points from the top.
    view.model.page = "1/2";
    // 224 is what measure() gives for an empty model, so the text box below comes out at exactly
    // its minimum share of 120.
    TypingLayout layout = view.typingLayout(224);
    EXPECT_FALSE(layout.separator.has_value());
    EXPECT_FALSE(layout.pageAt.has_value());
    EXPECT_EQ(layout.infoTop, 7);
    ASSERT_EQ(layout.tags.size(), 3u);
    const char* const kTags[] = {"Ру", "En", "中"};
    for (std::size_t k = 0; k < 3; ++k) {
        const PlacedTag& tag = layout.tags[k];
        // A tag is 22 wide whether its label has one character or two, so "中" does not narrow the
        // row.
        EXPECT_EQ(tag.rect, (Rect{10 + 26.0 * static_cast<double>(k), 10, 22, 17}));
        EXPECT_EQ(plainText(tag.label), kTags[k]);
        EXPECT_EQ(tag.current, k == 0);
        EXPECT_EQ(tag.label[0].style.weight, FontWeight::Semibold);
        EXPECT_EQ(tag.label[0].style.color, k == 0 ? palette::kWhite : palette::kTertiaryLabel);
        // Centred: "Ру" and "En" are 2 characters of 5.5, "中" one.
        EXPECT_EQ(tag.labelAt, (Point{tag.rect.midX() - (k == 2 ? 2.75 : 5.5), 11}));
    }
    // The text starts where the tags end, 10 + 84 = 94, and stops 10 short of the right edge. The
    // box is 2 higher than its 18-point line.
    EXPECT_EQ(layout.textBox, (Rect{94, 8, 224 - 94 - 10, 20}));
    EXPECT_EQ(plainText(layout.text), "…");

    // With candidates: page indicator, separator, info row below it.
    view.model.cands = {"你"};
    layout = view.typingLayout(300);
    EXPECT_EQ(*layout.pageAt, (Point{260, 14}));
    EXPECT_EQ(*layout.separator, (Rect{10, 35, 280, 1}));
    // The candidate row and the separator move the info row down by 30, from 7 to 37, and the tags
    // and the text keep their offsets of 3 and 1 from it.
    EXPECT_EQ(layout.infoTop, 37);
    EXPECT_EQ(layout.tags[0].rect.y, 40);
    EXPECT_EQ(layout.textBox.y, 38);

    // The tone sits after the tags and pushes the text by its width + 6.
    view.model.tone = "正式";
    layout = view.typingLayout(300);
    EXPECT_EQ(*layout.toneAt, (Point{10 + 78 + 2, 41}));
    EXPECT_EQ(layout.textBox.x, 94 + 11 + 6);
    // tagsWidth() includes the tone and the gap after it, so the text starts at 10 + tagsWidth():
    // 10 + 101 = 111.
    EXPECT_EQ(view.tagsWidth(), 84 + 11 + 6);
}

TEST(PanelView, ACompositionLinePushesThePanelDown) {
    const FixedAdvanceMeasurer measurer;
    PanelView view(measurer);
    view.model = {.cands = {"你好", "你"}, .page = "1/3", .text = "Hello"};
    const Size plain = view.measure();
    // Taken before the composition is set, as the baseline that the shifted positions are compared
    // with.
    const TypingLayout below = view.typingLayout(plain.width);
    EXPECT_FALSE(below.compositionBox.has_value());

    view.model.composition = "ni'hao";
    const Size size = view.measure();
    // The width stays the same because the composition needs 6 × 7.5 + 23 = 68 points, less than
    // the panel already has.
    EXPECT_EQ(size, (Size{plain.width, plain.height + 24}));
    const TypingLayout layout = view.typingLayout(size.width);
    ASSERT_TRUE(layout.compositionBox.has_value());
    // Of the 23 points taken off, 20 are the side margins and 3 leave room for the caret, which
    // stands 1 point after the text and is 1 wide.
    EXPECT_EQ(*layout.compositionBox, (Rect{10, 7, size.width - 23, 22}));
    EXPECT_EQ(plainText(layout.composition), "ni'hao");
    // The caret just after the text: 6 characters of 7.5.
    EXPECT_EQ(*layout.compositionCaret, (Rect{10 + 45 + 1, 9, 1, 18}));
    // Everything else, 24 lower.
    EXPECT_EQ(layout.runs[0].numberAt.y, below.runs[0].numberAt.y + 24);
    EXPECT_EQ(layout.runs[1].wordAt.y, below.runs[1].wordAt.y + 24);
    EXPECT_EQ(layout.runs[0].highlight->y, 31);
    EXPECT_EQ(layout.pageAt->y, below.pageAt->y + 24);
    EXPECT_EQ(layout.separator->y, 59);
    EXPECT_EQ(layout.infoTop, 61);
    EXPECT_EQ(layout.textBox.y, below.textBox.y + 24);

    // Without candidates the tags follow the line directly; a long composition widens the panel.
    view.model = {.composition = std::string(40, 'x')};
    // 7 + 24, with no separator or candidate row between. The 40 characters need 300 + 23 = 323
    // points, more than the 224 of the empty panel.
    EXPECT_EQ(view.typingLayout(view.measure().width).infoTop, 31);
    EXPECT_EQ(view.measure(), (Size{40 * 7.5 + 23, 38 + 24}));

    RecordingPainter painter;
    view.draw(painter, view.measure());
    EXPECT_EQ(painter.ops[0].kind, PaintOp::TextIn);
    EXPECT_EQ(painter.texts()[0], std::string(40, 'x'));
    // The caret is painted straight after the composition text, before any tag. With 300 points of
    // text it covers 311 to 312, inside the right margin that starts at 313.
    EXPECT_EQ(
        painter.ops[1],
        (PaintOp{PaintOp::FillRect, Rect{10 + 300 + 1, 9, 1, 18}, 0, palette::kLabel, {}, false}));

    // The reply list has no composition line.
    view.model = {.cands = {"a"}, .vertical = true, .composition = "ni"};
    // One reply of 18 + 6 between the margins of 14 makes 38; a composition line would have made
    // it 62.
    EXPECT_EQ(view.measure().height, 14 + 18 + 6);
}

TEST(PanelView, FiveLanguagesMoveTheTextBy52) {
    const FixedAdvanceMeasurer measurer;
    PanelView view(measurer);
    view.model.text = "Привет";
    const double three = view.typingLayout(400).textBox.x;
    view.model.langs = langsPlus({"de", "fr"});
    // Two more tags of 26 each. The panel width is the same in both layouts, so the shift comes
    // from the tags alone.
    EXPECT_EQ(view.typingLayout(400).textBox.x - three, 52);
    EXPECT_EQ(view.tagsWidth(), 136);
}

TEST(PanelView, DrawsTheLanguageRowItIsGiven) {
    const FixedAdvanceMeasurer measurer;
    PanelView view(measurer);
    view.model.langs = {{"ru", "Ру"}, {"de", "de"}};
    // The current tag is found by its code, not its place: the default target would have lit the
    // first tag.
    view.model.target = "de";
    TypingLayout layout = view.typingLayout(224);
    ASSERT_EQ(layout.tags.size(), 2u);
    EXPECT_EQ(plainText(layout.tags[0].label), "Ру");
    EXPECT_EQ(plainText(layout.tags[1].label), "de");
    EXPECT_FALSE(layout.tags[0].current);
    EXPECT_TRUE(layout.tags[1].current);

    view.model.target = "en"; // not in the row: no tag is highlighted
    layout = view.typingLayout(224);
    EXPECT_FALSE(layout.tags[0].current);
    EXPECT_FALSE(layout.tags[1].current);
}

TEST(PanelView, TwoDozenLanguagesLeaveTheTextInsideThePanel) {
    const FixedAdvanceMeasurer measurer;
    PanelView view(measurer);
    std::vector<std::string> codes;
    for (char c = 'a'; c < 'a' + 21; ++c) {
        codes.push_back(std::string("x") + c);
    }
    view.model.langs = langsPlus(codes); // 24 tags
    view.model.text = "Привет";
    for (const std::string target : {"ru", "xu"}) {
        SCOPED_TRACE(target);
        view.model.target = target;
        const Size size = view.measure();
        const TypingLayout layout = view.typingLayout(size.width);
        ASSERT_EQ(layout.tags.size(), kMaxLangTags);
        EXPECT_EQ(std::count_if(layout.tags.begin(), layout.tags.end(),
                                [](const PlacedTag& tag) { return tag.current; }),
                  1);
        EXPECT_GE(layout.textBox.width, 120);
        EXPECT_LE(layout.textBox.x + layout.textBox.width, size.width);
    }
    // A target the row lacks takes the last place.
    EXPECT_EQ(view.typingLayout(600).tags.back().code, "xu");
}

TEST(PanelView, TextColourAndStandIn) {
    const FixedAdvanceMeasurer measurer;
    PanelView view(measurer);

    // An error's red wins over the dimming of a pending text, as the last case sets both. Pending
    // dims the text already there as well as the ellipsis that stands in for an empty one.
    const struct {
        PanelModel model;
        std::string drawn;
        Color color;
    } kCases[] = {
        {{}, "…", palette::kLabel},
        {{.pending = true}, "…", palette::kSecondaryLabel},
        {{.text = "Привет", .pending = true}, "Привет", palette::kSecondaryLabel},
        {{.text = "请先打开“Ostrel”软件", .pending = true, .isError = true},
         "请先打开“Ostrel”软件",
         palette::kRed},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.drawn);
        view.model = c.model;
        const TypingLayout layout = view.typingLayout(view.measure().width);
        EXPECT_EQ(plainText(layout.text), c.drawn);
        EXPECT_EQ(layout.text[0].style.color, c.color);
        EXPECT_EQ(layout.text[0].style.size, 15);
    }
}

TEST(PanelView, TextBoxIsCappedAt70) {
    const FixedAdvanceMeasurer measurer;
    PanelView view(measurer);
    EXPECT_EQ(view.textRect(120), (Rect{0, 0, 7.5, 18})); // an empty text is one line high
    view.model.text = std::string(1000, 'x');
    // 70 / 18 leaves room for 3 lines and a part of a fourth; the height is cut to whole lines, so
    // 54 and not 70.
    EXPECT_EQ(view.textRect(516).height, 54); // 3 whole lines of 18
    EXPECT_EQ(view.textRect(-50).height, 54); // no room: laid out at zero width, still capped
    // Line breaks in the text count like wrapped lines: five short lines would need 90 points and
    // are cut to three as well.
    view.model.text = "a\nb\nc\nd\ne";
    EXPECT_EQ(view.textRect(516).height, 54);
}

TEST(PanelView, VerticalRowsAndTheirHighlight) {
    const FixedAdvanceMeasurer measurer;
    PanelView view(measurer);
    view.model = {.cands = {"Reply one", "Reply two", "Reply three"},
                  .text = "Sending…",
                  .vertical = true,
                  .header = "Customer: hello"};
    // The rows come in drawing order: header, replies, status. An empty header or status gives no
    // row, so a reply's row index depends on whether there is a header.
    const std::vector<StyledText> rows = view.vRows();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0],
              styled("Customer: hello", {13, FontWeight::Regular, palette::kSecondaryLabel}));
    // The space after the number is part of its text, two blanks in the number's style, and not a
    // gap added by the layout.
    EXPECT_EQ(rows[1], (StyledText{{"1  ", {12, FontWeight::Regular, palette::kTertiaryLabel}},
                                   {"Reply one", {15, FontWeight::Regular, palette::kLabel}}}));
    EXPECT_EQ(rows[4], styled("Sending…", {12, FontWeight::Regular, palette::kTertiaryLabel}));
    EXPECT_EQ(view.measure().width, 520);

    const VerticalLayout layout = view.verticalLayout(520);
    ASSERT_EQ(layout.rows.size(), 5u);
    // Header 16 high, candidate rows 18, status 15; each next row 6 below.
    const double tops[] = {7, 29, 53, 77, 101};
    // Line heights are rounded up to whole points: 13 × 1.2 = 15.6 gives 16 for the header and 12
    // × 1.2 = 14.4 gives 15 for the status.
    const double heights[] = {16, 18, 18, 18, 15};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(layout.rows[i].box, (Rect{10, tops[i], 500, heights[i] + 2}));
        EXPECT_EQ(layout.rows[i].isCandidate, i >= 1 && i <= 3);
        // highlight 0 is the first reply, row 1, not the header.
        EXPECT_EQ(layout.rows[i].highlight.has_value(), i == 1);
    }
    // The highlight extends the text line by 5 points left and right and by 2 above and below: 29
    // − 2 = 27 and 18 + 4 = 22.
    EXPECT_EQ(*layout.rows[1].highlight, (Rect{5, 27, 510, 22}));

    // A header shifts the replies by one row, so highlight 2 lands on row 3. The last two cases
    // guard the ends: with the same shift, 3 would light the status row and −1 the header, and
    // neither may be highlighted.
    const struct {
        int highlight;
        bool header;
        int wantRow; // -1: none
    } kCases[] = {{0, false, 0}, {2, true, 3}, {3, true, -1}, {-1, true, -1}};

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.highlight);
        view.model.highlight = c.highlight;
        view.model.header = c.header ? "h" : "";
        const VerticalLayout l = view.verticalLayout(520);
        for (std::size_t i = 0; i < l.rows.size(); ++i) {
            EXPECT_EQ(l.rows[i].highlight.has_value(), static_cast<int>(i) == c.wantRow) << i;
        }
    }

    // Only a status line: nothing to highlight; red when it is an error.
    view.model = {.text = "请先打开“Ostrel”软件", .isError = true, .vertical = true};
    const VerticalLayout status = view.verticalLayout(520);
    ASSERT_EQ(status.rows.size(), 1u);
    EXPECT_FALSE(status.rows[0].highlight.has_value());
    EXPECT_EQ(status.rows[0].text[0].style.color, palette::kRed);

    // Numbering goes on past 9.
    view.model = {.cands = repeat("x", 12), .vertical = true};
    EXPECT_EQ(view.vRows()[11][0].text, "12  ");
}

TEST(PanelView, PaintsInOrderAtTheLaidOutPlaces) {
    const FixedAdvanceMeasurer measurer;
    PanelView view(measurer);
    view.model = {.cands = {"你好", "您好"},
                  .highlight = 1,
                  .page = "1/2",
                  .target = "en",
                  .text = "Hello",
                  .tone = "正式"};
    const Size size = view.measure();
    RecordingPainter painter;
    view.draw(painter, size);
    // Computed separately from draw() but for the same size, so the comparisons below fail if
    // painting and layout ever disagree.
    const TypingLayout layout = view.typingLayout(size.width);

    EXPECT_EQ(painter.texts(), (std::vector<std::string>{"1", "你好", "2", "您好", "1/2", "Ру",
                                                         "En", "中", "正式", "Hello"}));
    const std::vector<PaintOp> fills = painter.fills();
    ASSERT_EQ(fills.size(), 3u);
    // The highlight goes under the second run's texts, the separator after the row, the target's
    // capsule under its tag.
    EXPECT_EQ(
        fills[0],
        (PaintOp{
            PaintOp::FillRoundedRect, *layout.runs[1].highlight, 6, palette::kAccent, {}, false}));
    EXPECT_EQ(fills[1], (PaintOp{PaintOp::FillRect,
                                 Rect{10, 35, size.width - 20, 1},
                                 0,
                                 palette::kSeparator,
                                 {},
                                 false}));
    // "en" is the second tag, at 10 + 26 = 36.
    EXPECT_EQ(
        fills[2],
        (PaintOp{PaintOp::FillRoundedRect, Rect{36, 40, 22, 17}, 4, palette::kAccent, {}, false}));
    // Later operations cover earlier ones, so a highlight painted after its run would hide the
    // number and the word.
    EXPECT_EQ(painter.ops[2].kind, PaintOp::FillRoundedRect); // after run 0, before run 1
    const PaintOp& text = painter.ops.back();
    EXPECT_EQ(text.kind, PaintOp::TextIn);
    EXPECT_EQ(text.rect, layout.textBox);
    EXPECT_TRUE(text.truncate);

    // The vertical list: highlight tinted at 18 %, rows without truncation.
    view.model = {.cands = {"a", "b"}, .vertical = true, .header = "h"};
    // A fresh recorder, so that the indices below count from the first operation of the vertical
    // list.
    RecordingPainter vertical;
    view.draw(vertical, view.measure());
    // The reply list has no separator and no language tags, so the highlight of reply 0 is its one
    // fill.
    ASSERT_EQ(vertical.fills().size(), 1u);
    EXPECT_EQ(vertical.fills()[0].color, palette::kAccent.withAlpha(0.18));
    EXPECT_EQ(vertical.ops[0].kind, PaintOp::TextIn);          // header
    EXPECT_EQ(vertical.ops[1].kind, PaintOp::FillRoundedRect); // behind the first reply
    EXPECT_FALSE(vertical.ops[2].truncate);
}

} // namespace
} // namespace tavrin::panel
