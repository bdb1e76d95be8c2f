#include "panel/pango_measurer.h"

#include <algorithm>
#include <string>
#include <vector>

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
void appendValidUtf8(std::string& out, const std::string& text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        out += text;
        return;
    }
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    out += valid;
    g_free(valid);
}

std::string validUtf8(const std::string& text) {
    std::string out;
    appendValidUtf8(out, text);
    return out;
}

void insert(PangoAttrList* list, PangoAttribute* attr, std::size_t start, std::size_t end) {
    attr->start_index = static_cast<guint>(start);
    attr->end_index = static_cast<guint>(end);
    pango_attr_list_insert(list, attr);
}

enum class Script { Han, Other, Weak };

// CJK punctuation, fullwidth forms and Bopomofo are Chinese whatever text surrounds them; other
// punctuation, digits, spaces and marks belong to the text around them.
Script scriptOf(gunichar c) {
    if ((c >= 0x3000 && c <= 0x303F) || (c >= 0xFE30 && c <= 0xFE4F) ||
        (c >= 0xFF00 && c <= 0xFFEF)) {
        return Script::Han;
    }
    switch (g_unichar_get_script(c)) {
    case G_UNICODE_SCRIPT_HAN:
    case G_UNICODE_SCRIPT_BOPOMOFO:
        return Script::Han;
    case G_UNICODE_SCRIPT_COMMON:
    case G_UNICODE_SCRIPT_INHERITED:
    case G_UNICODE_SCRIPT_UNKNOWN:
        return Script::Weak;
    default:
        return Script::Other;
    }
}

bool opens(gunichar c) {
    const GUnicodeType type = g_unichar_type(c);
    return type == G_UNICODE_OPEN_PUNCTUATION || type == G_UNICODE_INITIAL_PUNCTUATION;
}

// Marks the Han runs of `text` as Simplified Chinese, so that only Han text comes from the CJK
// face: a space, an ellipsis or Latin text tagged zh-cn would take that face's taller line and its
// centred ellipsis. With `tagOthers` the other runs are marked English (Pango then picks each
// other script's face by itself), for a context whose own language is Chinese. A weak character
// joins the text before it, an opening quote or bracket (and what follows it up to the next
// letter) the text after it, so that a pair of quotes matches what it encloses.
void tagHanRuns(PangoAttrList* list, const std::string& text, bool tagOthers) {
    if (!tagOthers &&
        std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
        return; // no Han in ASCII
    }
    static PangoLanguage* const chinese = pango_language_from_string("zh-cn");
    static PangoLanguage* const english = pango_language_from_string("en");
    constexpr std::size_t kNone = std::string::npos;
    std::size_t runStart = 0;
    Script run = Script::Weak;   // the run's script; weak until its first letter
    std::size_t waiting = kNone; // start of the characters that take the next letter's script
    const auto flush = [&](std::size_t end) {
        if (end <= runStart) {
            return;
        }
        if (run == Script::Han) {
            insert(list, pango_attr_language_new(chinese), runStart, end);
            // The family fontconfig sorts by language, not the Latin face first in line, so that
            // Chinese punctuation and ellipses come from the Chinese face too.
            insert(list, pango_attr_family_new("Sans"), runStart, end);
        } else if (tagOthers) {
            insert(list, pango_attr_language_new(english), runStart, end);
        }
    };
    const char* const begin = text.data();
    for (const char* p = begin; p < begin + text.size(); p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        const auto at = static_cast<std::size_t>(p - begin);
        const Script script = scriptOf(c);
        if (script == Script::Weak) {
            if (waiting == kNone && (run == Script::Weak || opens(c))) {
                waiting = at;
            }
            continue;
        }
        const std::size_t from = waiting == kNone ? at : waiting;
        waiting = kNone;
        if (script != run) {
            if (run != Script::Weak) {
                flush(from);
                runStart = from;
            }
            run = script;
        }
    }
    flush(text.size());
}

// Whether Pango cut `layout` inside Han text: its ellipsis then takes the language of the first
// character it stands for.
bool cutsHan(PangoLayout* layout) {
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    PangoLanguage* language = nullptr;
    do {
        if (const PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter)) {
            if (run->item->analysis.flags & PANGO_ANALYSIS_FLAG_IS_ELLIPSIS) {
                language = run->item->analysis.language;
            }
        }
    } while (pango_layout_iter_next_run(iter));
    pango_layout_iter_free(iter);
    return language != nullptr && pango_language_matches(language, "zh-cn");
}

struct LayoutFor {
    bool wraps = false;      ///< a width is set
    bool hanContext = false; ///< the layout's context is Chinese
    bool drawing = false;    ///< colours are needed
};

