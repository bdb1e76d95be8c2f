#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ime/text_client.h"

namespace tavrin::ime {

/// A document held in memory, with the marked text, selection and replacement rules of a real
/// text field: the terminal host's document and the tests' client. Ranges out of the document are
/// clipped. Reading back can be switched off to play a client that cannot, and the caret
/// rectangle can be set (the zero rectangle: unknown).
class MemoryTextClient final : public TextClient {
public:
    explicit MemoryTextClient(std::string appId = "", std::string text = "");

    void setMarkedText(const std::string& text, TextRange selection,
                       TextRange replacement) override;
    bool insertText(const std::string& text, TextRange replacement) override;

    bool canReplaceText() const override { return replaceable_; }

    TextRange selectedRange() const override { return selection_; }

    TextRange markedRange() const override;
    std::optional<std::string> substring(TextRange range) const override;

    panel::Rect caretRect() const override { return caret_; }

    std::string appId() const override { return appId_; }

    /// The whole document, marked text included.
    std::string text() const;

    /// The marked text; nullopt when there is none.
    std::optional<std::string> markedText() const;

    /// The texts inserted, in order: the last kInsertedKept at least, so that a long session
    /// (tavrin-try typed into for hours) does not grow with every key.
    const std::vector<std::string>& inserted() const { return inserted_; }

    static constexpr std::size_t kInsertedKept = 256;

    /// How many texts were inserted in all.
    std::size_t insertions() const { return insertions_; }

    void setSelection(TextRange selection);

    void setReadable(bool readable) { readable_ = readable; }

    /// Plays a client that only appends: explicit replacement ranges fail.
    void setReplaceable(bool replaceable) { replaceable_ = replaceable; }

    void setCaretRect(panel::Rect caret) { caret_ = caret; }

    void setAppId(std::string appId) { appId_ = std::move(appId); }

private:
    // The range a replacement of `replacement` actually covers, clipped to the document.
    TextRange target(TextRange replacement) const;
    TextRange clip(TextRange range) const;

    std::u16string doc_;
    std::optional<TextRange> marked_;
    TextRange selection_{0, 0};
    std::vector<std::string> inserted_;
    std::size_t insertions_ = 0;
    bool readable_ = true;
    bool replaceable_ = true;
    panel::Rect caret_{100, 200, 1, 18};
    std::string appId_;
};

} // namespace tavrin::ime
