#pragma once

#include <memory>
#include <string>

#include "panel/text_measurer.h"

using PangoContext = struct _PangoContext;
using PangoFontMap = struct _PangoFontMap;
using PangoLayout = struct _PangoLayout;

namespace tavrin::panel {

/// Measures with Pango in DejaVu Sans (other scripts from fontconfig's "Sans"), Han text (and the
/// punctuation that goes with it) in the language zh-cn so that it comes from the Simplified
/// Chinese face, everything else in its own script's face. Words broken across lines get no hyphen.
/// One point is one pixel (72 dpi) and metrics are unhinted, so a size measured here is the size
/// CairoPainter draws. Main thread only.
class PangoMeasurer final : public TextMeasurer {
public:
    PangoMeasurer();
    ~PangoMeasurer() override;
    PangoMeasurer(const PangoMeasurer&) = delete;
    PangoMeasurer& operator=(const PangoMeasurer&) = delete;

    LineBox lineBox(const StyledText& text) const override;
    Size boxSize(const StyledText& text, double width, double maxHeight,
                 bool truncateLastLine) const override;

    /// A layout of `text`, ready to draw: unlimited when `width` is negative, else wrapped at
    /// `width` and, with `truncateLastLine`, cut to the whole lines within `maxHeight` with an
    /// ellipsis. Owned by the measurer and valid until its next call.
    PangoLayout* layout(const StyledText& text, double width, double maxHeight,
                        bool truncateLastLine) const;

private:
    PangoContext* newContext(const char* language) const;
    // As layout(); colours are set only for `drawing`, since they change no size.
    PangoLayout* laidOut(const StyledText& text, double width, double maxHeight,
                         bool truncateLastLine, bool drawing) const;
    void configure(PangoLayout* layout, const StyledText& text, double width, double maxHeight,
                   bool truncateLastLine, bool drawing) const;

    struct GObjectUnref {
        void operator()(void* object) const;
    };

    std::unique_ptr<PangoFontMap, GObjectUnref> fontMap_;
    std::unique_ptr<PangoContext, GObjectUnref> context_;
    std::unique_ptr<PangoContext, GObjectUnref> hanContext_; ///< only for cuts in Han text
    // One layout reused for every text: rebuilding a layout costs more than resetting one.
    std::unique_ptr<PangoLayout, GObjectUnref> layout_;
    std::unique_ptr<PangoLayout, GObjectUnref> hanLayout_;
    mutable std::string scratch_; ///< the text being laid out, kept for its capacity
};

} // namespace tavrin::panel
