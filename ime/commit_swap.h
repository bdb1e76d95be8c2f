#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "common/main_loop.h"
#include "ime/text_client.h"

namespace tavrin::ime {

// The post-commit language swap: Tab right after a commit replaces the committed text by its
// next language version, in the field where it was committed.

/// What was committed last, for swapping it for another language version.
struct LastCommit {
    std::map<std::string, std::string> texts; ///< language code → text
    std::string lang;                         ///< the language committed
    MainLoop::TimePoint at;
    std::size_t start = 0; ///< document position (UTF-16) where the commit began

    bool operator==(const LastCommit&) const = default;
};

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

/// The last commit of the process and the window in which Tab swaps it. Shared by every
/// controller: the commit belongs to the field it went into, whichever controller made it.
class CommitSwap {
public:
    static constexpr auto kWindow = std::chrono::seconds(15);
    static constexpr const char* kRefusedHint = "这里换不了，可按 Ctrl+Z 撤销后重打";

    enum class Tab {
        Swapped, ///< the document holds the next version, and the swap goes on from there
        Refused, ///< a swap was on offer but the text could not be replaced: forgotten
        Passed,  ///< no swap on offer: the key is the application's, and the commit forgotten
    };

    /// A commit just made into `client` (null: none), starting at `start`. A client that cannot
    /// replace its text is offered no swap.
    void remember(LastCommit commit, const TextClient* client);

    void forget() { last_.reset(); }

    const std::optional<LastCommit>& last() const { return last_; }

    /// Tab (Shift+Tab with `back`) with nothing composed in `client` at `now`.
    Tab tab(TextClient* client, bool back, MainLoop::TimePoint now);

    /// "⇥ 换成English" when the last commit has another version to swap to; empty otherwise.
    std::string hint() const;

private:
    std::optional<LastCommit> last_;
};

} // namespace tavrin::ime
