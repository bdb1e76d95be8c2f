#include "ime/reply_assistant.h"

#include <cmath>

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "bridge/json_call.h"
#include "bridge/not_running.h"
#include "common/graphemes.h"
#include "common/utf8.h"
#include "ime/activation.h"
#include "ime/languages.h"
#include "ime/utf16.h"

namespace tavrin::ime {

namespace {

// Linux keyboards say Alt and Ctrl where other desktops draw ⌥ and ⌘.
constexpr const char* kEmptyClipboard = "剪贴板里没有文字：先复制客户发来的消息，再按 Alt+R";
constexpr const char* kReading = "正在看对方的消息…";
constexpr const char* kNoReplies = "没有生成回复，请重试";
constexpr const char* kHelp = "数字键 / 空格 上屏 · ⇥ 看中文 · Esc 退出";

// The Chinese view is for reading: a pick still sends the customer's language, and the help says
// so, naming it.
std::string helpWhileChinese(const std::string& lang) {
    const std::string shown = langName(lang);
    return "数字键 / 空格 上屏" + shown + " · ⇥ 看" + shown + " · Esc 退出";
}

// A missing key reads as an empty string. key() takes that as nothing to insert, so a reply that
// lacks the customer's language is listed blank and cannot be picked.
std::string lookup(const std::map<std::string, std::string>& m, const std::string& key) {
    const auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
}

// The whole-number value of the key's character (1 for "1", "１" or "一"); nullopt for none.
std::optional<long> wholeNumber(const std::string& ch) {
    const std::u16string u = toUtf16(ch);
    if (u.empty()) {
        return std::nullopt;
    }
    UChar32 c = u[0];
    if (U16_IS_LEAD(u[0]) && u.size() > 1 && U16_IS_TRAIL(u[1])) {
        c = U16_GET_SUPPLEMENTARY(u[0], u[1]);
    }
    const double v = u_getNumericValue(c);
    if (v == U_NO_NUMERIC_VALUE || v != std::floor(v)) {
        return std::nullopt;
    }
    return static_cast<long>(v);
}

} // namespace

// Callbacks get a weak reference to self_, so an answer that comes after destruction finds it
// expired and touches nothing.
ReplyAssistant::ReplyAssistant(PanelHost& panels, bridge::HttpTransport& transport,
                               std::function<panel::Rect()> caret)
    : panels_(panels), transport_(transport), caret_(std::move(caret)),
      self_(std::make_shared<ReplyAssistant*>(this)) {}

ReplyAssistant::~ReplyAssistant() = default;

void ReplyAssistant::start(std::string_view clipboard, const std::string& target,
                           panel::Rect caret) {
    // A clipboard of broken bytes would make a body that cannot be serialised: no request.
    const std::string text(trimWhitespace(repairUtf8(clipboard)));
    const std::uint64_t request = ++request_;
    active_ = true;
    replies_.clear();
    meaning_.clear();
    showZh_ = false;
    status_ = text.empty() ? kEmptyClipboard : kReading;
    show(caret);
    if (text.empty()) {
        return;
    }
    const nlohmann::json body = {
        {"message", std::string(graphemePrefix(text, kMessageMax))},
        {"target", target == "zh" ? FIRST_FOREIGN() : target},
    };
    std::weak_ptr<ReplyAssistant*> weak = self_;
    bridge::bridgeCall(transport_, "/ime/reply", body, kTimeout,
                       [weak, request](std::optional<nlohmann::json> reply) {
                           if (auto self = weak.lock()) {
                               (*self)->answer(request, reply);
                           }
                       });
}

void ReplyAssistant::answer(std::uint64_t request, const std::optional<nlohmann::json>& answer) {
    if (!active_ || request != request_) {
        return; // closed meanwhile, or asked again
    }
    if (!answer) {
        status_ = std::string(NOT_RUNNING);
    } else if (const auto err = answer->find("error"); err != answer->end() && err->is_string()) {
        status_ = err->get<std::string>();
    } else {
        const auto meaning = answer->find("meaning");
        meaning_ = meaning != answer->end() && meaning->is_string() ? meaning->get<std::string>()
                                                                    : std::string();
        const auto lang = answer->find("lang");
        lang_ = lang != answer->end() && lang->is_string() ? lang->get<std::string>() : "ru";
        replies_.clear();
        if (const nlohmann::json* list = stringObjects(*answer, "replies")) {
            for (const auto& entry : *list) {
                if (replies_.size() == kRepliesMax) {
                    break;
                }
                std::map<std::string, std::string> reply;
                for (const auto& [code, text] : entry.items()) {
                    reply[code] = withoutControlCharacters(text.get_ref<const std::string&>());
                }
                replies_.push_back(std::move(reply));
            }
        }
        status_ = replies_.empty() ? kNoReplies : kHelp;
    }
    show(caret_());
}

void ReplyAssistant::show(panel::Rect caret) {
    panel::PanelModel m;
    m.langs = langTags();
    const std::string lang = showZh_ ? "zh" : lang_;
    for (const auto& reply : replies_) {
        m.cands.push_back(lookup(reply, lang));
    }
    m.target = "ru";
    m.text = showZh_ && !replies_.empty() ? helpWhileChinese(lang_) : status_;
    m.vertical = true;
    m.header = meaning_.empty() ? std::string() : "对方：" + meaning_;
    panels_.showPanel(m, caret);
}

void ReplyAssistant::close() {
    // The request is not cancelled; the new number makes its answer fail the check in answer().
    ++request_;
    active_ = false;
    replies_.clear();
    panels_.hidePanel();
}

ReplyAssistant::KeyOutcome ReplyAssistant::key(const KeyEvent& event, panel::Rect caret) {
    if (event.keyCode == key::kTab) {
        showZh_ = !showZh_;
        show(caret);
        return {true, std::nullopt};
    }
    if (event.keyCode == key::kEscape) {
        close();
        return {true, std::nullopt};
    }
    std::size_t index = 0;
    const auto ch = event.ch();
    // "2" gives index 1. "0" fails the test and closes like any other key, while Return, Space and
    // keypad Enter keep index 0, the first reply.
    if (const auto n = ch ? wholeNumber(*ch) : std::nullopt; n && *n >= 1) {
        index = static_cast<std::size_t>(*n - 1);
    } else if (event.keyCode != key::kReturn && event.keyCode != key::kSpace &&
               event.keyCode != key::kKeypadEnter) {
        close();
        return {false, std::nullopt};
    }
    // The customer reads the reply: it goes in their language whichever view is shown.
    if (index < replies_.size()) {
        // Copied out before close(), which clears replies_.
        std::string text = lookup(replies_[index], lang_);
        if (!text.empty()) {
            close();
            return {true, std::move(text)};
        }
    }
    // A digit past the end, a blank reply or a Return before the answer is swallowed and the panel
    // stays open.
    return {true, std::nullopt};
}

} // namespace tavrin::ime
