#include "ime/commit_swap.h"

#include <algorithm>
#include <utility>

#include "common/map_lookup.h"
#include "ime/languages.h"
#include "ime/utf16.h"

namespace tavrin::ime {

std::optional<std::string> nextLang(const std::string& after,
                                    const std::map<std::string, std::string>& texts, bool back) {
    const auto it = std::find(LANGS.begin(), LANGS.end(), after);
    if (it == LANGS.end()) {
        return std::nullopt;
    }
    const std::size_t count = LANGS.size();
    std::size_t i = static_cast<std::size_t>(it - LANGS.begin());
    const std::size_t step = back ? count - 1 : 1;
    for (std::size_t n = 0; n + 1 < count; ++n) {
        i = (i + step) % count;
        if (!lookup(texts, LANGS[i]).empty()) {
            return LANGS[i];
        }
    }
    return std::nullopt;
}

std::optional<LastCommit> swapCommit(const LastCommit& last, TextClient& client, bool back,
                                     MainLoop::TimePoint now) {
    const auto cur = last.texts.find(last.lang);
    const auto next = nextLang(last.lang, last.texts, back);
    if (cur == last.texts.end() || !next) {
        return std::nullopt;
    }
    const std::size_t len = utf16Length(cur->second);
    std::size_t start = last.start;
    if (const auto there = client.substring({start, len}); there && *there != cur->second) {
        // The text before the commit may have changed: look right before the caret instead.
        const std::size_t s = client.selectedRange().location;
        if (s == kNotFound || s < len) {
            return std::nullopt;
        }
        start = s - len;
        const auto again = client.substring({start, len});
        if (!again || *again != cur->second) {
            return std::nullopt;
        }
    }
    if (!client.insertText(lookup(last.texts, *next), {start, len})) {
        return std::nullopt;
    }
    return LastCommit{last.texts, *next, now, start};
}

void CommitSwap::remember(LastCommit commit, const TextClient* client) {
    if (client && !client->canReplaceText()) {
        last_.reset();
        return;
    }
    last_ = std::move(commit);
}

CommitSwap::Tab CommitSwap::tab(TextClient* client, bool back, MainLoop::TimePoint now) {
    // Where the client cannot replace text, Tab keeps its own meaning (a shell completes). A
    // commit with no other language version offers no swap (no hint showed one): Tab is then the
    // application's, like any Tab without a recent commit.
    if (!last_ || !client || !client->canReplaceText() || now - last_->at >= kWindow ||
        !nextLang(last_->lang, last_->texts, false)) {
        last_.reset();
        return Tab::Passed;
    }
    auto swapped = swapCommit(*last_, *client, back, now);
    if (!swapped) {
        last_.reset();
        return Tab::Refused;
    }
    last_ = std::move(swapped);
    return Tab::Swapped;
}

std::string CommitSwap::hint() const {
    if (!last_) {
        return {};
    }
    const auto next = nextLang(last_->lang, last_->texts, false);
    return next ? "⇥ 换成" + langName(*next) : std::string();
}

} // namespace tavrin::ime
