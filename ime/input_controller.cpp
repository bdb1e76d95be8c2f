#include "ime/input_controller.h"

#include <algorithm>
#include <cmath>

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "bridge/json_call.h"
#include "bridge/not_running.h"
#include "common/graphemes.h"
#include "common/utf8.h"
#include "ime/languages.h"
#include "ime/log.h"
#include "ime/target_tone.h"
#include "ime/utf16.h"

namespace tavrin::ime {

namespace {

constexpr std::size_t kLabelMax = 18;
constexpr std::size_t kLabelKeep = 17;

std::string lookup(const std::map<std::string, std::string>& m, const std::string& key) {
    const auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
}

bool isLower(const std::string& ch) {
    return ch.size() == 1 && ch[0] >= 'a' && ch[0] <= 'z';
}

bool isUpper(const std::string& ch) {
    return ch.size() == 1 && ch[0] >= 'A' && ch[0] <= 'Z';
}

bool isDigit(const std::string& ch) {
    return ch.size() == 1 && ch[0] >= '0' && ch[0] <= '9';
}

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
    return text.find_first_not_of(" \t") == std::string::npos;
}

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

TavrinInputController::TavrinInputController(ImeProcess& process, TextClient* client)
    : process_(process), client_(client), shift_(process.loop.now()) {}

std::string TavrinInputController::target() const {
    return readTarget(process_.prefs, appId_);
}

std::string TavrinInputController::tone() const {
    return readTone(process_.prefs);
}

void TavrinInputController::setTarget(const std::string& code) {
    writeTarget(process_.prefs, appId_, code);
}

panel::Rect TavrinInputController::caretRect(TextClient* sender) const {
    if (TextClient* c = cl(sender)) {
        const panel::Rect r = c->caretRect();
        if (!(r == panel::Rect{}))
            return r;
    }
    // Top-left origin: the 1×18 box spans from 2 to 20 px below the pointer.
    const panel::Point p = process_.panels.pointer();
    return {p.x, p.y + 2, 1, 18};
}

void TavrinInputController::reset(TextClient* sender) {
    comp_.clear();
    stream_.reset();
    timer_.reset();
    waitTimer_.reset();
    if (TextClient* c = cl(sender))
        c->setMarkedText("", {0, 0}, {kNotFound, 0});
    process_.panels.hidePanel();
}

void TavrinInputController::activateServer(TextClient* sender) {
    TextClient* c = cl(sender);
    appId_ = c ? c->appId() : std::string();
    dlog("activate " + (appId_.empty() ? std::string("?") : appId_));
    fetchLanguages();
    fetchTerms();
}

void TavrinInputController::deactivateServer(TextClient* sender) {
    if (!empty())
        commitText(chinese(), "zh", sender);
    process_.panels.hidePanel();
    process_.panels.hideChip();
    process_.lastCommit.reset();
}

void TavrinInputController::commitComposition(TextClient* sender) {
    if (!empty())
        commitText(chinese(), "zh", sender);
}

// ---- keys ----

bool TavrinInputController::handle(const KeyEvent& event, TextClient* sender) {
    if (event.type == kFlagsChanged) {
        if (shift_.flagsChanged(event.keyCode, event.flags, process_.loop.now(),
                                process_.panels.isMouseButtonDown()))
            toggleLatin(sender);
        return false;
    }
    if (event.type != kKeyDown)
        return false;
    shift_.keyDown();
    if (process_.latin) {
        const auto ch = event.ch();
        if (ch && isLetter(*ch) && !event.has(flag::kControl | flag::kCommand))
            chip("英 · 按 ⇧ 回中文", caretRect(sender));
        return false;
    }
    if (replyMode_) {
        if (replyKey(event, sender))
            return true;
        replyMode_ = false;
        replies_.clear();
        process_.panels.hidePanel();
    }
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
        startReply(sender);
        return true;
    }
    return empty() ? idleKey(event, sender) : compositionKey(event, sender);
}

