#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "panel/geometry.h"
#include "panel/painter.h"
#include "panel/pango_measurer.h"

using cairo_surface_t = struct _cairo_surface;

namespace tavrin::panel {

/// One pixel, straight (not premultiplied) 8-bit channels.
struct Rgba8 {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;

    bool operator==(const Rgba8&) const = default;
};

/// An ARGB image in memory: a floating window's content rendered off screen, for PNG files,
/// documentation and checks of what was drawn.
class PanelImage {
public:
    /// Cairo's largest image side.
    static constexpr int kMaxSide = 32767;

    /// `view` drawn at `size` (points) over the window background of a translucent or an opaque
    /// window, at `scale` pixels per point; the image's sides are the size's rounded up to whole
    /// pixels. nullopt when a side is not in 1..kMaxSide.
    static std::optional<PanelImage> render(const View& view, Size size,
                                            const PangoMeasurer& measurer, bool translucent,
                                            double scale = 1);

    /// Reads a PNG file; nullopt when it cannot be read.
    static std::optional<PanelImage> readPng(const std::string& path);

    /// Writes the image as PNG; false (and nothing else) on failure.
    bool writePng(const std::string& path) const;
    bool writePng(std::ostream& out) const;

    int width() const;
    int height() const;

    /// The pixel at (x, y); transparent black outside the image.
    Rgba8 pixel(int x, int y) const;

private:
    struct SurfaceDestroy {
        void operator()(cairo_surface_t* surface) const;
    };

    explicit PanelImage(cairo_surface_t* surface) : surface_(surface) {}

    std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface_;
};

} // namespace tavrin::panel
