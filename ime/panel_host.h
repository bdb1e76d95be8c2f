#pragma once

#include <string>

#include "panel/geometry.h"
#include "panel/panel_model.h"

namespace tavrin::ime {

/// The two floating windows every controller of the process shares — the candidate panel and the
/// hint chip — and the pointer they fall back to when a client cannot tell where its caret is.
/// Main thread only. Showing a window that is shown replaces its content and position.
class PanelHost {
public:
    virtual ~PanelHost() = default;

    /// Shows the candidate panel with `model`, placed at `caret` (screen coordinates).
    virtual void showPanel(const panel::PanelModel& model, panel::Rect caret) = 0;

    /// Hides the candidate panel; harmless when hidden.
    virtual void hidePanel() = 0;

    /// Shows the chip with `text` at `caret`. Hiding it later is the caller's business.
    virtual void showChip(const std::string& text, panel::Rect caret) = 0;

    /// Hides the chip; harmless when hidden.
    virtual void hideChip() = 0;

    /// The pointer's position in screen coordinates.
    virtual panel::Point pointer() const = 0;

    /// Whether a mouse button is held down now.
    virtual bool isMouseButtonDown() const = 0;
};

} // namespace tavrin::ime
