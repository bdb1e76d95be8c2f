#include "ime/try/session.h"

#include <utility>

#include "ime/utf16.h"

namespace tavrin::ime::tryout {

namespace {

using Json = nlohmann::ordered_json;

// Function keys type private-use characters and control keys control characters; neither is
// text a document takes.
bool isText(const std::string& characters) {
    if (characters.empty()) {
        return false;
    }
    const auto lead = static_cast<unsigned char>(characters[0]);
    if (lead < 0x20 || lead == 0x7f) {
        return false;
    }
    const std::u16string units = toUtf16(characters);
    return !(units.size() == 1 && units[0] >= 0xE000 && units[0] <= 0xF8FF);
}

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

Json panelJson(const panel::PanelModel& model) {
    Json langs = Json::array();
    for (const panel::LangTag& lang : model.langs) {
        langs.push_back({{"code", lang.code}, {"tag", lang.tag}});
    }
    return Json{{"cands", model.cands},       {"highlight", model.highlight}, {"page", model.page},
                {"predict", model.predict},   {"target", model.target},       {"text", model.text},
                {"pending", model.pending},   {"isError", model.isError},     {"tone", model.tone},
                {"vertical", model.vertical}, {"header", model.header},       {"langs", langs}};
}

// Members are built in the order the header declares them, not in the order of this list:
// `panels_` and `pasteboard_` before `process_`, and `process_` and `document_` before
// `controller_`. Reordering the declarations would hand over members that don't exist yet.
TrySession::TrySession(engine::PinyinEngine& engine, MainLoop& loop, Preferences& prefs,
                       bridge::HttpTransport& transport,
                       std::function<void(MainLoop::Duration)> runLoopFor)
    : process_(engine, loop, prefs, panels_, pasteboard_, transport),
      controller_(std::make_shared<TavrinInputController>(process_, &document_)),
      runLoopFor_(std::move(runLoopFor)) {}

std::optional<bool> TrySession::apply(const ScriptEvent& event) {
    using Kind = ScriptEvent::Kind;
    // The flag is set once and never cleared: a key after "deactivate" doesn't activate again,
    // only an explicit "activate" does. A "deactivate" that comes first activates and then
    // deactivates.
    if (!activated_ && event.kind != Kind::Activate) {
        activated_ = true;
        controller_->activateServer(&document_);
    }
    switch (event.kind) {
    case Kind::Key:
        return key(event.key);
    case Kind::Type: {
        bool all = true;
        for (std::size_t at = 0; at < event.text.size();) {
            // The first character of the remaining text becomes one key, and its byte length moves
            // `at`: "A😀B" advances by 1, 4 and 1.
            const std::string ch = *KeyEvent{kKeyDown, 0, 0, event.text.substr(at)}.ch();
            // `key` stands left of `&&` so that it runs for each character, even after an earlier
            // one was declined.
            all = key(keyEventForCharacter(ch)) && all;
            at += ch.size();
        }
        return all;
    }
    case Kind::ShiftTap:
        // A tap is Shift going down and up with no key between. Both halves go straight to the
        // controller, so a declined one never reaches the document.
        controller_->handle(KeyEvent{kFlagsChanged, key::kShiftLeft, flag::kShift, ""}, &document_);
        return controller_->handle(KeyEvent{kFlagsChanged, key::kShiftLeft, 0, ""}, &document_);
    case Kind::Wait:
        runLoopFor_(event.wait);
        return std::nullopt;
    case Kind::Clipboard:
        pasteboard_.setText(event.text);
        return std::nullopt;
    case Kind::Activate:
        activated_ = true;
        // The app id has to be in place before `activateServer`, which receives this document as
        // its client.
        document_.setAppId(event.text);
        controller_->activateServer(&document_);
        return std::nullopt;
    case Kind::Deactivate:
        controller_->deactivateServer(&document_);
        return std::nullopt;
    }
    return std::nullopt;
}

bool TrySession::key(const KeyEvent& event) {
    const bool consumed = controller_->handle(event, &document_);
    if (!consumed) {
        passToDocument(event);
    }
    return consumed;
}

void TrySession::passToDocument(const KeyEvent& event) {
    if (event.has(flag::kControl | flag::kCommand)) {
        return;
    }
    const TextRange selection = document_.selectedRange();
    const std::size_t length = utf16Length(document_.text());
    switch (event.keyCode) {
    case key::kReturn:
    case key::kKeypadEnter:
        document_.insertText("\n", {kNotFound, 0});
        return;
    case key::kTab:
        document_.insertText("\t", {kNotFound, 0});
        return;
    case key::kDelete:
        deleteBackward();
        return;
    case key::kLeft:
        if (selection.length > 0 || selection.location == 0) {
            return moveCaret(selection.location);
        }
        return moveCaret(selection.location - unitsBefore(selection.location));
    case key::kRight: {
        const std::size_t end = selection.location + selection.length;
        if (selection.length > 0 || end >= length) {
            return moveCaret(end);
        }
        return moveCaret(end + unitsAfter(end));
    }
    case key::kHome:
        return moveCaret(0);
    case key::kEnd:
        return moveCaret(length);
    default:
        if (isText(event.characters)) {
            document_.insertText(event.characters, {kNotFound, 0});
        }
    }
}

void TrySession::deleteBackward() {
    TextRange selection = document_.selectedRange();
    if (selection.length == 0) {
        if (selection.location == 0) {
            return;
        }
        const std::size_t units = unitsBefore(selection.location);
        selection = {selection.location - units, units};
    }
    document_.insertText("", selection);
}

// A surrogate pair is one character: the caret never stops inside it.
std::size_t TrySession::unitsBefore(std::size_t at) const {
    if (at < 2) {
        return 1;
    }
    const std::u16string pair = toUtf16(document_.substring({at - 2, 2}).value_or(""));
    return pair.size() == 2 && isHighSurrogate(pair[0]) && isLowSurrogate(pair[1]) ? 2 : 1;
}

std::size_t TrySession::unitsAfter(std::size_t at) const {
    // A missing or shorter substring fails the size test and counts as one unit, so callers check
    // for the end of the text themselves.
    const std::u16string pair = toUtf16(document_.substring({at, 2}).value_or(""));
    return pair.size() == 2 && isHighSurrogate(pair[0]) && isLowSurrogate(pair[1]) ? 2 : 1;
}

void TrySession::moveCaret(std::size_t location) {
    document_.setSelection({location, 0});
}

Json TrySession::state() const {
    const auto marked = document_.markedText();
    const auto& panel = panels_.panel();
    const auto& chip = panels_.chip();
    // `ordered_json` keeps the keys in the order written here. An absent mark, panel or chip
    // becomes an explicit null, so the same six keys are present in each state.
    return Json{{"doc", document_.text()},
                {"caret", document_.selectedRange().location},
                {"marked", marked ? Json(*marked) : Json(nullptr)},
                {"panel", panel ? panelJson(*panel) : Json(nullptr)},
                {"chip", chip ? Json(*chip) : Json(nullptr)},
                {"latin", process_.latin}};
}

} // namespace tavrin::ime::tryout
