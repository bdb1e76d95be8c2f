#include "companion/sse_reader.h"

#include <nlohmann/json.hpp>

namespace tavrin::companion {

std::vector<std::string> SseReader::feed(std::string_view bytes) {
    std::vector<std::string> out;
    for (const char c : bytes) {
        if (c == '\n' && lastWasCr_) {
            lastWasCr_ = false; // the LF of a CR LF: the line already ended
            continue;
        }
        lastWasCr_ = c == '\r';
        if (c == '\n' || c == '\r') {
            endLine(out);
        } else {
            line_.push_back(c);
        }
    }
    return out;
}

std::vector<std::string> SseReader::finish() {
    std::vector<std::string> out;
    if (!line_.empty()) {
        endLine(out);
    }
    if (hasData_) {
        out.push_back(std::move(data_));
        data_.clear();
        hasData_ = false;
    }
    return out;
}

void SseReader::endLine(std::vector<std::string>& out) {
    if (line_.empty()) {
        if (hasData_) {
            out.push_back(std::move(data_));
        }
        data_.clear();
        hasData_ = false;
        return;
    }
    std::string_view line = line_;
    if (line.rfind("data", 0) == 0 && (line.size() == 4 || line[4] == ':')) {
        std::string_view value = line.size() == 4 ? std::string_view{} : line.substr(5);
        if (!value.empty() && value.front() == ' ') {
            value.remove_prefix(1);
        }
        if (hasData_) {
            data_.push_back('\n');
        }
        data_.append(value);
        hasData_ = true;
    }
    line_.clear();
}

void ChatStream::take(std::string_view data) {
    if (data == "[DONE]") {
        finished = true;
        return;
    }
    const nlohmann::json chunk = nlohmann::json::parse(data, nullptr, false);
    if (!chunk.is_object()) {
        malformed = true;
        return;
    }
    if (const auto it = chunk.find("error"); it != chunk.end()) {
        if (it->is_string()) {
            error = it->get<std::string>();
        } else if (it->is_object() && it->contains("message") && (*it)["message"].is_string()) {
            error = (*it)["message"].get<std::string>();
        } else {
            error = "error";
        }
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
    }
    if (const auto reason = choice.find("finish_reason");
        reason != choice.end() && reason->is_string()) {
        finished = true;
    }
}

std::optional<std::string> chatMessageContent(std::string_view body) {
    const nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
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
    return message["content"].get<std::string>();
}

} // namespace tavrin::companion
