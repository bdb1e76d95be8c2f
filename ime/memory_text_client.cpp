#include "ime/memory_text_client.h"

#include <algorithm>

#include "ime/utf16.h"

namespace tavrin::ime {

// The caret starts at the end of the text; doc_ is declared before selection_, so its size is
// known here.
MemoryTextClient::MemoryTextClient(std::string appId, std::string text)
    : doc_(toUtf16(text)), selection_{doc_.size(), 0}, appId_(std::move(appId)) {}

// In a document of 5 units, {3, 10} becomes {3, 2} and {9, 4} becomes {5, 0}.
TextRange MemoryTextClient::clip(TextRange range) const {
    const std::size_t start = std::min(range.location, doc_.size());
    return {start, std::min(range.length, doc_.size() - start)};
}

TextRange MemoryTextClient::target(TextRange replacement) const {
    if (replacement.location != kNotFound) {
        return clip(replacement);
    }
    return marked_ ? *marked_ : clip(selection_);
}

void MemoryTextClient::setMarkedText(const std::string& text, TextRange selection,
                                     TextRange replacement) {
    const TextRange at = target(replacement);
    const std::u16string units = toUtf16(text);
    doc_.replace(at.location, at.length, units);
    // Empty text ends the composition and leaves the caret where it stood.
    if (units.empty()) {
        marked_.reset();
        selection_ = {at.location, 0};
        return;
    }
    marked_ = TextRange{at.location, units.size()};
    // The selection is relative to the marked text: with 6 units marked at 10, {4, 5} becomes {14,
    // 2}.
    const std::size_t inside = std::min(selection.location, units.size());
    selection_ = {at.location + inside, std::min(selection.length, units.size() - inside)};
}

bool MemoryTextClient::insertText(const std::string& text, TextRange replacement) {
    if (!replaceable_ && replacement.location != kNotFound) {
        return false;
    }
    const TextRange at = target(replacement);
    const std::u16string units = toUtf16(text);
    // An explicit replacement range elsewhere leaves no marked text behind either, as real
    // clients drop the composition on any commit.
    if (marked_ && replacement.location != kNotFound) {
        doc_.erase(marked_->location, marked_->length);
        const TextRange shifted = at.location >= marked_->location + marked_->length
                                      ? TextRange{at.location - marked_->length, at.length}
                                      : at;
        marked_.reset();
        const TextRange clipped = clip(shifted);
        doc_.replace(clipped.location, clipped.length, units);
        selection_ = {clipped.location + units.size(), 0};
    } else {
        doc_.replace(at.location, at.length, units);
        marked_.reset();
        selection_ = {at.location + units.size(), 0};
    }
    if (inserted_.size() == 2 * kInsertedKept) {
        inserted_.erase(inserted_.begin(), inserted_.begin() + kInsertedKept);
    }
    inserted_.push_back(text);
    ++insertions_;
    return true;
}

TextRange MemoryTextClient::markedRange() const {
    return marked_.value_or(TextRange{kNotFound, 0});
}

std::optional<std::string> MemoryTextClient::substring(TextRange range) const {
    if (!readable_) {
        return std::nullopt;
    }
    const TextRange at = clip(range);
    return toUtf8(std::u16string_view(doc_).substr(at.location, at.length));
}

std::string MemoryTextClient::text() const {
    return toUtf8(doc_);
}

std::optional<std::string> MemoryTextClient::markedText() const {
    if (!marked_) {
        return std::nullopt;
    }
    return toUtf8(std::u16string_view(doc_).substr(marked_->location, marked_->length));
}

// Formerly marked text stays in the document as ordinary text.
void MemoryTextClient::setSelection(TextRange selection) {
    marked_.reset();
    selection_ = clip(selection);
}

} // namespace tavrin::ime
