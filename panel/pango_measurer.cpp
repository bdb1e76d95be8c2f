#include "panel/pango_measurer.h"

#include <algorithm>
#include <string>

#include <pango/pangocairo.h>

namespace tavrin::panel {
namespace {

int toPango(double points) {
    return static_cast<int>(points * PANGO_SCALE + 0.5);
}

double fromPango(int units) {
    return static_cast<double>(units) / PANGO_SCALE;
}

guint16 channel(double value) {
    return static_cast<guint16>(std::clamp(value, 0.0, 1.0) * 65535 + 0.5);
}

// Pango rejects bytes that are not UTF-8 (and stops at a NUL): every such byte becomes U+FFFD so
// that the rest of the text is still shown.
std::string validUtf8(const std::string& text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        return text;
    }
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

void insert(PangoAttrList* list, PangoAttribute* attr, std::size_t start, std::size_t end) {
    attr->start_index = static_cast<guint>(start);
    attr->end_index = static_cast<guint>(end);
    pango_attr_list_insert(list, attr);
}

// Sets the layout's text and one run of attributes per span.
void setStyledText(PangoLayout* layout, const StyledText& text) {
    std::string all;
    PangoAttrList* attrs = pango_attr_list_new();
    for (const TextSpan& span : text) {
        const std::size_t start = all.size();
        all += validUtf8(span.text);
        const std::size_t end = all.size();
        const TextStyle& s = span.style;
        insert(attrs, pango_attr_size_new_absolute(toPango(s.size)), start, end);
        insert(attrs,
               pango_attr_weight_new(s.weight == FontWeight::Semibold ? PANGO_WEIGHT_SEMIBOLD
                                                                      : PANGO_WEIGHT_NORMAL),
               start, end);
        insert(
            attrs,
            pango_attr_foreground_new(channel(s.color.r), channel(s.color.g), channel(s.color.b)),
            start, end);
        insert(attrs, pango_attr_foreground_alpha_new(channel(s.color.a)), start, end);
    }
    pango_layout_set_text(layout, all.data(), static_cast<int>(all.size()));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
}

// The first `bytes` bytes of `text`, span by span, without trailing line breaks.
StyledText prefix(const StyledText& text, std::size_t bytes) {
    StyledText out;
    for (const TextSpan& span : text) {
        if (bytes == 0) {
            break;
        }
        const std::string valid = validUtf8(span.text);
        const std::size_t n = std::min(bytes, valid.size());
        out.push_back({valid.substr(0, n), span.style});
        bytes -= n;
    }
    while (!out.empty()) {
        std::string& last = out.back().text;
        while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) {
            last.pop_back();
        }
        if (!last.empty()) {
            break;
        }
        out.pop_back();
    }
    return out;
}

// Pango lets one more line in while the lines above it leave room for a line of the first's
// height, and the ellipsis it then adds may come from a taller face: lower the limit to the top of
// the last line until the lines really fit (one line always stays).
void fitHeight(PangoLayout* layout, double maxHeight) {
    for (;;) {
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        const int lines = pango_layout_get_line_count(layout);
        if (logical.height <= toPango(maxHeight) || lines <= 1) {
            return;
        }
        PangoLayoutIter* iter = pango_layout_get_iter(layout);
        int top = 0, bottom = 0;
        do {
            pango_layout_iter_get_line_yrange(iter, &top, &bottom);
        } while (pango_layout_iter_next_line(iter));
        pango_layout_iter_free(iter);
        pango_layout_set_height(layout, std::max(1, top));
        if (pango_layout_get_line_count(layout) >= lines) {
            return; // no progress: leave it to the clip
        }
    }
}

} // namespace

void PangoMeasurer::GObjectUnref::operator()(void* object) const {
    if (object != nullptr) {
        g_object_unref(object);
    }
}

PangoMeasurer::PangoMeasurer() : fontMap_(pango_cairo_font_map_new()) {
    context_.reset(pango_font_map_create_context(fontMap_.get()));
    pango_cairo_context_set_resolution(context_.get(), 72);
    cairo_font_options_t* options = cairo_font_options_create();
    // Unhinted metrics and unrounded positions: the widths measured here are the widths drawn,
    // whatever surface the painter draws on.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context_.get(), options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context_.get(), FALSE);
    // Without a language Han text falls back to the Japanese face.
    pango_context_set_language(context_.get(), pango_language_from_string("zh-cn"));
    PangoFontDescription* font = pango_font_description_from_string("Sans");
    pango_context_set_font_description(context_.get(), font);
    pango_font_description_free(font);
    layout_.reset(pango_layout_new(context_.get()));
}

PangoMeasurer::~PangoMeasurer() = default;

void PangoMeasurer::configure(const StyledText& text, double width, double maxHeight,
                              bool truncateLastLine) const {
    PangoLayout* layout = layout_.get();
    setStyledText(layout, text);
    if (width < 0) {
        pango_layout_set_width(layout, -1);
        pango_layout_set_height(layout, -1);
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
        return;
    }
    pango_layout_set_width(layout, toPango(width));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    if (truncateLastLine) {
        pango_layout_set_height(layout, toPango(maxHeight));
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    } else {
        pango_layout_set_height(layout, -1);
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
    }
}

PangoLayout* PangoMeasurer::layout(const StyledText& text, double width, double maxHeight,
                                   bool truncateLastLine) const {
    configure(text, width, maxHeight, truncateLastLine);
    PangoLayout* layout = layout_.get();
    if (width < 0 || !truncateLastLine) {
        return layout;
    }
    if (pango_layout_is_ellipsized(layout)) {
        fitHeight(layout, maxHeight);
        return layout;
    }
    // The height limit drops whole paragraphs after the last line that fits without marking the
    // cut: end that line in an ellipsis, as a single paragraph's last visible line would.
    const int lines = pango_layout_get_line_count(layout);
    const PangoLayoutLine* last = pango_layout_get_line_readonly(layout, lines - 1);
    const std::size_t shown = static_cast<std::size_t>(last->start_index + last->length);
    std::string all = pango_layout_get_text(layout);
    while (!all.empty() && (all.back() == '\n' || all.back() == '\r')) {
        all.pop_back();
    }
    if (shown >= all.size()) {
        return layout;
    }
    StyledText cut = prefix(text, shown);
    const TextStyle style = cut.empty() ? text.back().style : cut.back().style;
    cut.push_back({"…", style});
    configure(cut, width, maxHeight, true);
    fitHeight(layout, maxHeight);
    return layout;
}

Size PangoMeasurer::lineSize(const StyledText& text) const {
    PangoRectangle logical;
    pango_layout_get_extents(layout(text, -1, -1, false), nullptr, &logical);
    return {fromPango(logical.width), fromPango(logical.height)};
}

Size PangoMeasurer::boxSize(const StyledText& text, double width, double maxHeight,
                            bool truncateLastLine) const {
    PangoRectangle logical;
    pango_layout_get_extents(layout(text, std::max(0.0, width), maxHeight, truncateLastLine),
                             nullptr, &logical);
    return {fromPango(logical.width), std::min(fromPango(logical.height), maxHeight)};
}

} // namespace tavrin::panel
