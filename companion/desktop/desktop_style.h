#pragma once

#include <QString>

namespace tavrin::companion::desktop::style {

// The input method's panel palette, so that Ostrel's windows read as the same product, with every
// text at a contrast of 4.5:1 or more on the window (see panel/palette.h).

/// The whole popup: the panel's light material, a hairline border.
QString popupSheet();
QString labelText();
QString secondaryText();
QString tertiaryText();
QString errorText();
/// A language chip: the accent for the current one; the others plain, dimmer until ready.
QString currentChip();
QString chip(bool ready);
/// One reply of the list: a flat button that highlights under the pointer.
QString replyRow();

} // namespace tavrin::companion::desktop::style
