#pragma once

#include <optional>
#include <string>
#include <vector>

#include "panel/geometry.h"
#include "panel/painter.h"
#include "panel/panel_model.h"
#include "panel/styled_text.h"
#include "panel/text_measurer.h"

namespace tavrin::panel {

/// One laid-out candidate of the typing layout.
struct CandRun {
    StyledText number;
    StyledText word;
    double numberWidth = 0;
    double w = 0; ///< the run's width: number + 4 + word + 12
    /// Where the number's top goes: its baseline on the word's, whose top is at 9.
    double numberTop = 12;
    bool highlighted = false;

    bool operator==(const CandRun&) const = default;
};

struct PlacedRun {
    CandRun run;
    double x = 0; ///< where the run starts
    Point numberAt;
    Point wordAt;
    std::optional<Rect> highlight; ///< accent capsule, corner radius 6

    bool operator==(const PlacedRun&) const = default;
};

struct PlacedTag {
    std::string code;
    Rect rect; ///< corner radius 4
    bool current = false;
    StyledText label;
    Point labelAt;

    bool operator==(const PlacedTag&) const = default;
};

/// Where every element of the typing layout goes, at a given panel width.
struct TypingLayout {
    std::vector<PlacedRun> runs;
    std::optional<Point> pageAt;
    StyledText page;
    std::optional<Rect> separator;
    double infoTop = 7; ///< top of the info row: below the separator, or at the top
    std::vector<PlacedTag> tags;
    std::optional<Point> toneAt;
    StyledText tone;
    Rect textBox;
    StyledText text; ///< as drawn: "…" stands in for an empty text
    /// The composition line above everything else, when the model has one, and its caret.
    std::optional<Rect> compositionBox;
    StyledText composition;
    std::optional<Rect> compositionCaret;

    bool operator==(const TypingLayout&) const = default;
};

struct VerticalRow {
    StyledText text;
    Rect box;
    bool isCandidate = false;
    std::optional<Rect> highlight; ///< tinted accent, corner radius 6

    bool operator==(const VerticalRow&) const = default;
};

/// Where every row of the vertical layout goes, at a given panel width.
struct VerticalLayout {
    std::vector<VerticalRow> rows;

    bool operator==(const VerticalLayout&) const = default;
};

/// The candidate panel's content: lays out `model` in the typing layout (a row of numbered
/// candidates, a separator, the language tags, the tone and the text) or in the vertical list of
/// the reply assistant, and paints it. Keeps nothing between calls. Main thread only.
class PanelView final : public View {
public:
    static constexpr double padX = 10;  ///< left start of the candidate row and of the tags
    static constexpr double padY = 7;   ///< top margin of the first row
    static constexpr double maxW = 620; ///< largest panel width
    static constexpr double gap = 16;   ///< step term between candidate runs
    static constexpr double vW = 520;   ///< width of the vertical layout

    /// `measurer` must outlive the view.
    explicit PanelView(const TextMeasurer& measurer) : measurer_(measurer) {}

    /// What the view shows; assigning it does not redraw (placing the window does).
    PanelModel model;

    /// The size the panel needs for `model`, both rounded up to whole points.
    Size measure() const;

    /// The runs of the candidate row that fit; the first candidate is always kept.
    std::vector<CandRun> candRuns() const;

    /// The bounding box of the text (a space when it is empty) wrapped at `width`, at most 70
    /// points high, its last visible line truncated; origin (0, 0).
    Rect textRect(double width) const;

    /// The width taken by the language tags and the tone name.
    double tagsWidth() const;

    /// The rows of the vertical layout: the header, the numbered candidates, the status line.
    std::vector<StyledText> vRows() const;

    /// The typing layout's geometry at panel width `width`.
    TypingLayout typingLayout(double width) const;

    /// The vertical layout's geometry at panel width `width`.
    VerticalLayout verticalLayout(double width) const;

    /// Paints the layout `model` asks for at `size.width`; no background.
    void draw(Painter& painter, Size size) const override;

private:
    const TextMeasurer& measurer_;
};

} // namespace tavrin::panel
