#pragma once

#include <optional>
#include <string>

#include <fcitx/inputcontext.h>

#include "ime/fcitx5/x11_panel_host.h"
#include "ime/text_client.h"

namespace tavrin::ime::fcitx5 {

/// The text field of one fcitx5 input context. fcitx5 keeps no document: the client reports the
/// text around its caret (surrounding text, in code points) when it can, and the marked text is
/// the preedit, kept here and shown by the client with the cursor after it. The document this
/// client offers is the surrounding text with the preedit at its caret; without surrounding text
/// the selection is unknown and nothing can be read back.
class InputContextClient final : public TextClient {
public:
    /// A client whose application shows no preedit has its composition shown on `panels`.
    InputContextClient(fcitx::InputContext& ic, X11PanelHost& panels) : ic_(ic), panels_(panels) {}

    ~InputContextClient() override;
    InputContextClient(const InputContextClient&) = delete;
    InputContextClient& operator=(const InputContextClient&) = delete;

    void setMarkedText(const std::string& text, TextRange selection,
                       TextRange replacement) override;
    bool insertText(const std::string& text, TextRange replacement) override;

    bool canReplaceText() const override { return hasSurroundingText(); }

    TextRange selectedRange() const override;
    TextRange markedRange() const override;
    std::optional<std::string> substring(TextRange range) const override;
    panel::Rect caretRect() const override;

    /// The program's name; where the frontend tells none (Wayland's text-input, which carries no
    /// application identity, and some XIM clients), the frontend in brackets, "(wayland_v2)", so
    /// that the log and the per-application target still name where the field lives.
    std::string appId() const override;

    /// The client reported a new caret rectangle. While composing the panel keeps to where the
    /// composition starts, so a caret moving along the composition's line is not a move; a caret
    /// on another line, or left of that start (the field scrolled or moved), is, and becomes the
    /// new start. True when the panel should go to caretRect() again.
    bool caretMoved();

    fcitx::InputContext& inputContext() const { return ic_; }

private:
    bool hasSurroundingText() const;
    // The caret of the surrounding text in UTF-16 units.
    std::size_t caretUnits() const;
    void showPreedit(const std::string& text, std::size_t caretUnits);

    fcitx::InputContext& ic_;
    X11PanelHost& panels_;
    // Where the composition starts: the caret the client reported before its first letter. The
    // client reports only its caret, which moves along the composition, and reports it after
    // the key that moved it.
    std::optional<fcitx::Rect> anchor_;
    std::string preedit_;
    std::size_t preeditCaret_ = 0; ///< UTF-16 units into preedit_
};

} // namespace tavrin::ime::fcitx5
