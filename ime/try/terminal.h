#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ime/try/script.h"
#include "ime/try/session.h"
#include "panel/panel_model.h"

namespace tavrin::ime::tryout {

/// The events of a chunk of terminal input, and whether the user asked to quit (Ctrl+C, Ctrl+D).
/// Terminals report no modifier releases and no Shift with Return: F2 stands in for the shift
/// tap, Alt (an Escape prefix) for Option.
struct TerminalInput {
    std::vector<ScriptEvent> events;
    bool quit = false;
    /// The first bytes of a UTF-8 character that the read cut off: they belong in front of the
    /// next read's bytes.
    std::string unfinished;
};

/// Decodes what one read of a terminal in raw mode returned: characters, control keys, the
/// escape sequences of the arrows, Home, End, Page Up/Down, F2 and Shift+Tab, and Alt+key. An
/// Escape that ends the chunk is the Escape key; unknown sequences are skipped.
TerminalInput decodeTerminalInput(std::string_view bytes);

/// The panel as lines of text: candidates numbered from 1 with the highlighted one in brackets
/// (dimmed predictions unbracketed), the page, the language tags with the target's in brackets
/// and the tone, then the text — or for the vertical layout the header, one numbered line per
/// candidate, and the text. With `colour`, ANSI attributes replace the brackets and mark pending
/// (dim) and error (red) texts; without, a pending text ends in " …" and an error starts "✗ ".
std::string panelText(const panel::PanelModel& model, bool colour);

/// The document on one line: the marked text between ⟦ ⟧ (underlined with `colour`) and the
/// caret as ▏; line feeds and tabs shown as ⏎ and ⇥.
std::string documentLine(const MemoryTextClient& document, bool colour);

/// The whole interactive screen: a title with the key legend, the document, the panel and the
/// chip.
std::string screenText(const TrySession& session, bool colour);

} // namespace tavrin::ime::tryout
