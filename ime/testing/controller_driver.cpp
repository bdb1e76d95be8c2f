#include "ime/testing/controller_driver.h"

#include <chrono>

#include "common/utf8.h"
#include "ime/key_event.h"
#include "ime/languages.h"

namespace tavrin::ime::testing {

namespace {

using namespace std::chrono_literals;

// What the companion may send on a stream: whole events, partial ones, an error, garbage.
constexpr const char* kStreamLines[] = {
    "{\"ru\":\"Привет\",\"done\":true}\n",
    "{\"ru\":\"Приве\"}\n",
    "{\"ru\":\"Привет\",\"en\":\"Hello\",\"zh\":\"你好\",\"done\":true}\n",
    "{\"error\":\"quota\"}\n",
    "{\"next\":[\"吗\",\"呀\"]}\n",
    "{\"translated\":true}\n",
    "{\"zh\":\"你好吗\"}\n",
    "not json\n",
    "{\"en\":\"Hi\",\"done\":true}\n",
    "{\"ru\":",
    "{\"zh\":\"\\u0001\\u007f\",\"en\":\"tab\\there\",\"done\":true}\n",
};

// One-shot answers, by path; the byte picks one.
constexpr const char* kLangs[] = {
    R"({"langs":[{"code":"ru","tag":"Ру","name":"俄语"},{"code":"en"},{"code":"zh"}]})",
    R"({"langs":[{"code":"zh"},{"code":"en"}]})",
    R"({"langs":[{"code":"zh"},{"tag":"x"}]})",
    R"({"langs":[{"code":"de"},{"code":"ru"}]})",
};
// The second answer has a number where a string belongs.
constexpr const char* kTerms[] = {
    R"({"terms":["星河科技"],"phrases":[{"key":"xx","text":"谢谢您的耐心等待"}]})",
    R"({"terms":[1]})",
};
constexpr const char* kReplies[] = {
    R"({"meaning":"问","lang":"ru","replies":[{"ru":"Да","zh":"是"},{"ru":"Нет","zh":"不"}]})",
    R"({"error":"quota"})",
    R"({"replies":[{"ru":"\u0001"}]})",
};

// N comes from the array's type, so any byte gives a valid entry: with the 11 stream lines, 200
// picks entry 2.
template <std::size_t N>
const char* pick(const char* const (&table)[N], std::uint8_t arg) {
    return table[arg % N];
}

// Line feeds may come with a translation or a reply; no other control character may.
bool hasControl(const std::string& text) {
    // Compares with a filtered copy, so the check follows the same rule as the code that cleans
    // the text.
    return withoutControlCharacters(text) != text;
}

} // namespace

const char* const ControllerDriver::kDictionary = "ni\t你\t100\nhao\t好\t90\nni hao\t你好\t50\n"
                                                  "wo\t我\t80\nmen\t们\t60\nwo men\t我们\t70\n"
                                                  "ma\t吗\t40\nxing\t星\t30\nhe\t河\t30\n";

ControllerDriver::ControllerDriver(engine::PinyinEngine& engine)
    : langs_(LANGS), tags_(LANG_TAG), names_(LANG_NAME),
      process_(engine, loop_, prefs_, panels_, pasteboard_, transport_) {
    pasteboard_.setText("Когда отправите заказ?");
    for (int i = 0; i < 2; ++i) {
        controllers_[i] = std::make_shared<TavrinInputController>(process_, &clients_[i]);
    }
    controllers_[0]->activateServer(&clients_[0]);
}

ControllerDriver::~ControllerDriver() {
    // Timers and transfers must go before the loop and the transport.
    for (auto& c : controllers_) {
        c.reset();
    }
    LANGS = langs_;
    LANG_TAG = tags_;
    LANG_NAME = names_;
}

void ControllerDriver::key(int keyCode, std::string characters, std::uint32_t flags) {
    const int f = focused_;
    controllers_[f]->handle(KeyEvent{kKeyDown, keyCode, flags, std::move(characters)},
                            &clients_[f]);
}

void ControllerDriver::answerStream(std::uint8_t arg) {
    for (std::size_t i = transport_.count(); i-- > 0;) {
        if (transport_.isActive(i) && transport_.request(i).url.ends_with("/ime/stream")) {
            transport_.send(i, pick(kStreamLines, arg));
            return;
        }
    }
}

void ControllerDriver::endStream(std::uint8_t arg) {
    for (std::size_t i = transport_.count(); i-- > 0;) {
        if (transport_.isActive(i) && transport_.request(i).url.ends_with("/ime/stream")) {
            if (arg & 1) {
                transport_.fail(i);
            } else {
                transport_.finish(i);
            }
            return;
        }
    }
}

void ControllerDriver::answerCall(std::uint8_t arg) {
    for (std::size_t i = 0; i < transport_.count(); ++i) {
        if (!transport_.isActive(i)) {
            continue;
        }
        const std::string& url = transport_.request(i).url;
        if (url.ends_with("/ime/stream")) {
            continue;
        }
        if (arg % 5 == 4) {
            transport_.fail(i);
            return;
        }
        if (url.ends_with("/ime/langs")) {
            transport_.send(i, pick(kLangs, arg));
        } else if (url.ends_with("/ime/terms")) {
            transport_.send(i, pick(kTerms, arg));
        } else if (url.ends_with("/ime/reply")) {
            transport_.send(i, pick(kReplies, arg));
        } else {
            transport_.send(i, "{}");
        }
        transport_.finish(i);
        return;
    }
}

void ControllerDriver::step(std::uint8_t op, std::uint8_t arg) {
    const int f = focused_;
    TavrinInputController& c = *controllers_[f];
    // Results 0 to 25 type the letters a to z in the default case and 26 to 47 are the cases
    // listed: operation 50 gives 2, the letter c.
    switch (op % 48) {
    case 26:
        key(key::kSpace, " ");
        break;
    case 27:
        key(key::kReturn, "\r");
        break;
    case 28:
        key(key::kReturn, "\r", flag::kShift);
        break;
    case 29:
        key(key::kTab, "\t");
        break;
    case 30:
        key(key::kTab, "\t", flag::kShift);
        break;
    case 31:
        key(key::kEscape, "\x1b");
        break;
    case 32:
        key(key::kDelete, "\x7f");
        break;
    case 33:
        // Gives "1" to "9" and never "0": argument 10 types "2".
        key(0, std::string(1, static_cast<char>('1' + arg % 9)));
        break;
    case 34:
        key(key::kLeft, "\uF702");
        break;
    case 35:
        key(key::kRight, "\uF703");
        break;
    case 36:
        key(0, "'");
        break;
    case 37:
        key(0, ",");
        break;
    case 38:
        key(key::kGrave, "`");
        break;
    case 39:
        key(0, "A", flag::kShift);
        break;
    case 40:
        key(key::kR, "®", flag::kOption);
        break;
    case 41:
        // From 10 ms for argument 0 to 2,560 ms for 255; 49 gives exactly 500 ms, the limit of a
        // Shift tap.
        loop_.advance(std::chrono::milliseconds(10 * (arg + 1)));
        break;
    case 42:
        answerStream(arg);
        break;
    case 43:
        endStream(arg);
        break;
    case 44:
        answerCall(arg);
        break;
    case 45:
        // Press and release with no time advanced between them: a Shift tap.
        c.handle(KeyEvent{kFlagsChanged, key::kShiftLeft, flag::kShift, ""}, &clients_[f]);
        c.handle(KeyEvent{kFlagsChanged, key::kShiftLeft, 0, ""}, &clients_[f]);
        break;
    case 46:
        // c was bound before focused_ changes, so it still means the controller being left. That
        // one loses the focus before the other is activated.
        c.focusOut(&clients_[f]);
        focused_ = 1 - f;
        controllers_[focused_]->activateServer(&clients_[focused_]);
        break;
    case 47:
        // The same client leaves and comes straight back, so whatever deactivation leaves behind
        // meets a new activation.
        c.deactivateServer(&clients_[f]);
        c.activateServer(&clients_[f]);
        break;
    default:
        key(0, std::string(1, static_cast<char>('a' + op % 48)));
        break;
    }
    // Runs the work this step queued, so that the checks in play() see its result.
    loop_.runPending();
}

std::string ControllerDriver::broken() const {
    for (int i = 0; i < 2; ++i) {
        const MemoryTextClient& client = clients_[i];
        const TavrinInputController& c = *controllers_[i];
        if (hasControl(client.text())) {
            return "a control character reached the document: " + client.text();
        }
        const auto marked = client.markedText();
        if (c.empty() && marked) {
            return "marked text without a composition: " + *marked;
        }
        if (!c.empty() && (!marked || !marked->starts_with(c.composition().composed))) {
            return "the marked text does not show the composition";
        }
    }
    // The transport does not say which controller asked, but each holds at most one stream: a
    // running stream beyond those the controllers hold was dropped without being cancelled, and
    // its answers would still arrive.
    std::size_t streams = 0;
    for (std::size_t i = 0; i < transport_.count(); ++i) {
        streams += transport_.isActive(i) && transport_.request(i).url.ends_with("/ime/stream");
    }
    std::size_t held = 0;
    for (const auto& c : controllers_) {
        held += c->translation().streaming();
    }
    if (streams > held) {
        return "a stream runs that no controller holds: more than one stream per controller";
    }
    return {};
}

std::string ControllerDriver::vanished(int i, std::uint8_t op, const std::string& before,
                                       std::size_t insertionsBefore) const {
    const MemoryTextClient& client = clients_[i];
    // Escape and Delete throw text away on purpose; a Return on blanks ends them unsent.
    const bool discarding = op % 48 == 31 || op % 48 == 32;
    if (before.empty() || !controllers_[i]->empty() || discarding ||
        before.find_first_not_of(" \t'") == std::string::npos) {
        return {};
    }
    if (client.insertions() == insertionsBefore) {
        return "a composition vanished: " + before + " ended and nothing was inserted";
    }
    if (client.inserted().back().empty()) {
        return "a composition ended in an empty commit: " + before;
    }
    return {};
}

std::string ControllerDriver::play(std::span<const std::uint8_t> script) {
    for (std::size_t i = 0; i < script.size(); i += 2) {
        std::string before[2];
        std::size_t insertions[2];
        for (int f = 0; f < 2; ++f) {
            const Composition& comp = controllers_[f]->composition();
            before[f] = comp.composed + comp.raw;
            insertions[f] = clients_[f].insertions();
        }
        step(script[i], i + 1 < script.size() ? script[i + 1] : 0);
        if (std::string why = broken(); !why.empty()) {
            return why;
        }
        for (int f = 0; f < 2; ++f) {
            if (std::string why = vanished(f, script[i], before[f], insertions[f]); !why.empty()) {
                return why;
            }
        }
    }
    return {};
}

} // namespace tavrin::ime::testing
