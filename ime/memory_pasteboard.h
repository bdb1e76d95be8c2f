#pragma once

#include <string>

#include "ime/pasteboard.h"

namespace tavrin::ime {

/// A clipboard held in memory, set by its owner.
class MemoryPasteboard final : public Pasteboard {
public:
    std::string text() const override { return text_; }

    void setText(std::string text) { text_ = std::move(text); }

private:
    std::string text_;
};

} // namespace tavrin::ime