// Sets the layout's text and one run of attributes per span; `all` is scratch space. Attributes
// that change nothing (regular weight, opaque colour, any colour when only measuring) are left
// out: this runs for every text of every keystroke.
void setStyledText(PangoLayout* layout, const StyledText& text, LayoutFor use, std::string& all) {
    all.clear();
    PangoAttrList* attrs = pango_attr_list_new();
    for (const TextSpan& span : text) {
        const std::size_t start = all.size();
        appendValidUtf8(all, span.text);
        const std::size_t end = all.size();
        const TextStyle& s = span.style;
        insert(attrs, pango_attr_size_new_absolute(toPango(s.size)), start, end);
        if (s.weight == FontWeight::Semibold) {
            insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_SEMIBOLD), start, end);
        }
        if (use.drawing) {
            insert(attrs,
                   pango_attr_foreground_new(channel(s.color.r), channel(s.color.g),
                                             channel(s.color.b)),
                   start, end);
            if (s.color.a < 1) {
                insert(attrs, pango_attr_foreground_alpha_new(channel(s.color.a)), start, end);
            }
        }
    }
    tagHanRuns(attrs, all, use.hanContext);
    if (use.wraps) {
        // A word broken across lines is broken as it is: Pango would add a hyphen of its own.
        insert(attrs, pango_attr_insert_hyphens_new(FALSE), 0, all.size());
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

PangoContext* PangoMeasurer::newContext(const char* language) const {
    PangoContext* context = pango_font_map_create_context(fontMap_.get());
    pango_cairo_context_set_resolution(context, 72);
    cairo_font_options_t* options = cairo_font_options_create();
    // Unhinted metrics and unrounded positions: the widths measured here are the widths drawn,
    // whatever surface the painter draws on.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context, FALSE);
    pango_context_set_language(context, pango_language_from_string(language));
    // DejaVu Sans first: with the Noto fonts installed for the other scripts, fontconfig's "Sans"
    // becomes Noto Sans, whose taller line (20.4 points at 15 against 17.5) would make every
    // panel 3 points higher. Whatever DejaVu lacks (Han, Thai, emoji…) comes from "Sans".
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans,Sans");
    pango_context_set_font_description(context, font);
    pango_font_description_free(font);
    return context;
}

PangoMeasurer::PangoMeasurer() : fontMap_(pango_cairo_font_map_new()) {
    // Han runs carry zh-cn; everything else takes the English of the context, whatever the
    // locale, so that a Chinese locale does not put spaces and ellipses into the CJK face. The
    // context's language also chooses the ellipsis Pango draws where it cuts a line: text cut
    // inside Han is laid out again in a Chinese context (its other runs tagged English) for the
    // centred CJK ellipsis.
    context_.reset(newContext("en"));
    hanContext_.reset(newContext("zh-cn"));
    layout_.reset(pango_layout_new(context_.get()));
    hanLayout_.reset(pango_layout_new(hanContext_.get()));
}

PangoMeasurer::~PangoMeasurer() = default;

void PangoMeasurer::configure(PangoLayout* layout, const StyledText& text, double width,
                              double maxHeight, bool truncateLastLine, bool drawing) const {
    setStyledText(layout, text, {width >= 0, layout == hanLayout_.get(), drawing}, scratch_);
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
    return laidOut(text, width, maxHeight, truncateLastLine, true);
}

PangoLayout* PangoMeasurer::laidOut(const StyledText& text, double width, double maxHeight,
                                    bool truncateLastLine, bool drawing) const {
    PangoLayout* layout = layout_.get();
    configure(layout, text, width, maxHeight, truncateLastLine, drawing);
    if (width < 0 || !truncateLastLine) {
        return layout;
    }
    if (pango_layout_is_ellipsized(layout)) {
        if (cutsHan(layout)) {
            layout = hanLayout_.get();
            configure(layout, text, width, maxHeight, truncateLastLine, drawing);
        }
        fitHeight(layout, maxHeight);
        return layout;
    }
    // The height limit drops whole paragraphs after the last line that fits without marking the
    // cut: end that line in an ellipsis, as a single paragraph's last visible line would. The
    // ellipsis is a character of the text, so it takes the face of the text it follows.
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
    configure(layout, cut, width, maxHeight, true, drawing);
    fitHeight(layout, maxHeight);
    return layout;
}

LineBox PangoMeasurer::lineBox(const StyledText& text) const {
    PangoLayout* layout = laidOut(text, -1, -1, false, false);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    return {{fromPango(logical.width), fromPango(logical.height)},
            fromPango(pango_layout_get_baseline(layout))};
}

Size PangoMeasurer::boxSize(const StyledText& text, double width, double maxHeight,
                            bool truncateLastLine) const {
    PangoRectangle logical;
    pango_layout_get_extents(
        laidOut(text, std::max(0.0, width), maxHeight, truncateLastLine, false), nullptr, &logical);
    return {fromPango(logical.width), std::min(fromPango(logical.height), maxHeight)};
}

} // namespace tavrin::panel
