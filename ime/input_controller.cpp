#include "ime/input_controller.h"

#include <algorithm>

#include "bridge/json_call.h"
#include "common/graphemes.h"
#include "ime/activation.h"
#include "ime/commit_swap.h"
#include "ime/composition_panel.h"
#include "ime/languages.h"
#include "ime/log.h"
#include "ime/target_tone.h"
#include "ime/utf16.h"

namespace tavrin::ime {

// reply_ gets a function rather than a rectangle, so the caret is looked up when it is needed and
// not at construction. It captures this, so it must not be called after the controller is gone.
TavrinInputController::TavrinInputController(ImeProcess& process, TextClient* client)
    : process_(process), client_(client), shift_(process.loop.now()),
      translation_(process.loop, process.transport, *this),
      reply_(process.panels, process.transport, [this] { return caretRect(nullptr); }) {}

// The target is read and written with appId_, which activateServer sets; the tone is read without
// it and so does not depend on the application.
std::string TavrinInputController::target() const {
    return readTarget(process_.prefs, appId_);
}

std::string TavrinInputController::tone() const {
    return readTone(process_.prefs);
}

std::string TavrinInputController::chinese() const {
    return comp_.chinese(target(), tone(), translation_.result());
}

void TavrinInputController::setTarget(const std::string& code) {
    writeTarget(process_.prefs, appId_, code);
}

void TavrinInputController::cycleTarget(bool back, TextClient* sender) {
    if (LANGS.empty()) {
        return;
    }
    setTarget(nextInCycle(LANGS, target(), back));
    if (!empty() && !reply_.active()) {
        show(sender);
    }
}

panel::Rect TavrinInputController::caretRect(TextClient* sender) const {
    if (TextClient* c = cl(sender)) {
        const panel::Rect r = c->caretRect();
        if (!(r == panel::Rect{})) {
            return r;
        }
    }
    // Top-left origin: the 1×18 box spans from 2 to 20 px below the pointer.
    const panel::Point p = process_.panels.pointer();
    return {p.x, p.y + 2, 1, 18};
}

void TavrinInputController::reset(TextClient* sender) {
    comp_.clear();
    translation_.reset();
    waitTimer_.reset();
    if (TextClient* c = cl(sender)) {
        c->setMarkedText("", {0, 0}, {kNotFound, 0});
    }
    process_.panels.hidePanel();
}

// appId_ has to be set before keys arrive, since target() and setTarget() use it. Without a client
// it is empty.
void TavrinInputController::activateServer(TextClient* sender) {
    TextClient* c = cl(sender);
    appId_ = c ? c->appId() : std::string();
    dlog("activate " + (appId_.empty() ? std::string("?") : appId_));
    fetchLanguages(process_);
    fetchTerms(process_);
}

void TavrinInputController::deactivateServer(TextClient* sender) {
    leaveField(sender);
    process_.prefs.writeSoon();
}

void TavrinInputController::commitComposition(TextClient* sender) {
    if (!empty()) {
        commitText(chinese(), "zh", sender);
    }
}

void TavrinInputController::focusOut(TextClient* sender) {
    leaveField(sender);
}

void TavrinInputController::leaveField(TextClient* sender) {
    reply_.close();
    commitComposition(sender);
    process_.panels.hidePanel();
    process_.panels.hideChip();
    // Tab in the next field is that field's own.
    process_.commitSwap.forget();
}

// ---- keys ----

bool TavrinInputController::handle(const KeyEvent& event, TextClient* sender) {
    if (event.type == kFlagsChanged) {
        if (shift_.flagsChanged(event.keyCode, event.flags, process_.loop.now(),
                                process_.panels.isMouseButtonDown())) {
            toggleLatin(sender);
        }
        return false;
    }
    if (event.type != kKeyDown) {
        return false;
    }
    shift_.keyDown();
    if (process_.latin) {
        const auto ch = event.ch();
        if (ch && startsWithLetter(*ch) && !event.has(flag::kControl | flag::kCommand)) {
            chip("英 · 按 ⇧ 回中文", caretRect(sender));
        }
        return false;
    }
    if (reply_.active()) {
        const ReplyAssistant::KeyOutcome outcome = reply_.key(event, caretRect(sender));
        if (outcome.insert) {
            if (TextClient* c = cl(sender)) {
                c->insertText(*outcome.insert, {kNotFound, 0});
            }
        }
        if (outcome.consumed) {
            return true;
        }
    }
    if (event.has(flag::kControl | flag::kCommand)) {
        if (!empty()) {
            commitText(chinese(), "zh", sender);
        }
        process_.commitSwap.forget();
        process_.panels.hideChip();
        return false;
    }
    // Option alone: Caps Lock or any other modifier makes it an ordinary key.
    if (empty() && event.keyCode == key::kR &&
        (event.flags & flag::kDeviceIndependent) == flag::kOption) {
        reply_.start(process_.pasteboard.text(), target(), caretRect(sender));
        return true;
    }
    return empty() ? idleKey(event, sender) : compositionKey(event, sender);
}

bool TavrinInputController::idleKey(const KeyEvent& event, TextClient* sender) {
    if (event.keyCode == key::kTab && swapCommitted(event.has(flag::kShift), sender)) {
        return true;
    }
    process_.commitSwap.forget();
    process_.panels.hideChip();
    const auto ch = event.ch();
    if (!ch || !isLower(*ch) || event.has(flag::kShift | flag::kOption)) {
        return false;
    }
    comp_.raw += *ch;
    update(sender);
    return true;
}

bool TavrinInputController::compositionKey(const KeyEvent& event, TextClient* sender) {
    switch (event.keyCode) {
    case key::kReturn:
    case key::kKeypadEnter:
        if (!event.has(flag::kShift | flag::kOption) && target() != "zh") {
            commitTranslation(sender);
        } else {
            commitText(chinese(), "zh", sender);
        }
        return true;
    case key::kTab:
        cycleTarget(event.has(flag::kShift), sender);
        return true;
    case key::kSpace:
        if (!comp_.raw.empty()) {
            pick(static_cast<std::size_t>(comp_.page) * perPage, sender);
        } else {
            comp_.composed += " ";
            update(sender);
        }
        return true;
    case key::kGrave: {
        process_.prefs.setValue("tone", nextInCycle(TONES, tone(), false));
        comp_.toneCycled = true;
        show(sender);
        translation_.request(true);
        return true;
    }
    case key::kDelete:
        comp_.deleteBackward();
        if (empty()) {
            reset(sender);
        } else {
            update(sender);
        }
        return true;
    case key::kEscape:
        reset(sender);
        return true;
    case key::kHome:
    case key::kEnd:
        return true;
    case key::kPageUp:
    case key::kLeft:
    case key::kUp:
        turnPage(-1, sender);
        return true;
    case key::kPageDown:
    case key::kRight:
    case key::kDown:
        turnPage(+1, sender);
        return true;
    default:
        characterKey(event, sender);
        return true;
    }
}

void TavrinInputController::characterKey(const KeyEvent& event, TextClient* sender) {
    const auto ch = event.ch();
    if (!ch) {
        return;
    }
    if (isLower(*ch) && !event.has(flag::kOption)) {
        comp_.raw += *ch;
        update(sender);
        return;
    }
    if (isUpper(*ch)) {
        convertTail();
        comp_.composed += *ch;
        update(sender);
        return;
    }
    if (*ch == "'") {
        if (!comp_.raw.empty() && comp_.raw.back() != '\'') {
            comp_.raw += '\'';
        }
        update(sender);
        return;
    }
    if (*ch == "-" || *ch == "[") {
        turnPage(-1, sender);
        return;
    }
    if (*ch == "=" || *ch == "]") {
        turnPage(+1, sender);
        return;
    }
    if (isDigit(*ch)) {
        const int n = (*ch)[0] - '0';
        if (!comp_.raw.empty() && n >= 1) {
            pick(static_cast<std::size_t>(comp_.page * perPage + n - 1), sender);
            return;
        }
        if (comp_.raw.empty() && n >= 1 &&
            static_cast<std::size_t>(n) <= comp_.predictions.size()) {
            comp_.composed += comp_.predictions[static_cast<std::size_t>(n - 1)];
            update(sender);
            return;
        }
        convertTail();
        comp_.composed += *ch;
        update(sender);
        return;
    }
    if (hasControlCharacter(event.characters)) {
        return;
    }
    convertTail();
    if (const auto punct = punctuationFor(*ch)) {
        comp_.composed += *punct;
    } else {
        comp_.composed += event.characters;
    }
    update(sender);
}

void TavrinInputController::toggleLatin(TextClient* sender) {
    if (!process_.latin && !empty()) {
        std::string text = comp_.composed + comp_.raw;
        std::erase(text, '\'');
        TextClient* c = cl(sender);
        reset(sender);
        if (c) {
            c->insertText(text, {kNotFound, 0});
        }
    }
    process_.latin = !process_.latin;
    process_.commitSwap.forget();
    chip(process_.latin ? "英" : "中", caretRect(sender));
}

// ---- composition ----

void TavrinInputController::setMarked(const std::string& text, TextClient* sender) {
    if (TextClient* c = cl(sender)) {
        c->setMarkedText(text, {utf16Length(text), 0}, {kNotFound, 0});
    }
}

void TavrinInputController::update(TextClient* sender) {
    engine::PinyinEngine& engine = process_.engine;
    if (!engine.loaded()) {
        setMarked(comp_.composed + comp_.raw, sender);
        std::weak_ptr<TavrinInputController> weak = weak_from_this();
        // The retry goes to the controller's own client: the sender of this call may be gone.
        waitTimer_ = process_.loop.after(kEngineWait, [weak] {
            if (auto self = weak.lock()) {
                self->update(nullptr);
            }
        });
        return;
    }
    waitTimer_.reset();
    comp_.convert(engine, process_.phrases, kCandidateLimit, perPage);
    translation_.compositionChanged();
    setMarked(comp_.composed + comp_.pinyin(), sender);
    show(sender);
    translation_.request(false);
}

void TavrinInputController::show(TextClient* sender) {
    if (empty()) {
        process_.panels.hidePanel();
        return;
    }
    const std::string key = compositionKey();
    const std::string tgt = target();
    const std::vector<std::string> labels = displayCands();
    const TranslationLine line{translation_.status(), translation_.isError(),
                               tgt == "zh" ? std::string() : translation_.textFor(key, tgt),
                               translation_.result().done, translation_.isCurrent(key)};
    process_.panels.showPanel(
        compositionPanel({comp_, labels, line, tgt, tone(), chinese(), langTags()}),
        caretRect(sender));
}

std::vector<std::string> TavrinInputController::displayCands() const {
    std::vector<std::string> labels;
    labels.reserve(comp_.cands.size());
    const std::string zh = translation_.textFor(compositionKey(), "zh");
    const bool fromCompanion = zh.size() > comp_.composed.size() && zh.starts_with(comp_.composed);
    for (const auto& c : comp_.cands) {
        labels.push_back(c.sentence && fromCompanion ? zh.substr(comp_.composed.size()) : c.word);
    }
    return labels;
}

void TavrinInputController::pick(std::size_t index, TextClient* sender) {
    if (index >= comp_.cands.size()) {
        return;
    }
    const engine::Cand c = comp_.cands[index];
    const std::string word = displayCands()[index];
    if (!c.sentence) {
        process_.learned.record(word);
    }
    comp_.composed += word;
    const auto k = static_cast<std::size_t>(std::max(c.k, 0));
    if (k < comp_.toks.size()) {
        // The pinyin holds letters and apostrophes only, so character offsets are byte offsets.
        const auto start = static_cast<std::size_t>(std::max(comp_.toks[k].start, 0));
        comp_.raw = start < comp_.raw.size() ? comp_.raw.substr(start) : std::string();
    } else {
        comp_.raw.clear();
    }
    update(sender);
}

void TavrinInputController::turnPage(int delta, TextClient* sender) {
    const int n = comp_.raw.empty() ? 0 : static_cast<int>(comp_.cands.size());
    if (n == 0) {
        comp_.page = 0;
    } else {
        comp_.page = std::clamp(comp_.page + delta, 0, (n + perPage - 1) / perPage - 1);
    }
    show(sender);
}

void TavrinInputController::convertTail() {
    if (comp_.raw.empty() || !process_.engine.loaded()) {
        return;
    }
    if (const std::string zh = translation_.textFor(compositionKey(), "zh");
        zh.size() > comp_.composed.size() && zh.starts_with(comp_.composed)) {
        comp_.composed = zh;
        comp_.raw.clear();
        return;
    }
    comp_.composed += process_.engine.sentence(process_.engine.tokenize(comp_.raw));
    comp_.raw.clear();
}

// ---- commit and swap ----

void TavrinInputController::commitText(const std::string& text, const std::string& lang,
                                       TextClient* sender) {
    TextClient* c = cl(sender);
    std::size_t start = 0;
    if (c) {
        const TextRange marked = c->markedRange();
        const TextRange selected = c->selectedRange();
        start = marked.location != kNotFound
                    ? marked.location
                    : (selected.location != kNotFound ? selected.location : 0);
    }
    std::map<std::string, std::string> texts{{"zh", chinese()}};
    const std::string key = compositionKey();
    for (const auto& code : LANGS) {
        if (code != "zh") {
            if (const std::string t = translation_.textFor(key, code); !t.empty()) {
                texts[code] = t;
            }
        }
    }
    const panel::Rect rect = caretRect(sender);
    reset(sender);
    if (text.empty()) {
        return;
    }
    if (c) {
        c->insertText(text, {kNotFound, 0});
    }
    texts[lang] = text;
    process_.commitSwap.remember(LastCommit{texts, lang, process_.loop.now(), start}, c);
    if (lang != "zh") {
        bridge::bridgeCall(process_.transport, "/ime/commit",
                           nlohmann::json{{"text", texts["zh"]}, {"target", lang}},
                           [](std::optional<nlohmann::json>) {});
    }
    showChip(rect);
}

bool TavrinInputController::swapCommitted(bool back, TextClient* sender) {
    const panel::Rect rect = caretRect(sender);
    switch (process_.commitSwap.tab(cl(sender), back, process_.loop.now())) {
    case CommitSwap::Tab::Swapped:
        showChip(rect);
        return true;
    case CommitSwap::Tab::Refused:
        chip(CommitSwap::kRefusedHint, rect);
        return true;
    case CommitSwap::Tab::Passed:
        break;
    }
    return false;
}

void TavrinInputController::showChip(panel::Rect rect) {
    if (const std::string hint = process_.commitSwap.hint(); !hint.empty()) {
        chip(hint, rect);
    } else {
        process_.panels.hideChip();
    }
}

void TavrinInputController::chip(const std::string& text, panel::Rect rect) {
    process_.panels.showChip(text, rect);
    PanelHost& panels = process_.panels;
    // A single character such as "英" is read at a glance and stays one second; longer hints stay
    // four.
    const auto shown = graphemeCount(text) < 2 ? std::chrono::seconds(1) : std::chrono::seconds(4);
    // The chip is the process's, so its timer is too: it never refers to this controller.
    process_.chipTimer = process_.loop.after(shown, [&panels] { panels.hideChip(); });
}

// ---- live translation ----

void TavrinInputController::commitTranslation(TextClient* sender) {
    // A composition of spaces alone is discarded, with nothing inserted or sent for translation.
    if (isBlank(chinese())) {
        reset(sender);
        return;
    }
    // Nothing is inserted here; the text comes in through commitTranslated, and the composition
    // stays open until then.
    translation_.commit();
}

TranslationSource TavrinInputController::translationSource() const {
    return {compositionKey(), comp_.composed, comp_.pinyin(), comp_.composed + comp_.tailSentence,
            target(),         tone()};
}

void TavrinInputController::translationChanged() {
    // No key event is behind this call, so there is no sender to pass and the controller's own
    // client is used.
    show(nullptr);
}

void TavrinInputController::commitTranslated(const std::string& text, const std::string& lang) {
    // An empty commit would end the composition and insert nothing: what was typed would vanish.
    if (text.empty()) {
        return;
    }
    commitText(text, lang, nullptr);
}

void TavrinInputController::suggestNext(std::vector<std::string> words) {
    if (comp_.raw.empty()) {
        comp_.predictions = std::move(words);
    }
}

} // namespace tavrin::ime
