#pragma once

#include <map>
#include <optional>
#include <string>

#include "common/main_loop.h"
#include "ime/composition.h"
#include "ime/text_client.h"

namespace tavrin::ime {

// The post-commit language swap: Tab right after a commit replaces the committed text by its
// next language version, in the field where it was committed.

/// The first language after `after` (before it, with `back`) in LANGS order, cycling, that has
/// a non-empty text in `texts`; nullopt when there is none or `after` is not in LANGS.
std::optional<std::string> nextLang(const std::string& after,
                                    const std::map<std::string, std::string>& texts, bool back);

/// Replaces the text of `last` in `client` by its next language version (see nextLang) and
/// returns what was committed then. The text is looked for where the commit began and, when the
/// text before it changed, right before the caret. Nullopt, with the document untouched, when
/// there is no other version, the text is not there, or the client refuses the replacement.
std::optional<LastCommit> swapCommit(const LastCommit& last, TextClient& client, bool back,
                                     MainLoop::TimePoint now);

} // namespace tavrin::ime