bool TavrinInputController::idleKey(const KeyEvent& event, TextClient* sender) {
    if (event.keyCode == key::kTab && process_.lastCommit &&
        process_.loop.now() - process_.lastCommit->at < kSwapWindow) {
        if (swapCommitted(event.has(flag::kShift), sender))
            return true;
        chip("这里换不了，可按 ⌘Z 撤销后重打", caretRect(sender));
        process_.lastCommit.reset();
        return true;
    }
    process_.lastCommit.reset();
    process_.panels.hideChip();
    const auto ch = event.ch();
    if (!ch || !isLower(*ch) || event.has(flag::kShift | flag::kOption))
        return false;
    comp_.raw += *ch;
    update(sender);
    return true;
}

bool TavrinInputController::compositionKey(const KeyEvent& event, TextClient* sender) {
    switch (event.keyCode) {
    case key::kReturn:
    case key::kKeypadEnter:
        if (!event.has(flag::kShift | flag::kOption) && target() != "zh")
            commitTranslation(sender);
        else
            commitText(chinese(), "zh", sender);
        return true;
    case key::kTab: {
        if (LANGS.empty())
            return true;
        const std::string current = target();
        const auto it = std::find(LANGS.begin(), LANGS.end(), current);
        const std::size_t i = it == LANGS.end() ? 0 : static_cast<std::size_t>(it - LANGS.begin());
        const std::size_t step = event.has(flag::kShift) ? LANGS.size() - 1 : 1;
        setTarget(LANGS[(i + step) % LANGS.size()]);
        show(sender);
        return true;
    }
    case key::kSpace:
        if (!comp_.raw.empty()) {
            pick(static_cast<std::size_t>(comp_.page) * perPage, sender);
        } else {
            comp_.composed += " ";
            update(sender);
        }
        return true;
    case key::kGrave: {
        const std::string current = tone();
        const auto it = std::find(TONES.begin(), TONES.end(), current);
        const std::size_t i = it == TONES.end() ? 0 : static_cast<std::size_t>(it - TONES.begin());
        process_.prefs.setValue("tone", TONES[(i + 1) % TONES.size()]);
        show(sender);
        request(sender, true);
        return true;
    }
    case key::kDelete:
        if (!comp_.raw.empty())
            comp_.raw.pop_back(); // letters and apostrophes only: one byte each
        else
            comp_.composed = withoutLastGrapheme(comp_.composed);
        if (empty())
            reset(sender);
        else
            update(sender);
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
    if (*ch == "'") {
        if (!comp_.raw.empty() && comp_.raw.back() != '\'')
            comp_.raw += '\'';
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
    convertTail();
    if (const auto punct = punctuationFor(*ch))
        comp_.composed += *punct;
    else
        comp_.composed += event.characters;
    update(sender);
}

void TavrinInputController::toggleLatin(TextClient* sender) {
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
    if (TextClient* c = cl(sender))
        c->setMarkedText(text, {utf16Length(text), 0}, {kNotFound, 0});
}

void TavrinInputController::update(TextClient* sender) {
    engine::PinyinEngine& engine = process_.engine;
    if (!engine.loaded()) {
        setMarked(comp_.composed + comp_.raw, sender);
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
    comp_.pendingCommit = false;
    comp_.status.clear();
    comp_.isError = false;
    std::string marked = comp_.composed;
    for (std::size_t i = 0; i < comp_.toks.size(); ++i)
        marked += (i ? "'" : "") + comp_.toks[i].text;
    setMarked(marked, sender);
    show(sender);
    request(sender, false);
}

void TavrinInputController::show(TextClient* sender) {
    if (empty()) {
        process_.panels.hidePanel();
        return;
    }
    panel::PanelModel m;
    if (!comp_.raw.empty()) {
        const std::vector<std::string> d = displayCands();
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
    m.tone = tn == "biz" ? std::string() : lookup(TONE_NAME, tn);
    if (!comp_.status.empty()) {
        m.text = comp_.status;
        m.isError = comp_.isError;
    } else if (tgt != "zh") {
        const std::string t = resultIsCurrent() ? lookup(comp_.result, tgt) : std::string();
        m.text = t;
        m.pending = t.empty() || !comp_.resultDone;
    } else {
        m.text = chinese();
        m.pending = !resultIsCurrent();
    }
    process_.panels.showPanel(m, caretRect(sender));
}

std::vector<std::string> TavrinInputController::displayCands() const {
    std::vector<std::string> labels;
    labels.reserve(comp_.cands.size());
    const auto it = comp_.result.find("zh");
    const bool fromCompanion = resultIsCurrent() && it != comp_.result.end() &&
                               it->second.size() > comp_.composed.size() &&
                               it->second.starts_with(comp_.composed);
    for (const auto& c : comp_.cands)
        labels.push_back(c.sentence && fromCompanion ? it->second.substr(comp_.composed.size())
                                                     : c.word);
    return labels;
}

void TavrinInputController::pick(std::size_t index, TextClient* sender) {
    if (index >= comp_.cands.size())
        return;
    const engine::Cand c = comp_.cands[index];
    const std::string word = displayCands()[index];
    if (!c.sentence)
        learn(word);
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

void TavrinInputController::learn(const std::string& word) {
    std::map<std::string, double> m = readCounts(process_.prefs, "learned");
    m[word] += 1;
    if (m.size() > kLearnedLimit)
        std::erase_if(m, [](const auto& entry) { return entry.second <= 1; });
    process_.prefs.setValue("learned", m);
    process_.engine.setLearned(engine::LearnedWeights(m.begin(), m.end()));
}

void TavrinInputController::turnPage(int delta, TextClient* sender) {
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
    const auto it = comp_.result.find("zh");
    if (resultIsCurrent() && it != comp_.result.end() &&
        it->second.size() > comp_.composed.size() && it->second.starts_with(comp_.composed)) {
        comp_.composed = it->second;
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
    if (resultIsCurrent())
        for (const auto& code : LANGS)
            if (code != "zh")
                if (const std::string t = lookup(comp_.result, code); !t.empty())
                    texts[code] = t;
    const panel::Rect rect = caretRect(sender);
    reset(sender);
    if (text.empty())
        return;
    if (c)
        c->insertText(text, {kNotFound, 0});
    texts[lang] = text;
    process_.lastCommit = LastCommit{texts, lang, process_.loop.now(), start};
    if (lang != "zh")
        bridge::bridgeCall(process_.transport, "/ime/commit",
                           nlohmann::json{{"text", texts["zh"]}, {"target", lang}},
                           [](std::optional<nlohmann::json>) {});
    showChip(rect);
}

std::optional<std::string>
TavrinInputController::nextLang(const std::string& after,
                                const std::map<std::string, std::string>& texts, bool back) {
    const auto it = std::find(LANGS.begin(), LANGS.end(), after);
    if (it == LANGS.end())
        return std::nullopt;
    const std::size_t count = LANGS.size();
    std::size_t i = static_cast<std::size_t>(it - LANGS.begin());
    const std::size_t step = back ? count - 1 : 1;
    for (std::size_t n = 0; n + 1 < count; ++n) {
        i = (i + step) % count;
        if (!lookup(texts, LANGS[i]).empty())
            return LANGS[i];
    }
    return std::nullopt;
}

bool TavrinInputController::swapCommitted(bool back, TextClient* sender) {
    TextClient* c = cl(sender);
    if (!process_.lastCommit || !c)
        return false;
    const LastCommit lc = *process_.lastCommit;
    const auto cur = lc.texts.find(lc.lang);
    const auto next = nextLang(lc.lang, lc.texts, back);
    if (cur == lc.texts.end() || !next)
        return false;
    const std::string nt = lookup(lc.texts, *next);
    const std::size_t len = utf16Length(cur->second);
    std::size_t start = lc.start;
    if (const auto there = c->substring({start, len}); there && *there != cur->second) {
        // The text before the commit may have changed: look right before the caret instead.
        const std::size_t s = c->selectedRange().location;
        if (s == kNotFound || s < len)
            return false;
        start = s - len;
        const auto again = c->substring({start, len});
        if (!again || *again != cur->second)
            return false;
    }
    const panel::Rect rect = caretRect(sender);
    if (!c->insertText(nt, {start, len}))
        return false;
    process_.lastCommit = LastCommit{lc.texts, *next, process_.loop.now(), start};
    showChip(rect);
    return true;
}

void TavrinInputController::showChip(panel::Rect rect) {
    if (process_.lastCommit) {
        if (const auto n = nextLang(process_.lastCommit->lang, process_.lastCommit->texts, false)) {
            const std::string name = lookup(LANG_NAME, *n);
            chip("⇥ 换成" + (name.empty() ? *n : name), rect);
            return;
        }
    }
    process_.panels.hideChip();
}

void TavrinInputController::chip(const std::string& text, panel::Rect rect) {
    process_.panels.showChip(text, rect);
    PanelHost& panels = process_.panels;
    const auto shown = graphemeCount(text) < 2 ? std::chrono::seconds(1) : std::chrono::seconds(4);
    // The chip is the process's, so its timer is too: it never refers to this controller.
    process_.chipTimer = process_.loop.after(shown, [&panels] { panels.hideChip(); });
}

// ---- live translation ----
// Stream callbacks and the debounce timer hold the controller weakly and talk to its own client:
// the sender of the keystroke that started them may be gone when they run.

void TavrinInputController::request(TextClient* sender, bool now) {
    timer_.reset();
    if (isBlank(comp_.composed + comp_.tailSentence))
        return;
    if (resultIsCurrent() && comp_.resultDone) {
        if (comp_.pendingCommit)
            commitTranslation(sender);
        return;
    }
    if (now) {
        startStream();
        return;
    }
    std::weak_ptr<TavrinInputController> weak = weak_from_this();
    timer_ = process_.loop.after(kDebounce, [weak] {
        if (auto self = weak.lock())
            self->startStream();
    });
}

void TavrinInputController::startStream() {
    const std::string key = compositionKey();
    comp_.streamKey = key;
    stream_.reset();
    std::string pinyin;
    for (std::size_t i = 0; i < comp_.toks.size(); ++i)
        pinyin += (i ? "'" : "") + comp_.toks[i].text;
    const std::string tgt = target();
    const nlohmann::json body = {
        {"confirmed", comp_.composed},
        {"pinyin", pinyin},
        {"draft", comp_.composed + comp_.tailSentence},
        {"target", tgt == "zh" ? FIRST_FOREIGN() : tgt},
        {"tone", tone()},
    };
    std::weak_ptr<TavrinInputController> weak = weak_from_this();
    stream_ = bridge::StreamCall::create(
        process_.transport, "/ime/stream", body,
        [weak, key](const nlohmann::json& event) {
            if (auto self = weak.lock())
                self->streamEvent(key, event);
        },
        [weak, key](const std::string& message) {
            if (auto self = weak.lock())
                self->streamError(key, message);
        });
}

void TavrinInputController::streamEvent(const std::string& key, const nlohmann::json& event) {
    // Events of an older composition are dropped: the user has typed on.
    if (key != compositionKey() || !event.is_object())
        return;
    if (const auto err = event.find("error"); err != event.end() && err->is_string()) {
        comp_.status = err->get<std::string>();
        comp_.isError = true;
        comp_.pendingCommit = false;
        show(nullptr);
        return;
    }
    if (comp_.resultKey != key) {
        comp_.result.clear();
        comp_.resultKey = key;
        comp_.resultDone = false;
    }
    for (const auto& code : LANGS)
        if (const auto it = event.find(code);
            it != event.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
            comp_.result[code] = it->get<std::string>();
    const auto isTrue = [&event](const char* name) {
        const auto it = event.find(name);
        return it != event.end() && it->is_boolean() && it->get<bool>();
    };
    if (isTrue("done") || isTrue("translated"))
        comp_.resultDone = true;
    if (const auto next = event.find("next");
        next != event.end() && next->is_array() && !next->empty() && comp_.raw.empty()) {
        std::vector<std::string> words;
        for (const auto& w : *next)
            if (w.is_string())
                words.push_back(w.get<std::string>());
        // An array with anything but strings is not a list of suggestions.
        if (words.size() == next->size())
            comp_.predictions = std::move(words);
    }
    if (comp_.resultDone && comp_.pendingCommit) {
        const std::string tgt = target();
        if (const std::string t = lookup(comp_.result, tgt); !t.empty()) {
            commitText(t, tgt, nullptr);
            return;
        }
    }
    show(nullptr);
}

void TavrinInputController::streamError(const std::string& key, const std::string& message) {
    if (key != compositionKey())
        return;
    comp_.status = message;
    comp_.isError = true;
    comp_.pendingCommit = false;
    show(nullptr);
}

void TavrinInputController::commitTranslation(TextClient* sender) {
    if (isBlank(chinese())) {
        reset(sender);
        return;
    }
    const std::string tgt = target();
    if (resultIsCurrent() && comp_.resultDone) {
        if (const std::string t = lookup(comp_.result, tgt); !t.empty()) {
            commitText(t, tgt, sender);
            return;
        }
    }
    const bool failed = comp_.isError;
    comp_.pendingCommit = true;
    comp_.status.clear();
    comp_.isError = false;
    show(sender);
    if (stream_ && comp_.streamKey == compositionKey() && !failed)
        return;
    request(sender, true);
}

// ---- activation exchange ----
// The answers change process-wide tables only, so they need the process, not this controller.

namespace {

// An array of objects whose values are all strings; nullptr when the value has another shape.
const nlohmann::json* stringObjects(const nlohmann::json& answer, const char* key) {
    const auto it = answer.find(key);
    if (it == answer.end() || !it->is_array())
        return nullptr;
    for (const auto& entry : *it) {
        if (!entry.is_object())
            return nullptr;
        for (const auto& [k, v] : entry.items())
            if (!v.is_string())
                return nullptr;
    }
    return &*it;
}

std::string member(const nlohmann::json& entry, const char* key, const std::string& fallback) {
    const auto it = entry.find(key);
    return it == entry.end() ? fallback : it->get<std::string>();
}

} // namespace

void TavrinInputController::fetchLanguages() {
    ImeProcess* process = &process_;
    bridge::bridgeCall(process_.transport, "/ime/langs", nlohmann::json::object(),
                       [process](std::optional<nlohmann::json> answer) {
                           if (!answer)
                               return;
                           const nlohmann::json* langs = stringObjects(*answer, "langs");
                           if (!langs || langs->size() < 2)
                               return;
                           process->loop.post([list = *langs] {
                               std::vector<std::string> codes;
                               for (const auto& entry : list)
                                   if (entry.contains("code"))
                                       codes.push_back(entry["code"].get<std::string>());
                               // Entries without any code: ignored like a short list, since
                               // everything that cycles through the languages needs one.
                               if (codes.empty())
                                   return;
                               LANGS = std::move(codes);
                               for (const auto& entry : list) {
                                   if (!entry.contains("code"))
                                       continue;
                                   const std::string code = entry["code"].get<std::string>();
                                   LANG_TAG[code] = member(entry, "tag", code);
                                   LANG_NAME[code] = member(entry, "name", code);
                               }
                           });
                       });
}

void TavrinInputController::fetchTerms() {
    if (process_.termsLoaded)
        return;
    process_.termsLoaded = true;
    auto request =
        bridge::bridgeRequest("/ime/terms", nlohmann::json::object(), bridge::kCallTimeout);
    if (!request) {
        process_.termsLoaded = false;
        return;
    }
    ImeProcess* process = &process_;
    bridge::sendRequest(
        process_.transport, std::move(*request), [process](std::optional<nlohmann::json> answer) {
            if (!answer) {
                process->termsLoaded = false;
                return;
            }
            const auto terms = answer->find("terms");
            bool termsOk = terms != answer->end() && terms->is_array();
            std::vector<std::string> words;
            if (termsOk)
                for (const auto& t : *terms) {
                    if (!t.is_string()) {
                        termsOk = false;
                        break;
                    }
                    words.push_back(t.get<std::string>());
                }
            if (termsOk) {
                engine::PinyinEngine& engine = process->engine;
                process->background.emplace_back(
                    [&engine, words = std::move(words)] { engine.addTerms(words); });
            } else {
                process->termsLoaded = false;
            }
            if (const nlohmann::json* phrases = stringObjects(*answer, "phrases")) {
                std::map<std::string, std::string> map;
                for (const auto& entry : *phrases)
                    if (entry.contains("key") && entry.contains("text"))
                        map.emplace(entry["key"].get<std::string>(),
                                    entry["text"].get<std::string>());
                process->phrases = std::move(map);
            }
        });
}

// ---- reply assistant ----

namespace {

// The whole-number value of the key's character (1 for "1", "１" or "一"); nullopt for none.
std::optional<long> wholeNumber(const std::string& ch) {
    const std::u16string u = toUtf16(ch);
    if (u.empty())
        return std::nullopt;
    UChar32 c = u[0];
    if (U16_IS_LEAD(u[0]) && u.size() > 1 && U16_IS_TRAIL(u[1]))
        c = U16_GET_SUPPLEMENTARY(u[0], u[1]);
    const double v = u_getNumericValue(c);
    if (v == U_NO_NUMERIC_VALUE || v != std::floor(v))
        return std::nullopt;
    return static_cast<long>(v);
}

} // namespace

void TavrinInputController::startReply(TextClient* sender) {
    const std::string text(trimWhitespace(process_.pasteboard.text()));
    replyMode_ = true;
    replies_.clear();
    replyMeaning_.clear();
    replyShowZh_ = false;
    replyStatus_ =
        text.empty() ? "剪贴板里没有文字：先复制客户发来的消息，再按 ⌥R" : "正在看对方的消息…";
    showReply(sender);
    if (text.empty())
        return;
    const std::string tgt = target();
    const nlohmann::json body = {
        {"message", std::string(graphemePrefix(text, kReplyMessageMax))},
        {"target", tgt == "zh" ? FIRST_FOREIGN() : tgt},
    };
    std::weak_ptr<TavrinInputController> weak = weak_from_this();
    bridge::bridgeCall(process_.transport, "/ime/reply", body, kReplyTimeout,
                       [weak](std::optional<nlohmann::json> answer) {
                           if (auto self = weak.lock())
                               self->replyAnswer(answer);
                       });
}

void TavrinInputController::replyAnswer(const std::optional<nlohmann::json>& answer) {
    if (!replyMode_)
        return; // closed meanwhile
    if (!answer) {
        replyStatus_ = std::string(NOT_RUNNING);
    } else if (const auto err = answer->find("error"); err != answer->end() && err->is_string()) {
        replyStatus_ = err->get<std::string>();
    } else {
        const auto meaning = answer->find("meaning");
        replyMeaning_ = meaning != answer->end() && meaning->is_string()
                            ? meaning->get<std::string>()
                            : std::string();
        const auto lang = answer->find("lang");
        replyLang_ = lang != answer->end() && lang->is_string() ? lang->get<std::string>() : "ru";
        replies_.clear();
        if (const nlohmann::json* list = stringObjects(*answer, "replies"))
            for (const auto& entry : *list)
                replies_.push_back(entry.get<std::map<std::string, std::string>>());
        replyStatus_ =
            replies_.empty() ? "没有生成回复，请重试" : "数字键 / 空格 上屏 · ⇥ 看中文 · Esc 退出";
    }
    showReply(nullptr);
}

void TavrinInputController::showReply(TextClient* sender) {
    panel::PanelModel m;
    const std::string lang = replyShowZh_ ? "zh" : replyLang_;
    for (const auto& reply : replies_)
        m.cands.push_back(lookup(reply, lang));
    m.target = "ru";
    m.text = replyStatus_;
    m.vertical = true;
    m.header = replyMeaning_.empty() ? std::string() : "对方：" + replyMeaning_;
    process_.panels.showPanel(m, caretRect(sender));
}

void TavrinInputController::closeReply() {
    replyMode_ = false;
    replies_.clear();
    process_.panels.hidePanel();
}

bool TavrinInputController::replyKey(const KeyEvent& event, TextClient* sender) {
    if (event.keyCode == key::kTab) {
        replyShowZh_ = !replyShowZh_;
        showReply(sender);
        return true;
    }
    if (event.keyCode == key::kEscape) {
        closeReply();
        return true;
    }
    std::size_t index = 0;
    const auto ch = event.ch();
    if (const auto n = ch ? wholeNumber(*ch) : std::nullopt; n && *n >= 1)
        index = static_cast<std::size_t>(*n - 1);
    else if (event.keyCode != key::kReturn && event.keyCode != key::kSpace &&
             event.keyCode != key::kKeypadEnter)
        return false; // the caller closes the assistant and handles the key as usual
    if (index < replies_.size()) {
        const std::string text = lookup(replies_[index], replyShowZh_ ? "zh" : replyLang_);
        if (!text.empty()) {
            closeReply();
            if (TextClient* c = cl(sender))
                c->insertText(text, {kNotFound, 0});
        }
    }
    return true;
}

} // namespace tavrin::ime
