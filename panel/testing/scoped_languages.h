#pragma once

// The language tables belong to the input method, and so does this helper: it lives in
// ime/testing/scoped_languages.h. This name stays only until the input method's tests include it
// from there; nothing in the panel uses it.
#include "ime/testing/scoped_languages.h"

namespace tavrin::panel::testing {

using ime::testing::ScopedLanguages;

} // namespace tavrin::panel::testing
