#include "ime/fcitx5/input_context_client.h"

#include <algorithm>

#include <fcitx/inputpanel.h>
#include <fcitx/text.h>
#include <fcitx/userinterface.h>

#include "ime/utf16.h"

namespace tavrin::ime::fcitx5 {

// The capability alone is not enough: the client must also have supplied a valid text.
bool InputContextClient::hasSurroundingText() const {
    return ic_.capabilityFlags().test(fcitx::CapabilityFlag::SurroundingText) &&
           ic_.surroundingText().isValid();
}

// A character outside the basic plane is one code point but two units, so the cursor cannot be
// used as it is.
std::size_t InputContextClient::caretUnits() const {
    const auto& surrounding = ic_.surroundingText();
    return unitsOfCodePoints(surrounding.text(), surrounding.cursor());
}

InputContextClient::~InputContextClient() {
    if (!preedit_.empty()) {
        panels_.setComposition("");
    }
}

void InputContextClient::showPreedit(const std::string& text, std::size_t caret) {
    if (!ic_.capabilityFlags().test(fcitx::CapabilityFlag::Preedit) || !ic_.isPreeditEnabled()) {
        // fcitx5 would show it in its own input window at the caret, under Tavrin's panel: the
        // panel shows it instead, and fcitx5's window stays empty.
        panels_.setComposition(text);
        return;
    }
    // Clears what the panel may have shown before the client could draw the preedit itself.
    panels_.setComposition("");
    fcitx::Text preedit;
    if (!text.empty()) {
        // The controller decides what a composition becomes when the field loses the focus.
        preedit.append(text, {fcitx::TextFormatFlag::Underline, fcitx::TextFormatFlag::DontCommit});
        // The cursor is a byte offset: in "你好" a caret after 1 unit is at byte 3.
        preedit.setCursor(static_cast<int>(offsetOfUnits(text, caret).bytes));
    }
    ic_.inputPanel().setClientPreedit(preedit);
    ic_.updatePreedit();
    ic_.updateUserInterface(fcitx::UserInterfaceComponent::InputPanel);
}

void InputContextClient::setMarkedText(const std::string& text, TextRange selection,
                                       TextRange /*replacement*/) {
    if (text.empty() && preedit_.empty()) {
        return;
    }
    if (preedit_.empty()) {
        anchor_ = ic_.cursorRect();
    } else if (text.empty()) {
        anchor_.reset();
    }
    preedit_ = text;
    preeditCaret_ = std::min(selection.location, utf16Length(text));
    showPreedit(preedit_, preeditCaret_);
}

bool InputContextClient::insertText(const std::string& text, TextRange replacement) {
    // Without the client's text there is no deleting part of it.
    if (replacement.location != kNotFound && !hasSurroundingText()) {
        return false;
    }
    if (!preedit_.empty()) {
        preedit_.clear();
        preeditCaret_ = 0;
        anchor_.reset();
        showPreedit("", 0);
    }
    if (replacement.location != kNotFound) {
        // Replace a range of the client's text: delete it around the caret, then commit.
        const auto& surrounding = ic_.surroundingText();
        const std::string& doc = surrounding.text();
        const std::size_t start = offsetOfUnits(doc, replacement.location).codePoints;
        const std::size_t end =
            offsetOfUnits(doc, replacement.location + replacement.length).codePoints;
        const int offset = static_cast<int>(start) - static_cast<int>(surrounding.cursor());
        if (end > start) {
            ic_.deleteSurroundingText(offset, static_cast<unsigned>(end - start));
        }
    }
    if (!text.empty()) {
        ic_.commitString(text);
    }
    return true;
}

TextRange InputContextClient::selectedRange() const {
    if (!hasSurroundingText()) {
        return {kNotFound, 0};
    }
    const auto& surrounding = ic_.surroundingText();
    if (!preedit_.empty()) {
        return {caretUnits() + preeditCaret_, 0};
    }
    const std::size_t anchor = unitsOfCodePoints(surrounding.text(), surrounding.anchor());
    const std::size_t caret = caretUnits();
    return {std::min(anchor, caret), anchor > caret ? anchor - caret : caret - anchor};
}

TextRange InputContextClient::markedRange() const {
    if (preedit_.empty()) {
        return {kNotFound, 0};
    }
    return {hasSurroundingText() ? caretUnits() : 0, utf16Length(preedit_)};
}

std::optional<std::string> InputContextClient::substring(TextRange range) const {
    if (!hasSurroundingText()) {
        return std::nullopt;
    }
    std::u16string doc = toUtf16(ic_.surroundingText().text());
    doc.insert(std::min(caretUnits(), doc.size()), toUtf16(preedit_));
    const std::size_t start = std::min(range.location, doc.size());
    return toUtf8(
        std::u16string_view(doc).substr(start, std::min(range.length, doc.size() - start)));
}

std::string InputContextClient::appId() const {
    if (!ic_.program().empty()) {
        return ic_.program();
    }
    return std::string("(") + ic_.frontend() + ")";
}

bool InputContextClient::caretMoved() {
    if (!anchor_) {
        return true;
    }
    const fcitx::Rect& r = ic_.cursorRect();
    if (r.top() == anchor_->top() && r.height() == anchor_->height() &&
        r.left() >= anchor_->left()) {
        return false;
    }
    anchor_ = r;
    return true;
}

panel::Rect InputContextClient::caretRect() const {
    const fcitx::Rect& r = anchor_ ? *anchor_ : ic_.cursorRect();
    // Window-relative rectangles (some clients) say nothing about the screen; an empty one says
    // the client does not know.
    if (ic_.capabilityFlags().test(fcitx::CapabilityFlag::RelativeRect) ||
        (r.width() == 0 && r.height() == 0 && r.left() == 0 && r.top() == 0)) {
        return {};
    }
    return {static_cast<double>(r.left()), static_cast<double>(r.top()),
            static_cast<double>(std::max(r.width(), 1)),
            static_cast<double>(std::max(r.height(), 1))};
}

} // namespace tavrin::ime::fcitx5
