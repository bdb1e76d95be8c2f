/*
 * Turns key events into a pinyin composition and the composition into committed text. handle sends
 * a key to Latin mode, the reply assistant, idleKey or compositionKey. Edits change comp_ and then
 * call update, which rebuilds tokens and candidates, marks the text in the client, redraws through
 * show and asks translation_ for a new result. Results come back through translationChanged and
 * commitTranslated, which act on the controller's own client. commitText ends a composition and
 * leaves a LastCommit in the shared process_, which a following Tab in idleKey can swap for
 * another language version.
 */
#include "ime/input_controller.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "bridge/json_call.h"
#include "common/graphemes.h"
#include "ime/activation.h"
#include "ime/commit_swap.h"
#include "ime/languages.h"
#include "ime/log.h"
#include "ime/target_tone.h"
#include "ime/utf16.h"

namespace tavrin::ime {

namespace {

// Counted in graphemes: a label of 18 is shown whole, while one of 19 is cut to 17 plus the
// ellipsis and so also takes 18.
constexpr std::size_t kLabelMax = 18;
constexpr std::size_t kLabelKeep = 17;

// A missing key gives an empty string and, unlike operator[], adds nothing to the map.
std::string lookup(const std::map<std::string, std::string>& m, const std::string& key) {
    const auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
}

// ASCII only. Letters that pass here are what comp_.raw is built from, so each takes one byte
// there; Delete and pick rely on that when they cut it by bytes.
bool isLower(const std::string& ch) {
    return ch.size() == 1 && ch[0] >= 'a' && ch[0] <= 'z';
}

bool isUpper(const std::string& ch) {
    return ch.size() == 1 && ch[0] >= 'A' && ch[0] <= 'Z';
}

bool isDigit(const std::string& ch) {
    return ch.size() == 1 && ch[0] >= '0' && ch[0] <= '9';
}

// Looks at the first code point only and accepts letters of any script. A character outside the
// BMP arrives as two UTF-16 units, which must be joined before ICU can classify it.
bool isLetter(const std::string& ch) {
    const std::u16string u = toUtf16(ch);
    if (u.empty())
        return false;
    UChar32 c = u[0];
    if (U16_IS_LEAD(u[0]) && u.size() > 1 && U16_IS_TRAIL(u[1]))
        c = U16_GET_SUPPLEMENTARY(u[0], u[1]);
    return u_isalpha(c);
}

// Spaces and tabs only: a composition of line breaks is still something to translate.
bool isBlank(const std::string& text) {
    // Empty text counts as blank too, since nothing is found in it.
    return text.find_first_not_of(" \t") == std::string::npos;
}

// C0 and C1 controls and DEL: keys that are no named key may still produce them (a forward
// Delete, an unflagged Control combination), and none of them belongs in a commit.
bool hasControlCharacter(const std::string& text) {
    // Tested on UTF-16 units because UTF-8 continuation bytes fall into the C1 range: "一" is E4 B8
    // 80, and a byte test would take its last byte for a control.
    const std::u16string u = toUtf16(text);
    return std::any_of(u.begin(), u.end(),
                       [](char16_t c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); });
}

// The second-last bound is where the last grapheme starts, so a character made of several code
// points goes as a whole. Fewer than two bounds means there is nothing to keep.
std::string withoutLastGrapheme(const std::string& text) {
    const auto bounds = graphemeBounds(text);
    return bounds.size() < 2 ? std::string() : text.substr(0, bounds[bounds.size() - 2]);
}

std::string cutLabel(const std::string& label) {
    if (graphemeCount(label) <= kLabelMax)
        return label;
    return std::string(graphemePrefix(label, kLabelKeep)) + "…";
}

} // namespace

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
    if (LANGS.empty())
        return;
    const auto it = std::find(LANGS.begin(), LANGS.end(), target());
    const std::size_t i = it == LANGS.end() ? 0 : static_cast<std::size_t>(it - LANGS.begin());
    // Going back adds size - 1 instead of subtracting 1, which keeps the unsigned index from
    // wrapping below zero: with 4 languages, back from 0 gives (0 + 3) % 4 = 3. A stored target
    // that is not in LANGS counts as index 0.
    const std::size_t step = back ? LANGS.size() - 1 : 1;
    setTarget(LANGS[(i + step) % LANGS.size()]);
    if (!empty() && !reply_.active())
        show(sender);
}

