/*
 * Turns a PanelModel into positions and sizes, then into paint calls. The caller asks measure()
 * for the panel's size and passes a size to draw(), which builds the typing or the vertical layout
 * afresh for that width and paints it. Measuring and placing share candRuns, tagsWidth, textRect
 * and vRows, but each adds its own margins and steps. Those sums must stay equal: change a spacing
 * on one side only and the content no longer fits the measured size.
 */
#include "panel/panel_view.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "panel/palette.h"

namespace tavrin::panel {
namespace {

// Candidate row.
constexpr double kRowLimit = 580;      // a run that would end beyond this is left out
constexpr double kNumberGap = 4;       // between a run's number and its word
// Counted in a run's width but taken off again in the step to the next run, which is therefore w +
// 16 - 12 = w + 4.
constexpr double kRunTrail = 12;       // room after a run's word, part of its width
constexpr double kWordTop = 9;         //
// Equals kInfoTopBelow less padY (37 - 7): what measure() adds for the row must match how far
// typingLayout() moves the info row down.
constexpr double kCandRowHeight = 30;  //
constexpr double kPageRoom = 36;       // width reserved for the page indicator
constexpr double kPageInset = 40;      // page indicator's left edge from the right edge
constexpr double kPageTop = 14;        //
constexpr double kSeparatorTop = 35;   //
constexpr double kInfoTopBelow = 37;   // info row top when the candidate row is shown
constexpr double kHighlightRadius = 6; //

// Composition line (a client that shows no composition of its own).
constexpr double kCompositionHeight = 22; // a Latin or a Han line of 15 points
// The line's height of 22 and 2 points of space below it.
constexpr double kCompositionStep = 24;   // how far it pushes the rest of the panel down

// Info row.
constexpr double kTagStep = 26;
constexpr double kTagWidth = 22;
constexpr double kTagHeight = 17;
constexpr double kTagRadius = 4;
constexpr double kTextMaxHeight = 70;
constexpr double kMinTextShare = 120;
// With the 20 points of side margins this makes 620, the panel's largest width.
constexpr double kInfoWidth = 600; // tags plus text share never ask for more
constexpr double kMinWidth = 200;

// Vertical layout.
constexpr double kRowMaxHeight = 400;
constexpr double kRowGap = 6;

constexpr TextStyle numberStyle(bool highlighted) {
    return {12, FontWeight::Regular,
            highlighted ? palette::kHighlightedNumber : palette::kTertiaryLabel};
}

constexpr TextStyle wordStyle(bool highlighted, bool predict) {
    return {16, FontWeight::Regular,
            highlighted ? palette::kWhite : (predict ? palette::kSecondaryLabel : palette::kLabel)};
}

constexpr TextStyle kPageStyle{11, FontWeight::Regular, palette::kTertiaryLabel};
constexpr TextStyle kToneStyle{11, FontWeight::Regular, palette::kSecondaryLabel};
constexpr TextStyle kHeaderStyle{13, FontWeight::Regular, palette::kSecondaryLabel};
constexpr TextStyle kRowNumberStyle{12, FontWeight::Regular, palette::kTertiaryLabel};
constexpr TextStyle kRowStyle{15, FontWeight::Regular, palette::kLabel};

constexpr TextStyle tagStyle(bool current) {
    return {11, FontWeight::Semibold, current ? palette::kWhite : palette::kTertiaryLabel};
}

constexpr TextStyle kCompositionStyle{15, FontWeight::Regular, palette::kLabel};

// An error stays red even while the text is pending.
TextStyle textStyle(const PanelModel& m) {
    return {15, FontWeight::Regular,
            m.isError ? palette::kRed : (m.pending ? palette::kSecondaryLabel : palette::kLabel)};
}

TextStyle statusStyle(const PanelModel& m) {
    return {12, FontWeight::Regular, m.isError ? palette::kRed : palette::kTertiaryLabel};
}

} // namespace

std::vector<CandRun> PanelView::candRuns() const {
    std::vector<CandRun> runs;
    double x = padX;
    for (std::size_t i = 0; i < model.cands.size(); ++i) {
        CandRun run;
        // The sign is tested before the cast, so a negative highlight selects nothing rather than
        // turning into a huge index. An index past the last candidate selects nothing either.
        run.highlighted = !model.predict && model.highlight >= 0 &&
                          static_cast<std::size_t>(model.highlight) == i;
        run.number = styled(std::to_string(i + 1), numberStyle(run.highlighted));
        run.word = styled(model.cands[i], wordStyle(run.highlighted, model.predict));
        const LineBox number = measurer_.lineBox(run.number);
        const LineBox word = measurer_.lineBox(run.word);
        run.numberWidth = number.size.width;
        run.w = run.numberWidth + kNumberGap + word.size.width + kRunTrail;
        // The smaller number sits on the word's baseline, whichever faces the two come from (Han
        // words come from a taller face than the digits).
        run.numberTop = kWordTop + word.baseline - number.baseline;
        // Stops at the first run that doesn't fit, even if a later one is shorter, so the numbers
        // shown stay consecutive. The first run is kept at any width.
        if (x + run.w > kRowLimit && !runs.empty()) {
            break;
        }
        // A run of width 50 starting at 10 puts the next one at 10 + 50 + 16 - 12 = 64.
        x += run.w + gap - kRunTrail;
        runs.push_back(std::move(run));
    }
    return runs;
}

Rect PanelView::textRect(double width) const {
    // A space stands in for an empty text so that the box keeps the height of one line.
    const StyledText text = styled(model.text.empty() ? " " : model.text, textStyle(model));
    // A negative width (more tags than the panel can hold) lays the text out in no room at all.
    const Size size = measurer_.boxSize(text, std::max(0.0, width), kTextMaxHeight, true);
    return {0, 0, size.width, std::min(size.height, kTextMaxHeight)};
}

double PanelView::tagsWidth() const {
    // Three tags take 3 * 26 + 6 = 84. The 6 is the space typingLayout() leaves before the text
    // box.
    double width = kTagStep * static_cast<double>(shownLangTags(model).size()) + 6;
    if (!model.tone.empty()) {
        width += measurer_.lineSize(styled(model.tone, kToneStyle)).width + 6;
    }
    return width;
}

// verticalLayout() recognises the candidates by their index in this list, so the header must stay
// first and the candidates must follow it directly.
std::vector<StyledText> PanelView::vRows() const {
    std::vector<StyledText> rows;
    if (!model.header.empty()) {
        rows.push_back(styled(model.header, kHeaderStyle));
    }
    for (std::size_t i = 0; i < model.cands.size(); ++i) {
        rows.push_back({TextSpan{std::to_string(i + 1) + "  ", kRowNumberStyle},
                        TextSpan{model.cands[i], kRowStyle}});
    }
    if (!model.text.empty()) {
        rows.push_back(styled(model.text, statusStyle(model)));
    }
    return rows;
}

Size PanelView::measure() const {
    if (model.vertical) {
        // The top and bottom margins, 7 each. Every row then adds its rounded height and a gap,
        // the same step verticalLayout() takes.
        double height = 14;
        for (const StyledText& row : vRows()) {
            height +=
                std::ceil(measurer_.boxSize(row, vW - 20, kRowMaxHeight, false).height) + kRowGap;
        }
        return {vW, std::ceil(height)};
    }

    double candW = 0, candH = 0;
    const std::vector<CandRun> runs = candRuns();
    if (!runs.empty()) {
        for (const CandRun& run : runs) {
            candW += run.w + gap - kRunTrail;
        }
        candW += padX + (model.page.empty() ? 0 : kPageRoom) + padX;
        candH = kCandRowHeight;
    }
    const double tags = tagsWidth();
    const double room = kInfoWidth - tags;
    // The text's width on a single line, with 4 points to spare.
    const double t =
        measurer_.lineSize(styled(model.text.empty() ? " " : model.text, textStyle(model))).width +
        4;
    // With tags of 84 the room is 516. A text of 50 is given 120, one of 300 keeps 300, and one of
    // 900 gets 516 and has to wrap.
    const double share = t >= kMinTextShare ? std::min(t, room) : std::min(kMinTextShare, room);
    double width = std::max(candW, tags + 20 + share);
    double compositionH = 0;
    if (!model.composition.empty()) {
        // Room for the caret after the text.
        width = std::max(
            width, measurer_.lineSize(styled(model.composition, kCompositionStyle)).width + 23);
        compositionH = kCompositionStep;
    }
    // Clamps to 200..620, and must come before the text is wrapped below, since the height depends
    // on the final width.
    width = width <= kMinWidth ? kMinWidth : std::min(width, maxW);
    // The same text width that typingLayout() works out from its running x: 20 for the margins,
    // and the tags with their trailing 6.
    const double h = std::ceil(textRect(width - 20 - tags).height);
    // The info row takes at least 22 points, enough for the tags. A text 20 high under a candidate
    // row gives 30 + 26 + 14 = 70.
    const double height = compositionH + candH + std::max(h + 6, 22.0) + 14;
    return {std::ceil(width), std::ceil(height)};
}

TypingLayout PanelView::typingLayout(double width) const {
    TypingLayout layout;
    double top = 0; // everything moves down under a composition line
    if (!model.composition.empty()) {
        layout.composition = styled(model.composition, kCompositionStyle);
        layout.compositionBox =
            Rect{padX, padY, std::max(0.0, width - 2 * padX - 3), kCompositionHeight};
        // A text wider than its box leaves the caret at the box's end rather than outside the
        // panel.
        const double end =
            std::min(measurer_.lineSize(layout.composition).width, layout.compositionBox->width);
        layout.compositionCaret = Rect{padX + end + 1, padY + 2, 1, kCompositionHeight - 4};
        top = kCompositionStep;
    }
    double x = padX;
    // The loop owns this temporary list, so each run can be moved into the layout once its numbers
    // have been read.
    for (CandRun& run : candRuns()) {
        PlacedRun placed;
        placed.x = x;
        placed.numberAt = {x, top + run.numberTop};
        placed.wordAt = {x + run.numberWidth + kNumberGap, top + kWordTop};
        if (run.highlighted) {
            // Reaches 5 points beyond the run's content on both sides: the word ends at x + w - 12
            // and the capsule at x + w - 7.
            placed.highlight = Rect{x - 5, top + padY, run.w - 2, 26};
        }
        x += run.w + gap - kRunTrail;
        placed.run = std::move(run);
        layout.runs.push_back(std::move(placed));
    }
    // Without a run there is neither a page indicator nor a separator, and the info row moves up
    // to the top margin.
    if (!layout.runs.empty()) {
        if (!model.page.empty()) {
            layout.pageAt = Point{width - kPageInset, top + kPageTop};
            layout.page = styled(model.page, kPageStyle);
        }
        layout.separator = Rect{padX, top + kSeparatorTop, width - 2 * padX, 1};
        layout.infoTop = top + kInfoTopBelow;
    } else {
        layout.infoTop = top + padY;
    }

    const double y0 = layout.infoTop;
    x = padX;
    for (const LangTag& lang : shownLangTags(model)) {
        PlacedTag tag;
        tag.code = lang.code;
        tag.rect = {x, y0 + 3, kTagWidth, kTagHeight};
        tag.current = lang.code == model.target;
        tag.label = styled(lang.tag, tagStyle(tag.current));
        // Centres the label: a tag at 10 has its middle at 21, so a label 14 wide starts at 14.
        tag.labelAt = {tag.rect.midX() - 0.5 * measurer_.lineSize(tag.label).width, tag.rect.y + 1};
        layout.tags.push_back(std::move(tag));
        x += kTagStep;
    }
    if (!model.tone.empty()) {
        layout.tone = styled(model.tone, kToneStyle);
        layout.toneAt = Point{x + 2, y0 + 4};
        // The same advance that tagsWidth() counts for the tone.
        x += measurer_.lineSize(layout.tone).width + 6;
    }
    // Can be negative when many tags or a long tone fill the panel. textRect() and the box below
    // both treat that as 0.
    const double textWidth = width - (x + 6) - 10;
    layout.text = styled(model.text.empty() ? "…" : model.text, textStyle(model));
    layout.textBox = {x + 6, y0 + 1, std::max(0.0, textWidth), textRect(textWidth).height + 2};
    return layout;
}

VerticalLayout PanelView::verticalLayout(double width) const {
    VerticalLayout layout;
    const bool hasHeader = !model.header.empty();
    const std::size_t firstCand = hasHeader ? 1 : 0;
    // A negative highlight wraps round here, which does no harm because the sign is tested before
    // this value is used.
    const std::size_t highlighted = firstCand + static_cast<std::size_t>(model.highlight);
    double y = padY;
    std::size_t i = 0;
    for (StyledText& text : vRows()) {
        VerticalRow row;
        const double h = std::ceil(
            measurer_.boxSize(text, std::max(0.0, width - 20), kRowMaxHeight, false).height);
        row.isCandidate = i >= firstCand && i < firstCand + model.cands.size();
        if (row.isCandidate && model.highlight >= 0 && i == highlighted) {
            // Runs from 2 above the row to 2 below its text. Rows are 6 apart, so the tint ends 4
            // points before the next row's top.
            row.highlight = Rect{5, y - 2, width - 10, h + 4};
        }
        row.box = {padX, y, width - 20, h + 2};
        row.text = std::move(text);
        layout.rows.push_back(std::move(row));
        y += h + kRowGap;
        ++i;
    }
    return layout;
}

// Each highlight is filled before the text on it, as later painting covers earlier. Only the width
// is used for the layout; the height has no effect.
void PanelView::draw(Painter& painter, Size size) const {
    if (model.vertical) {
        for (const VerticalRow& row : verticalLayout(size.width).rows) {
            if (row.highlight) {
                painter.fillRoundedRect(*row.highlight, kHighlightRadius,
                                        palette::kAccent.withAlpha(palette::kRowHighlightAlpha));
            }
            painter.drawText(row.text, row.box, false);
        }
        return;
    }

    const TypingLayout layout = typingLayout(size.width);
    if (layout.compositionBox) {
        painter.drawText(layout.composition, *layout.compositionBox, true);
        // Dereferenced without a test because typingLayout() sets the caret whenever it sets the
        // composition box.
        painter.fillRect(*layout.compositionCaret, palette::kLabel);
    }
    for (const PlacedRun& run : layout.runs) {
        if (run.highlight) {
            painter.fillRoundedRect(*run.highlight, kHighlightRadius, palette::kAccent);
        }
        painter.drawText(run.run.number, run.numberAt);
        painter.drawText(run.run.word, run.wordAt);
    }
    if (layout.pageAt) {
        painter.drawText(layout.page, *layout.pageAt);
    }
    if (layout.separator) {
        painter.fillRect(*layout.separator, palette::kSeparator);
    }
    for (const PlacedTag& tag : layout.tags) {
        if (tag.current) {
            painter.fillRoundedRect(tag.rect, kTagRadius, palette::kAccent);
        }
        painter.drawText(tag.label, tag.labelAt);
    }
    if (layout.toneAt) {
        painter.drawText(layout.tone, *layout.toneAt);
    }
    painter.drawText(layout.text, layout.textBox, true);
}

} // namespace tavrin::panel
