#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/http_transport.h"
#include "ime/key_event.h"
#include "ime/panel_host.h"

namespace tavrin::ime {

/// The reply assistant: Option+R turns a customer's message from the clipboard into numbered
/// reply suggestions in the panel, and a digit or Return picks one. Main thread only.
class ReplyAssistant {
public:
    static constexpr std::size_t kMessageMax = 3000;
    /// The most replies shown: what the digits can pick.
    static constexpr std::size_t kRepliesMax = 9;
    static constexpr auto kTimeout = std::chrono::seconds(45);

    /// What the assistant did with a key.
    struct KeyOutcome {
        bool consumed = false; ///< false: the assistant closed, the key is handled as usual
        std::optional<std::string> insert; ///< a reply the user picked, to commit

        bool operator==(const KeyOutcome&) const = default;
    };

    /// `caret` gives the caret rectangle of the controller's own client, for answers that arrive
    /// after the key that asked.
    ReplyAssistant(PanelHost& panels, bridge::HttpTransport& transport,
                   std::function<panel::Rect()> caret);
    ~ReplyAssistant();
    ReplyAssistant(const ReplyAssistant&) = delete;
    ReplyAssistant& operator=(const ReplyAssistant&) = delete;

    /// Opens the assistant and asks for replies to `clipboard` (trimmed, cut to 3,000
    /// characters, bytes that are not UTF-8 replaced by U+FFFD) in the language of `target`
    /// (the first foreign one for "zh"). An empty clipboard only shows how to use it.
    void start(std::string_view clipboard, const std::string& target, panel::Rect caret);

    /// A key while the assistant is open.
    KeyOutcome key(const KeyEvent& event, panel::Rect caret);

    /// Closes the assistant and hides the panel; an answer still on its way is dropped.
    void close();

    bool active() const { return active_; }

    /// The language of the replies ("ru" until an answer says otherwise).
    const std::string& lang() const { return lang_; }

private:
    void answer(std::uint64_t request, const std::optional<nlohmann::json>& answer);
    void show(panel::Rect caret);

    PanelHost& panels_;
    bridge::HttpTransport& transport_;
    std::function<panel::Rect()> caret_;

    bool active_ = false;
    std::vector<std::map<std::string, std::string>> replies_;
    std::string lang_ = "ru";
    std::string meaning_;
    bool showZh_ = false;
    std::string status_;
    /// Bumped by every request and close: only the answer to the open request is shown.
    std::uint64_t request_ = 0;
    std::shared_ptr<ReplyAssistant*> self_;
};

} // namespace tavrin::ime
