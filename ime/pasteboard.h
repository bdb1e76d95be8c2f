#pragma once

#include <string>

namespace tavrin::ime {

/// The plain text of the system clipboard. Main thread only.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    /// The clipboard's plain text; empty when it holds none or cannot be read.
    virtual std::string text() const = 0;
};

} // namespace tavrin::ime
