#pragma once

#include <memory>

#include "panel/text_measurer.h"

using PangoContext = struct _PangoContext;
using PangoFontMap = struct _PangoFontMap;
using PangoLayout = struct _PangoLayout;

namespace tavrin::panel {

/// Measures with Pango in the font family "Sans" and the language zh-cn, so that Han text comes
/// from the Simplified Chinese face. One point is one pixel (72 dpi) and metrics are unhinted, so
/// a size measured here is the size CairoPainter draws. Main thread only.
class PangoMeasurer final : public TextMeasurer {
public:
    PangoMeasurer();
    ~PangoMeasurer() override;
    PangoMeasurer(const PangoMeasurer&) = delete;
    PangoMeasurer& operator=(const PangoMeasurer&) = delete;

    Size lineSize(const StyledText& text) const override;
    Size boxSize(const StyledText& text, double width, double maxHeight,
                 bool truncateLastLine) const override;

    /// A layout of `text`, ready to draw: unlimited when `width` is negative, else wrapped at
    /// `width` and, with `truncateLastLine`, cut to the whole lines within `maxHeight` with an
    /// ellipsis. Owned by the measurer and valid until its next call.
    PangoLayout* layout(const StyledText& text, double width, double maxHeight,
                        bool truncateLastLine) const;

private:
    void configure(const StyledText& text, double width, double maxHeight,
                   bool truncateLastLine) const;

    struct GObjectUnref {
        void operator()(void* object) const;
    };

    std::unique_ptr<PangoFontMap, GObjectUnref> fontMap_;
    std::unique_ptr<PangoContext, GObjectUnref> context_;
    // One layout reused for every text: rebuilding a layout costs more than resetting one.
    std::unique_ptr<PangoLayout, GObjectUnref> layout_;
};

} // namespace tavrin::panel
