#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panel/panel_model.h"

namespace tavrin::panel {

/// A PanelModel from a JSON object holding any of its fields (the composition too) under their own
/// names (the others keep their defaults). "langs" is an array of {"code": ..., "tag": ...} objects
/// (a missing tag is drawn as the code); without it the row is ru, en, zh with their usual tags.
/// nullopt with a message in `error` for malformed JSON, a value that is not an object, an unknown
/// field or a field of the wrong type.
std::optional<PanelModel> parsePanelModel(std::string_view json, std::string& error);

/// tavrin-panel-render: `(--model FILE.json | --chip TEXT) [--langs ru,en,zh] [--scale S]
/// [--out FILE.png]`. Renders the panel for the model (or the hint chip) to a PNG of exactly its
/// measured size (times S pixels per point, 0.5 to 4, default 1, as on a HiDPI screen), over
/// the translucent window background, and writes it to --out or, without it, to `out` (refused
/// when `outIsTerminal`). --langs replaces the model's language row by these codes with their
/// built-in tags (a code without one is drawn as itself). Returns 0, 2 after a message on `err`
/// for a usage error or an unusable model, 1 when the PNG cannot be written.
int runPanelRender(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   bool outIsTerminal);

} // namespace tavrin::panel
