#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "companion/desktop_requests.h"

namespace tavrin::companion {

/// The first lines of `text` for a popup's head: at most `lines` lines of at most `width` code
/// points each, "…" where something was left out.
std::string excerptOf(const std::string& text, std::size_t lines, std::size_t width);

struct PopupChip {
    std::string code;
    std::string tag;
    bool current = false;
    /// Its translation has come.
    bool ready = false;

    bool operator==(const PopupChip&) const = default;
};

/// What a translation popup shows, decided without a toolkit.
struct TranslationPopupModel {
    /// The head: the first lines of what was selected.
    std::string source;
    std::vector<PopupChip> chips;
    /// The translation into the current language so far, the error, or what is being waited for.
    std::string text;
    /// `text` is still growing or is a status: drawn dimmer.
    bool pending = true;
    bool error = false;
    /// A line under the text, such as that only the beginning was translated.
    std::string notice;
    /// A button that opens the settings: the backend is missing or failing.
    bool offerSettings = false;
    /// `text` is a translation worth copying.
    bool canCopy = false;
    /// The source came from a picture: `source` is the whole text, for the user to mend a misread
    /// character and translate again.
    bool editable = false;
    /// The source is a customer's message (not Chinese): replies to it can be drafted.
    bool offerReply = false;

    bool operator==(const TranslationPopupModel&) const = default;
};

/// A translation popup's state, fed with the events of the service's stream.
class TranslationPopupState {
public:
    /// `editable`: the source was recognised in a picture rather than selected.
    TranslationPopupState(const std::string& source, const TranslationPlan& plan, bool cut,
                          bool editable = false);

    /// One event: {"zh": "…"}, {"zh": "…", "done": true}, {"en": "…"} or {"error": "…"}.
    void onEvent(const nlohmann::json& event);
    /// The stream is over; no more events come.
    void onFinished();
    /// The user picked another language's chip; false when the popup has no such language.
    bool choose(const std::string& code);

    TranslationPopupModel model() const;

    /// The current language's translation once it is complete; empty before.
    std::string finishedText() const;

private:
    std::string source_;
    std::vector<Language> languages_;
    std::string current_;
    std::map<std::string, std::string> texts_;
    bool targetDone_ = false;
    bool finished_ = false;
    std::string error_;
    bool cut_;
    bool editable_;
    bool fromCustomer_;
};

/// What the reply popup shows: the customer's message in Chinese and the replies to choose from.
struct ReplyPopupModel {
    std::string source;
    /// The meaning in Chinese, or the status while waiting, or the error.
    std::string meaning;
    bool pending = true;
    bool error = false;
    bool offerSettings = false;

    struct Choice {
        /// The reply in the customer's language: what is pasted.
        std::string text;
        /// The same in Chinese, for the seller.
        std::string chinese;

        bool operator==(const Choice&) const = default;
    };

    std::vector<Choice> replies;
    std::string notice;

    bool operator==(const ReplyPopupModel&) const = default;
};

class ReplyPopupState {
public:
    ReplyPopupState(const std::string& source, bool cut);

    /// The service's one answer: {"meaning", "lang", "replies"} or {"error"}.
    void onAnswer(const nlohmann::json& answer);
    /// The request ended without an answer (the model server went away mid-way).
    void onFinished();

    ReplyPopupModel model() const { return model_; }

    /// The text of reply `number` (1, 2, 3…) to paste; nothing when there is none.
    std::optional<std::string> choice(int number) const;

private:
    ReplyPopupModel model_;
};

} // namespace tavrin::companion