panel::Rect TavrinInputController::caretRect(TextClient* sender) const {
    if (TextClient* c = cl(sender)) {
        const panel::Rect r = c->caretRect();
        // An all-default rectangle is taken as the client not knowing its caret, and the pointer
        // position is used instead.
        if (!(r == panel::Rect{}))
            return r;
    }
    // Top-left origin: the 1×18 box spans from 2 to 20 px below the pointer.
    const panel::Point p = process_.panels.pointer();
    return {p.x, p.y + 2, 1, 18};
}

// Drops the composition without inserting it, along with its translation and any pending engine
// retry. Callers that still need the text, its translations or the marked range must read them
// first, as commitText and toggleLatin do.
void TavrinInputController::reset(TextClient* sender) {
    comp_.clear();
    translation_.reset();
    waitTimer_.reset();
    if (TextClient* c = cl(sender))
        c->setMarkedText("", {0, 0}, {kNotFound, 0});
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

// The commit comes before the clean-up because commitText stores a new lastCommit and may show a
// chip. In the other order both would outlive this client, and Tab in the next one could try to
// swap text that is not there.
void TavrinInputController::deactivateServer(TextClient* sender) {
    reply_.close();
    if (!empty())
        commitText(chinese(), "zh", sender);
    process_.panels.hidePanel();
    process_.panels.hideChip();
    process_.lastCommit.reset();
    process_.prefs.writeSoon();
}

// Unlike deactivateServer and focusOut, this leaves lastCommit and the chip alone, so the text can
// still be swapped with Tab.
void TavrinInputController::commitComposition(TextClient* sender) {
    if (!empty())
        commitText(chinese(), "zh", sender);
}

// Same order as in deactivateServer, for the same reason: the commit sets lastCommit and the chip
// again.
void TavrinInputController::focusOut(TextClient* sender) {
    reply_.close();
    commitComposition(sender);
    process_.panels.hidePanel();
    process_.panels.hideChip();
    process_.lastCommit.reset();
}

// ---- keys ----

bool TavrinInputController::handle(const KeyEvent& event, TextClient* sender) {
    // Modifier changes are never consumed, even when they toggle Latin mode, so the application
    // keeps seeing the true modifier state.
    if (event.type == kFlagsChanged) {
        if (shift_.flagsChanged(event.keyCode, event.flags, process_.loop.now(),
                                process_.panels.isMouseButtonDown()))
            toggleLatin(sender);
        return false;
    }
    if (event.type != kKeyDown)
        return false;
    // Told before any branch below can return, Latin mode included, so that shift_ hears of each
    // key press and not only those the composition uses.
    shift_.keyDown();
    // In Latin mode every key goes on to the application; typing a letter only brings up a
    // reminder of how to get back.
    if (process_.latin) {
        const auto ch = event.ch();
        if (ch && isLetter(*ch) && !event.has(flag::kControl | flag::kCommand))
            chip("英 · 按 ⇧ 回中文", caretRect(sender));
        return false;
    }
    if (reply_.active()) {
        const ReplyAssistant::KeyOutcome outcome = reply_.key(event, caretRect(sender));
        // Inserting and consuming are separate outcomes: a key may insert the reply and still go
        // on to the handling below.
        if (outcome.insert)
            if (TextClient* c = cl(sender))
                c->insertText(*outcome.insert, {kNotFound, 0});
        if (outcome.consumed)
            return true;
    }
    // A shortcut acts on the application's text, so the composition is committed as Chinese first
    // and the key then passed on. lastCommit is cleared after that commit, since the shortcut may
    // move or change the text a swap would replace.
    if (event.has(flag::kControl | flag::kCommand)) {
        if (!empty())
            commitText(chinese(), "zh", sender);
        process_.lastCommit.reset();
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
    const TextClient* c = cl(sender);
    // Where the client cannot replace text, Tab keeps its own meaning (a shell completes).
    // A commit with no other language version offers no swap (no hint showed one): Tab is then
    // the application's, like any Tab without a recent commit.
    if (event.keyCode == key::kTab && process_.lastCommit && c && c->canReplaceText() &&
        process_.loop.now() - process_.lastCommit->at < kSwapWindow &&
        nextLang(process_.lastCommit->lang, process_.lastCommit->texts, false)) {
        // Shift+Tab swaps in the other direction. If the swap fails, Tab is still consumed and the
        // user told, but lastCommit is dropped, so the next Tab belongs to the application again.
        if (swapCommitted(event.has(flag::kShift), sender))
            return true;
        chip("这里换不了，可按 Ctrl+Z 撤销后重打", caretRect(sender));
        process_.lastCommit.reset();
        return true;
    }
    // Any other key ends the swap offer, because the text around the commit may change from here
    // on.
    process_.lastCommit.reset();
    process_.panels.hideChip();
    const auto ch = event.ch();
    // Only a plain a to z starts a composition; capitals, digits and punctuation typed while idle
    // go to the application.
    if (!ch || !isLower(*ch) || event.has(flag::kShift | flag::kOption))
        return false;
    comp_.raw += *ch;
    update(sender);
    return true;
}

// Each path returns true: during a composition no key that gets here reaches the application, even
// one that does nothing. The overload without arguments is something else, the key under which
// translations are looked up.
bool TavrinInputController::compositionKey(const KeyEvent& event, TextClient* sender) {
    switch (event.keyCode) {
    case key::kReturn:
    case key::kKeypadEnter:
        // Shift or Option with Return commits the Chinese even when the target is another
        // language.
        if (!event.has(flag::kShift | flag::kOption) && target() != "zh")
            commitTranslation(sender);
        else
            commitText(chinese(), "zh", sender);
        return true;
    case key::kTab:
        cycleTarget(event.has(flag::kShift), sender);
        return true;
    case key::kSpace:
        if (!comp_.raw.empty()) {
            // The first candidate of the page on display. If there are no candidates, pick ignores
            // the index and the key is still consumed.
            pick(static_cast<std::size_t>(comp_.page) * perPage, sender);
        } else {
            comp_.composed += " ";
            update(sender);
        }
        return true;
    case key::kGrave: {
        const std::string current = tone();
        // An unknown stored tone counts as index 0, so the first press moves to TONES[1]. The
        // choice is saved in the preferences and so applies beyond this composition.
        const auto it = std::find(TONES.begin(), TONES.end(), current);
        const std::size_t i = it == TONES.end() ? 0 : static_cast<std::size_t>(it - TONES.begin());
        process_.prefs.setValue("tone", TONES[(i + 1) % TONES.size()]);
        // Makes show name the tone even when it is "biz", which otherwise has no label; without
        // it, cycling round to "biz" would look as if the tone had vanished.
        comp_.toneCycled = true;
        show(sender);
        translation_.request(true);
        return true;
    }
    case key::kDelete:
        if (!comp_.raw.empty())
            comp_.raw.pop_back(); // letters and apostrophes only: one byte each
        else
            comp_.composed = withoutLastGrapheme(comp_.composed);
        // Once the last character is gone the composition must end through reset, which also
        // clears the marked text, the translation and the panel.
        if (empty())
            reset(sender);
        else
            update(sender);
        return true;
    case key::kEscape:
        reset(sender);
        return true;
    // Swallowed, so that the application does not move its caret while text is marked.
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

// The order of the tests matters: what an earlier one takes never gets to the later ones. Text
// that is not pinyin first has the open tail converted by convertTail, so that it lands behind it:
// "你" with the tail "hao" and then "A" becomes "你好A" if the tail converts to "好".
void TavrinInputController::characterKey(const KeyEvent& event, TextClient* sender) {
    const auto ch = event.ch();
    if (!ch)
        return;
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
    // A syllable separator, as in "xi'an". It is added only after a letter, so the pinyin never
    // starts with one or holds two in a row; otherwise the key is consumed without effect.
    if (*ch == "'") {
        if (!comp_.raw.empty() && comp_.raw.back() != '\'')
            comp_.raw += '\'';
        update(sender);
        return;
    }
    // Tested before the punctuation below, so these paging keys never get to punctuationFor.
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
        // Digits count from 1 within the page: 3 on the second page is index perPage + 2. Zero
        // picks nothing and falls through to be typed as a digit.
        if (!comp_.raw.empty() && n >= 1) {
            pick(static_cast<std::size_t>(comp_.page * perPage + n - 1), sender);
            return;
        }
        // Without pinyin the digits choose predictions, but only those on offer: with two shown, 2
        // takes the second and 3 is typed as itself.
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
    // Checks event.characters because that is what may be appended below. The key is dropped here,
    // yet compositionKey still reports it as handled.
    if (hasControlCharacter(event.characters))
        return;
    convertTail();
    if (const auto punct = punctuationFor(*ch))
        comp_.composed += *punct;
    else
        comp_.composed += event.characters;
    update(sender);
}

void TavrinInputController::toggleLatin(TextClient* sender) {
    // Letters already typed are kept as Latin text rather than converted: "你" with the tail
    // "xi'an" is inserted as "你xian". The text is built before reset, which clears comp_.
    if (!process_.latin && !empty()) {
        std::string text = comp_.composed + comp_.raw;
        std::erase(text, '\'');
        TextClient* c = cl(sender);
        reset(sender);
        if (c)
            c->insertText(text, {kNotFound, 0});
    }
    process_.latin = !process_.latin;
    process_.lastCommit.reset();
    chip(process_.latin ? "英" : "中", caretRect(sender));
}

// ---- composition ----

void TavrinInputController::setMarked(const std::string& text, TextClient* sender) {
    // The caret goes to the end, counted in UTF-16 units and not bytes: for "你a" that is 2, not 4.
    if (TextClient* c = cl(sender))
        c->setMarkedText(text, {utf16Length(text), 0}, {kNotFound, 0});
}

// Has to run after each change to comp_.raw or comp_.composed, since the tokens, candidates, tail
// sentence and predictions are all derived from those two.
void TavrinInputController::update(TextClient* sender) {
    engine::PinyinEngine& engine = process_.engine;
    // Until the engine has loaded, the letters are marked as typed and the call is repeated after
    // kEngineWait, so typing early loses nothing.
    if (!engine.loaded()) {
        setMarked(comp_.composed + comp_.raw, sender);
        // The timer holds a weak pointer, so a controller that goes away in the meantime is
        // neither kept alive nor called.
        std::weak_ptr<TavrinInputController> weak = weak_from_this();
        // The retry goes to the controller's own client: the sender of this call may be gone.
        waitTimer_ = process_.loop.after(kEngineWait, [weak] {
            if (auto self = weak.lock())
                self->update(nullptr);
        });
        return;
    }
    waitTimer_.reset();
    comp_.toks = engine.tokenize(comp_.raw);
    comp_.cands = comp_.raw.empty() ? std::vector<engine::Cand>{}
                                    : engine.candidates(comp_.toks, kCandidateLimit);
    // Phrases are stored under letters alone, so "xi'an" and "xian" find the same one. It is put
    // first and covers all tokens, so picking it uses up the whole pinyin.
    std::string key = comp_.raw;
    std::erase(key, '\'');
    if (const auto it = process_.phrases.find(key); it != process_.phrases.end())
        comp_.cands.insert(comp_.cands.begin(),
                           engine::Cand{it->second, static_cast<int>(comp_.toks.size()), false});
    comp_.tailSentence = comp_.toks.empty() ? std::string() : engine.sentence(comp_.toks);
    comp_.predictions = comp_.raw.empty() && !comp_.composed.empty()
                            ? engine.predict(comp_.composed, perPage)
                            : std::vector<std::string>{};
    comp_.page = 0;
    // Comes after comp_ is rebuilt and before show, which reads the status and text of
    // translation_.
    translation_.compositionChanged();
    // Tokens are joined with apostrophes to show how the pinyin was split: "nihao" split in two is
    // marked as "ni'hao".
    std::string marked = comp_.composed;
    for (std::size_t i = 0; i < comp_.toks.size(); ++i)
        marked += (i ? "'" : "") + comp_.toks[i].text;
    setMarked(marked, sender);
    show(sender);
    translation_.request(false);
}

// Draws the panel from the current state and changes none of it, so it can be called whenever the
// tone, the page or a translation changes.
void TavrinInputController::show(TextClient* sender) {
    if (empty()) {
        process_.panels.hidePanel();
        return;
    }
    panel::PanelModel m;
    m.langs = langTags();
    if (!comp_.raw.empty()) {
        const std::vector<std::string> d = displayCands();
        // Both ends are capped at the list size. With 12 candidates and a perPage of 5, page 1
        // covers indexes 5 to 9 and is labelled "2/3".
        const std::size_t from = std::min(d.size(), static_cast<std::size_t>(comp_.page) * perPage);
        const std::size_t to = std::min(d.size(), from + perPage);
        for (std::size_t i = from; i < to; ++i)
            m.cands.push_back(cutLabel(d[i]));
        if (d.size() > perPage)
            m.page = std::to_string(comp_.page + 1) + "/" +
                     std::to_string((d.size() + perPage - 1) / perPage);
    } else {
        m.cands = comp_.predictions;
        m.predict = true;
    }
    const std::string tgt = target();
    const std::string tn = tone();
    m.target = tgt;
    // "biz" is left unlabelled until the user has cycled the tone in this composition.
    m.tone = tn == "biz" && !comp_.toneCycled ? std::string() : lookup(TONE_NAME, tn);
    const std::string key = compositionKey();
    // A status message takes the place of any text. Otherwise a translation is shown as far as it
    // has come and stays pending until the result is done, while Chinese can be shown at once and
    // is pending only until the result matches this composition.
    if (!translation_.status().empty()) {
        m.text = translation_.status();
        m.isError = translation_.isError();
    } else if (tgt != "zh") {
        const std::string t = translation_.textFor(key, tgt);
        m.text = t;
        m.pending = t.empty() || !translation_.result().done;
    } else {
        m.text = chinese();
        m.pending = !translation_.isCurrent(key);
    }
    process_.panels.showPanel(m, caretRect(sender));
}

// Gives the candidates as the user sees them, in the order of comp_.cands, so one index fits both
// lists. If the translation's Chinese extends what is composed, sentence candidates show its
// remainder: "你" composed and "你好" received give "好".
std::vector<std::string> TavrinInputController::displayCands() const {
    std::vector<std::string> labels;
    labels.reserve(comp_.cands.size());
    const std::string zh = translation_.textFor(compositionKey(), "zh");
    const bool fromCompanion = zh.size() > comp_.composed.size() && zh.starts_with(comp_.composed);
    for (const auto& c : comp_.cands)
        labels.push_back(c.sentence && fromCompanion ? zh.substr(comp_.composed.size()) : c.word);
    return labels;
}

void TavrinInputController::pick(std::size_t index, TextClient* sender) {
    if (index >= comp_.cands.size())
        return;
    const engine::Cand c = comp_.cands[index];
    // Takes the word as it was displayed, which may differ from c.word. It must be read before
    // composed grows, because the lookup key and the prefix test in displayCands depend on it.
    const std::string word = displayCands()[index];
    // Whole sentences are not counted as learned words.
    if (!c.sentence)
        process_.learned.record(word);
    comp_.composed += word;
    // c.k is the number of tokens the candidate covers; the pinyin from the next token on stays.
    // For "nihao" split into "ni" and "hao", a candidate with k = 1 leaves "hao", which starts at
    // 2.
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
    // No candidates is a case of its own, as the last page would come out as -1 and std::clamp
    // needs its upper bound not below the lower. Paging stops at both ends: 12 candidates at 5 a
    // page allow pages 0 to 2.
    const int n = comp_.raw.empty() ? 0 : static_cast<int>(comp_.cands.size());
    if (n == 0)
        comp_.page = 0;
    else
        comp_.page = std::clamp(comp_.page + delta, 0, (n + perPage - 1) / perPage - 1);
    show(sender);
}

void TavrinInputController::convertTail() {
    if (comp_.raw.empty() || !process_.engine.loaded())
        return;
    // Prefers the translation's Chinese, as displayCands does, so the tail becomes what the panel
    // showed. That text already includes the composed part, so it replaces composed instead of
    // being appended.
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
    // Where the inserted text will begin, kept for a later swap: the start of the marked text,
    // else the selection, else 0. Read before reset, which clears the marked text.
    std::size_t start = 0;
    if (c) {
        const TextRange marked = c->markedRange();
        const TextRange selected = c->selectedRange();
        start = marked.location != kNotFound
                    ? marked.location
                    : (selected.location != kNotFound ? selected.location : 0);
    }
    // Every version a later swap can offer is gathered now, because reset below clears both the
    // composition and the translations.
    std::map<std::string, std::string> texts{{"zh", chinese()}};
    const std::string key = compositionKey();
    for (const auto& code : LANGS)
        if (code != "zh")
            if (const std::string t = translation_.textFor(key, code); !t.empty())
                texts[code] = t;
    const panel::Rect rect = caretRect(sender);
    reset(sender);
    // Empty text still ends the composition, but leaves the previous lastCommit as it was.
    if (text.empty())
        return;
    if (c)
        c->insertText(text, {kNotFound, 0});
    // What was really inserted takes precedence over the version collected above.
    texts[lang] = text;
    // A client that cannot replace its text is offered no swap.
    if (c && !c->canReplaceText())
        process_.lastCommit.reset();
    else
        process_.lastCommit = LastCommit{texts, lang, process_.loop.now(), start};
    // Reports the Chinese behind a translated commit; the answer is ignored, so a failure does not
    // affect the text already inserted.
    if (lang != "zh")
        bridge::bridgeCall(process_.transport, "/ime/commit",
                           nlohmann::json{{"text", texts["zh"]}, {"target", lang}},
                           [](std::optional<nlohmann::json>) {});
    showChip(rect);
}

// On failure lastCommit is left unchanged, and idleKey decides what becomes of it. On success it
// is replaced by the swapped one, so repeated Tabs go on from the language now in the text.
bool TavrinInputController::swapCommitted(bool back, TextClient* sender) {
    TextClient* c = cl(sender);
    if (!process_.lastCommit || !c)
        return false;
    const panel::Rect rect = caretRect(sender);
    auto swapped = swapCommit(*process_.lastCommit, *c, back, process_.loop.now());
    if (!swapped)
        return false;
    process_.lastCommit = std::move(swapped);
    showChip(rect);
    return true;
}

// With no commit, or none that has another language version, the chip is hidden, so a hint from an
// earlier commit does not linger.
void TavrinInputController::showChip(panel::Rect rect) {
    if (process_.lastCommit) {
        if (const auto n = nextLang(process_.lastCommit->lang, process_.lastCommit->texts, false)) {
            chip("⇥ 换成" + langName(*n), rect);
            return;
        }
    }
    process_.panels.hideChip();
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

// Describes the composition as update last left it: the pinyin is rejoined from the tokens, and
// the Chinese is the composed text plus the engine's own sentence for the tail.
TranslationSource TavrinInputController::translationSource() const {
    std::string pinyin;
    for (std::size_t i = 0; i < comp_.toks.size(); ++i)
        pinyin += (i ? "'" : "") + comp_.toks[i].text;
    return {compositionKey(),  comp_.composed,
            std::move(pinyin), comp_.composed + comp_.tailSentence,
            target(),          tone()};
}

void TavrinInputController::translationChanged() {
    // No key event is behind this call, so there is no sender to pass and the controller's own
    // client is used.
    show(nullptr);
}

void TavrinInputController::commitTranslated(const std::string& text, const std::string& lang) {
    // An empty commit would end the composition and insert nothing: what was typed would vanish.
    if (text.empty())
        return;
    commitText(text, lang, nullptr);
}

void TavrinInputController::suggestNext(std::vector<std::string> words) {
    // Suggestions that arrive after the user has begun new pinyin are dropped, since predictions
    // belong only to a composition without an open tail.
    if (comp_.raw.empty())
        comp_.predictions = std::move(words);
}

} // namespace tavrin::ime
