#pragma once

#include <memory>

#include "scriptfilter/converter.h"

namespace tavrin::scriptfilter {

/// Traditional to Simplified Chinese with ICU's "Hant-Hans" transliterator. Building it loads
/// ICU's rules (tens of milliseconds), so a process makes one and keeps it. When ICU cannot
/// provide "Hant-Hans", the converter fails every conversion. Call from any one thread.
std::unique_ptr<ScriptConverter> makeHantHansConverter();

} // namespace tavrin::scriptfilter
