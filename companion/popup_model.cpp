#include "companion/popup_model.h"

#include "common/graphemes.h"
#include "common/utf8.h"

namespace tavrin::companion {

namespace {

constexpr const char* kWaiting = "翻译中…";
constexpr const char* kNoTranslation = "没有这种语言的译文";
constexpr const char* kReading = "正在读消息、写回复…";
constexpr const char* kNoAnswer = "翻译服务没有回答";

// The number comes from the limit itself, so the notice stays right when the limit changes.
std::string cutNotice() {
    return "文字太长，只翻译了开头 " + std::to_string(kMaxSelectionCharacters) + " 个字";
}

/// `line` cut to `width` characters, with "…" when it was longer.
std::string clipped(std::string_view line, std::size_t width) {
    const std::string_view kept = graphemePrefix(line, width);
    return kept.size() < line.size() ? std::string(kept) + "…" : std::string(line);
}

// A missing key and a value of another type both give an empty string, so callers need only one
// check.
std::string stringIn(const nlohmann::json& object, const std::string& key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

} // namespace

std::string excerptOf(const std::string& text, std::size_t lines, std::size_t width) {
    std::string out;
    std::string_view rest = text;
    std::size_t taken = 0;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = trimWhitespace(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.empty()) {
            continue;
        }
        if (taken == lines) {
            return out + "…";
        }
        out += (taken++ == 0 ? "" : "\n") + clipped(line, width);
    }
    return out;
}

// The plan must list at least one language, with the target first: later methods take
// languages_.front() as the target without checking.
TranslationPopupState::TranslationPopupState(const std::string& source, const TranslationPlan& plan,
                                             bool cut, bool editable)
    : source_(source), languages_(plan.languages), current_(plan.job.target.code), cut_(cut),
      editable_(editable), fromCustomer_(plan.job.target.code == "zh") {}

void TranslationPopupState::onEvent(const nlohmann::json& event) {
    if (!event.is_object()) {
        return;
    }
    // Texts already received are kept, so a finished translation outlives a later error.
    if (const std::string error = stringIn(event, "error"); !error.empty()) {
        error_ = error;
        return;
    }
    for (const Language& lang : languages_) {
        if (const auto it = event.find(lang.code); it != event.end() && it->is_string()) {
            // Replaces rather than appends: each event carries the whole text so far, as "Привет,"
            // and then "Привет, мир".
            texts_[lang.code] = it->get<std::string>();
        }
    }
    if (event.value("done", false)) {
        targetDone_ = true;
    }
}

void TranslationPopupState::onFinished() {
    finished_ = true;
}

bool TranslationPopupState::choose(const std::string& code) {
    for (const Language& lang : languages_) {
        if (lang.code == code) {
            current_ = code;
            return true;
        }
    }
    return false;
}

std::string TranslationPopupState::finishedText() const {
    // Only the target grows piece by piece and needs "done". Another language counts as complete
    // as soon as it has a text.
    const bool target = current_ == languages_.front().code;
    const bool complete = target ? targetDone_ : texts_.count(current_) != 0;
    const auto it = texts_.find(current_);
    return complete && it != texts_.end() ? it->second : std::string{};
}

// The order of the branches is the priority: a finished translation beats an error, an error beats
// the plain end of the stream, and only then does growing or waiting text show.
TranslationPopupModel TranslationPopupState::model() const {
    TranslationPopupModel m;
    m.source = editable_ ? source_ : excerptOf(source_, 3, 60);
    m.editable = editable_;
    m.offerReply = fromCustomer_;
    m.notice = cut_ ? cutNotice() : std::string{};
    const std::string& target = languages_.front().code;
    for (const Language& lang : languages_) {
        const bool ready = lang.code == target ? targetDone_ : texts_.count(lang.code) != 0;
        m.chips.push_back({lang.code, lang.tag, lang.code == current_, ready});
    }
    const auto it = texts_.find(current_);
    const std::string done = finishedText();
    if (!done.empty()) {
        m.text = done;
        m.pending = false;
        m.canCopy = true;
    } else if (!error_.empty() && (current_ == target || finished_)) {
        // The stream ends at an error: a language still missing will not come.
        m.text = error_;
        m.pending = false;
        m.error = true;
        m.offerSettings = true;
    } else if (finished_) {
        // A part of a translation that stopped half-way is not one.
        m.text = current_ == target ? kNoAnswer : kNoTranslation;
        m.pending = false;
        // Only a missing target is a failure; another language that never came gets a plain
        // status.
        m.error = current_ == target;
    } else if (it != texts_.end() && !it->second.empty()) {
        m.text = it->second; // growing
    } else {
        // Here and for growing text, `pending` keeps its default of true.
        m.text = kWaiting;
    }
    return m;
}

ReplyPopupState::ReplyPopupState(const std::string& source, bool cut) {
    model_.source = excerptOf(source, 3, 60);
    model_.meaning = kReading;
    model_.notice = cut ? cutNotice() : std::string{};
}

void ReplyPopupState::onAnswer(const nlohmann::json& answer) {
    // `pending` doubles as the guard for a single answer: a second one, or one after onFinished(),
    // changes nothing.
    if (!model_.pending || !answer.is_object()) {
        return;
    }
    model_.pending = false;
    if (const std::string error = stringIn(answer, "error"); !error.empty()) {
        model_.meaning = error;
        model_.error = true;
        model_.offerSettings = true;
        return;
    }
    model_.meaning = stringIn(answer, "meaning");
    // Names the key each reply's text stands under: with "ru", a reply reads {"ru": …, "zh": …}.
    const std::string lang = stringIn(answer, "lang");
    const auto replies = answer.find("replies");
    if (replies == answer.end() || !replies->is_array()) {
        return;
    }
    for (const nlohmann::json& reply : *replies) {
        if (!reply.is_object()) {
            continue;
        }
        ReplyPopupModel::Choice choice{stringIn(reply, lang), stringIn(reply, "zh")};
        // Skipped replies take no place in the list, so the numbers choice() accepts have no gaps.
        if (!choice.text.empty()) {
            model_.replies.push_back(std::move(choice));
        }
    }
}

void ReplyPopupState::onFinished() {
    // After an answer this does nothing, so the meaning or error already shown stays.
    if (model_.pending) {
        model_.pending = false;
        model_.error = true;
        model_.meaning = kNoAnswer;
    }
}

std::optional<std::string> ReplyPopupState::choice(int number) const {
    if (number < 1 || static_cast<std::size_t>(number) > model_.replies.size()) {
        return std::nullopt;
    }
    return model_.replies[static_cast<std::size_t>(number) - 1].text;
}

} // namespace tavrin::companion
