#pragma once

#include <cstdint>

namespace tavrin::agent::x11 {

/// The X keysym of a macOS virtual key code (ANSI layout), or 0 when the key has none.
unsigned long keysymForMacKey(std::uint32_t keyCode);

/// X modifier bits of a Carbon hot-key mask (command 256, shift 512, option 2048, control 4096);
/// other bits are ignored.
unsigned carbonToX(std::uint32_t carbonMask);

} // namespace tavrin::agent::x11
