/*
 * Renders a View off screen into a Cairo ARGB surface and moves such images to and from PNG. The
 * render and readPng factories return an image only when its surface is in a good state, so the
 * accessors and writers need no check of their own. The surface is owned by the image and
 * destroyed with it.
 */
#include "panel/panel_image.h"

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <ostream>

#include "panel/cairo_painter.h"
#include "panel/window_background.h"

namespace tavrin::panel {
namespace {

cairo_status_t writeToStream(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::ostream*>(closure);
    out->write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
    // Reporting the stream's state lets Cairo stop at the first failed write, which writePng then
    // returns as false.
    return *out ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

} // namespace

void PanelImage::SurfaceDestroy::operator()(cairo_surface_t* surface) const {
    cairo_surface_destroy(surface);
}

std::optional<PanelImage> PanelImage::render(const View& view, Size size,
                                             const PangoMeasurer& measurer, bool translucent,
                                             double scale) {
    const double w = std::ceil(size.width * scale), h = std::ceil(size.height * scale);
    // Checked as doubles before the casts to int, and phrased so that a NaN side fails too. A
    // width of 100.2 at scale 1.5 gives 150.3, so 151 pixels.
    if (!(scale > 0 && w >= 1 && w <= kMaxSide && h >= 1 && h <= kMaxSide)) {
        return std::nullopt;
    }
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h));
    // Takes ownership before the status check, so the early return also destroys the surface.
    PanelImage image(surface);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        return std::nullopt;
    }
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    {
        CairoPainter painter(cr, measurer);
        // The rounded-up sides converted back to points, so the background reaches the last pixel
        // column: 151 / 1.5 is about 100.67, not 100.2.
        const Size points{w / scale, h / scale};
        paintWindowBackground(painter, points, translucent);
        view.draw(painter, points);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return image;
}

std::optional<PanelImage> PanelImage::readPng(const std::string& path) {
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    PanelImage image(surface);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        return std::nullopt;
    }
    return image;
}

bool PanelImage::writePng(const std::string& path) const {
    return cairo_surface_write_to_png(surface_.get(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

bool PanelImage::writePng(std::ostream& out) const {
    return cairo_surface_write_to_png_stream(surface_.get(), writeToStream, &out) ==
               CAIRO_STATUS_SUCCESS &&
           out.flush();
}

int PanelImage::width() const {
    return cairo_image_surface_get_width(surface_.get());
}

int PanelImage::height() const {
    return cairo_image_surface_get_height(surface_.get());
}

Rgba8 PanelImage::pixel(int x, int y) const {
    cairo_surface_t* s = surface_.get();
    if (x < 0 || y < 0 || x >= width() || y >= height()) {
        return {};
    }
    cairo_surface_flush(s);
    const unsigned char* row = cairo_image_surface_get_data(s) +
                               static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(s);
    std::uint32_t argb = 0;
    // Cairo stores a pixel as one native-endian 32-bit word, so the shifts below hold on either
    // byte order.
    std::memcpy(&argb, row + 4 * x, 4);
    const cairo_format_t format = cairo_image_surface_get_format(s);
    const std::uint32_t a = format == CAIRO_FORMAT_ARGB32 ? argb >> 24 : 255;
    if (a == 0) {
        return {};
    }
    // Cairo keeps premultiplied channels.
    const auto straight = [a](std::uint32_t c) {
        // Adding a / 2 rounds to nearest: c = 236 at a = 245 gives 60302 / 245 = 246.
        return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
    };
    return {straight((argb >> 16) & 0xff), straight((argb >> 8) & 0xff), straight(argb & 0xff),
            static_cast<std::uint8_t>(a)};
}

} // namespace tavrin::panel
