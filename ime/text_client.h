#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>

#include "panel/geometry.h"

namespace tavrin::ime {

/// "No position": a range whose location is kNotFound means "wherever the client sees fit" — for
/// a replacement range, the marked text or else the selection.
inline constexpr std::size_t kNotFound = std::numeric_limits<std::size_t>::max();

/// A range of a client document in UTF-16 code units.
struct TextRange {
    std::size_t location = kNotFound;
    std::size_t length = 0;

    bool operator==(const TextRange&) const = default;
};

/// The text field the input method types into, as the host's toolkit offers it. Texts are UTF-8;
/// positions and lengths are UTF-16 code units of the document. Main thread only. No call throws.
class TextClient {
public:
    virtual ~TextClient() = default;

    /// Shows `text` as the marked (uncommitted) text in place of `replacement`, with the caret or
    /// selection at `selection` inside it. An empty `text` removes the marked text.
    virtual void setMarkedText(const std::string& text, TextRange selection,
                               TextRange replacement) = 0;

    /// Commits `text` in place of `replacement` (kNotFound: the marked text, else the selection)
    /// and removes the marked text. False, with nothing inserted, when the client cannot replace
    /// an explicit `replacement` (it offers no access to its text).
    virtual bool insertText(const std::string& text, TextRange replacement) = 0;

    /// True when `insertText` can replace an explicit range: the client gives access to its
    /// text. A terminal, or an application that reports no surrounding text, cannot.
    virtual bool canReplaceText() const = 0;

    /// The selection, or the caret as an empty range; location kNotFound when unknown.
    virtual TextRange selectedRange() const = 0;

    /// The marked text's range; location kNotFound when there is none.
    virtual TextRange markedRange() const = 0;

    /// The document text in `range`, clipped to the document; nullopt when the client cannot
    /// read its document back.
    virtual std::optional<std::string> substring(TextRange range) const = 0;

    /// The line-height rectangle at the caret in screen coordinates; the zero rectangle when the
    /// client cannot tell.
    virtual panel::Rect caretRect() const = 0;

    /// The client application's identifier; empty when it has none.
    virtual std::string appId() const = 0;
};

} // namespace tavrin::ime
