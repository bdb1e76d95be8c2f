#include "companion/sse_reader.h"

#include <nlohmann/json.hpp>

#include "common/utf8.h"

namespace tavrin::companion {

namespace {

/// The longest server message shown: enough for "model 'x' not found, try pulling it first".
constexpr std::size_t kMaxServerMessageBytes = 240;

// Shared by both complete() methods. The match is exact, and a reason not listed, such as
// "length", counts as cut off.
bool naturalStop(std::string_view reason) {
    return reason == "stop" || reason == "eos" || reason == "eos_token" || reason == "end_turn";
}

// Descends by calling itself: {"error": {"message": "no model"}} leads into error, then message,
// where the string ends the search. A field that yields no text passes the turn to the next, so
// {"error": {}, "message": "busy"} gives "busy".
std::string messageIn(const nlohmann::json& doc) {
    if (doc.is_string()) {
        return doc.get<std::string>();
    }
    if (!doc.is_object()) {
        return {};
    }
    for (const char* field : {"error", "message", "detail"}) {
        const auto it = doc.find(field);
        if (it == doc.end()) {
            continue;
        }
        if (std::string text = messageIn(*it); !text.empty()) {
            return text;
        }
        if (it->is_array() && !it->empty()) {
            return messageIn(it->front()); // FastAPI's {"detail": [{"msg": …}]}
        }
    }
    if (const auto it = doc.find("msg"); it != doc.end() && it->is_string()) {
        return it->get<std::string>();
    }
    return {};
}

std::string bounded(std::string text) {
    text = withoutControlCharacters(trimWhitespace(repairUtf8(text)));
    if (text.size() > kMaxServerMessageBytes) {
        std::size_t cut = kMaxServerMessageBytes;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        text.resize(cut);
        text += "…";
    }
    return text;
}

} // namespace

std::vector<SseEvent> SseReader::feed(std::string_view bytes) {
    std::vector<SseEvent> out;
    for (const char c : bytes) {
        if (c == '\n' && lastWasCr_) {
            lastWasCr_ = false; // the LF of a CR LF: the line already ended
            continue;
        }
        // Kept across calls, so a CR ending one chunk and the LF starting the next make one line
        // end, not a blank line that would close the event early.
        lastWasCr_ = c == '\r';
        if (c == '\n' || c == '\r') {
            endLine(out);
        } else {
            line_.push_back(c);
        }
    }
    return out;
}

std::vector<SseEvent> SseReader::finish() {
    std::vector<SseEvent> out;
    // A last line without its line end still counts, and has to join the event before that is
    // closed.
    if (!line_.empty()) {
        endLine(out);
    }
    endEvent(out);
    return out;
}

void SseReader::endEvent(std::vector<SseEvent>& out) {
    // Blank lines in a row, or an event name without data, give no event; the name is cleared all
    // the same.
    if (hasData_) {
        out.push_back(std::move(event_));
    }
    event_ = {};
    hasData_ = false;
}

void SseReader::endLine(std::vector<SseEvent>& out) {
    if (line_.empty()) {
        endEvent(out);
        return;
    }
    std::string_view line = line_;
    const std::size_t colon = line.find(':');
    const std::string_view field = line.substr(0, colon);
    std::string_view value =
        colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') {
        value.remove_prefix(1);
    }
    if (field == "data") {
        if (hasData_) {
            event_.data.push_back('\n');
        }
        event_.data.append(value);
        hasData_ = true;
    } else if (field == "event") {
        event_.name = value;
    } else if (field == "error" || line.front() == '{') {
        // Outside the format, and final: the event open so far goes first.
        endEvent(out);
        out.push_back(
            {field == "error" ? "error" : "", std::string(field == "error" ? value : line)});
    }
    line_.clear();
}

void ChatStream::take(const SseEvent& event) {
    // Tested before parsing, since [DONE] is not valid JSON and would be marked malformed.
    if (event.name != "error" && event.data == "[DONE]") {
        sawDone = true;
        return;
    }
    const nlohmann::json chunk = nlohmann::json::parse(event.data, nullptr, false);
    if (event.name == "error" || (chunk.is_object() && chunk.contains("error"))) {
        failed = true;
        error = serverMessageOf(event.data);
        return;
    }
    if (!chunk.is_object()) {
        malformed = true;
        return;
    }
    const auto choices = chunk.find("choices");
    if (choices == chunk.end() || !choices->is_array()) {
        malformed = true;
        return;
    }
    if (choices->empty()) {
        return; // usage-only chunks at the end of some streams
    }
    const nlohmann::json& choice = (*choices)[0];
    if (!choice.is_object()) {
        malformed = true;
        return;
    }
    if (const auto delta = choice.find("delta"); delta != choice.end() && delta->is_object()) {
        if (const auto text = delta->find("content"); text != delta->end() && text->is_string()) {
            content += text->get<std::string>();
        }
        for (const char* field : {"reasoning_content", "reasoning"}) {
            const auto it = delta->find(field);
            sawReasoning = sawReasoning || (it != delta->end() && it->is_string());
        }
    }
    // A null reason is passed over, so it cannot overwrite one already given.
    if (const auto reason = choice.find("finish_reason");
        reason != choice.end() && reason->is_string()) {
        finishReason = reason->get<std::string>();
    }
}

bool ChatStream::complete() const {
    if (failed) {
        return false;
    }
    // A given reason outranks "[DONE]": "length" followed by "[DONE]" is not complete.
    if (!finishReason.empty()) {
        return naturalStop(finishReason);
    }
    return sawDone;
}

bool ChatAnswer::complete() const {
    return finishReason.empty() || naturalStop(finishReason);
}

std::string serverMessageOf(std::string_view body) {
    const nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
    // Valid JSON is settled here, so an object with none of the known fields gives an empty
    // message, not its raw text.
    if (!doc.is_discarded()) {
        return bounded(messageIn(doc));
    }
    // A proxy's or framework's plain-text page: worth showing only when short and not markup.
    const std::string_view text = trimWhitespace(body);
    if (text.empty() || text.size() > kMaxServerMessageBytes || text.front() == '<') {
        return {};
    }
    return bounded(std::string(text));
}

std::optional<ChatAnswer> chatAnswerOf(std::string_view body) {
    const nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
    // Each check guards the next: operator[] on a const JSON object must not be used with a
    // missing key.
    if (!doc.is_object() || !doc.contains("choices") || !doc["choices"].is_array() ||
        doc["choices"].empty()) {
        return std::nullopt;
    }
    const nlohmann::json& choice = doc["choices"][0];
    if (!choice.is_object() || !choice.contains("message") || !choice["message"].is_object()) {
        return std::nullopt;
    }
    const nlohmann::json& message = choice["message"];
    if (!message.contains("content") || !message["content"].is_string()) {
        return std::nullopt;
    }
    ChatAnswer answer{message["content"].get<std::string>(), {}};
    if (const auto reason = choice.find("finish_reason");
        reason != choice.end() && reason->is_string()) {
        answer.finishReason = reason->get<std::string>();
    }
    return answer;
}

} // namespace tavrin::companion
