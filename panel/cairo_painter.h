#pragma once

#include "panel/painter.h"
#include "panel/pango_measurer.h"

using cairo_t = struct _cairo;

namespace tavrin::panel {

/// Paints onto any Cairo context (an image surface, a window surface) with the layouts of a
/// PangoMeasurer, so that text is drawn exactly as it was measured. Leaves the context's state as
/// it found it. Main thread only.
class CairoPainter final : public Painter {
public:
    /// `cr` and `measurer` must outlive the painter.
    CairoPainter(cairo_t* cr, const PangoMeasurer& measurer) : cr_(cr), measurer_(measurer) {}

    void fillRect(const Rect& rect, Color color) override;
    void fillRoundedRect(const Rect& rect, double radius, Color color) override;
    void strokeRoundedRect(const Rect& rect, double radius, double lineWidth, Color color) override;
    void drawText(const StyledText& text, Point topLeft) override;
    void drawText(const StyledText& text, const Rect& box, bool truncateLastLine) override;

private:
    void roundedPath(const Rect& rect, double radius);

    cairo_t* cr_;
    const PangoMeasurer& measurer_;
};

} // namespace tavrin::panel
