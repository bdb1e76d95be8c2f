/*
 * Builds the Qt style sheet strings for the desktop windows out of the panel palette's colours.
 * Colours pass through two local helpers: css() writes one as an rgba() term, and textIn() wraps
 * that term in a complete "color: …;" declaration. Some functions return bare declarations for a
 * single widget, others return whole rules with selectors. The functions keep no state, so they
 * can be called in any order.
 */
#include "companion/desktop/desktop_style.h"

#include "panel/palette.h"

namespace tavrin::companion::desktop::style {

namespace {

using panel::Color;
namespace palette = panel::palette;

// Red, green and blue are fractions from 0 to 1, rounded to the nearest step of 255: 0.5 gives
// 127.5 + 0.5, written as 128. Alpha stays the fraction it is.
QString css(const Color& c) {
    return QString("rgba(%1, %2, %3, %4)")
        .arg(int(c.r * 255 + 0.5))
        .arg(int(c.g * 255 + 0.5))
        .arg(int(c.b * 255 + 0.5))
        .arg(c.a);
}

QString textIn(const Color& c) {
    return "color: " + css(c) + ";";
}

} // namespace

QString popupSheet() {
    return "QFrame#ostrelPopup { background: " + css(palette::kOpaqueMaterial) +
           "; border: 1px solid " + css(palette::kSeparator) +
           "; border-radius: 8px; } QLabel#body { font-size: 15px; }";
}

QString labelText() {
    return textIn(palette::kLabel);
}

QString secondaryText() {
    return textIn(palette::kSecondaryLabel);
}

QString tertiaryText() {
    return textIn(palette::kTertiaryLabel);
}

QString errorText() {
    return textIn(palette::kRed);
}

QString currentChip() {
    return "QPushButton { background: " + css(palette::kAccent) + "; " + textIn(palette::kWhite) +
           " border: none; border-radius: 4px; padding: 2px 8px; }";
}

QString chip(bool ready) {
    return "QPushButton { background: transparent; " +
           textIn(ready ? palette::kLabel : palette::kTertiaryLabel) + " border: 1px solid " +
           css(palette::kSeparator) + "; border-radius: 4px; padding: 2px 8px; }";
}

QString replyRow() {
    return "QPushButton { text-align: left; background: transparent; " + textIn(palette::kLabel) +
           " border: none; padding: 4px; } QPushButton:hover { background: rgba(0, 102, 204, " +
           QString::number(palette::kRowHighlightAlpha) + "); }";
}

} // namespace tavrin::companion::desktop::style
