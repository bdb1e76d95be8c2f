#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::companion {

/// One server-sent event: its "event:" name (empty for the default) and its data.
struct SseEvent {
    std::string name;
    std::string data;

    bool operator==(const SseEvent&) const = default;
};

/// Cuts a server-sent event stream into events, whatever the chunking: "data:" lines of one event
/// joined by line feeds, an event ended by a blank line; CR LF, CR and LF all end a line; comments
/// and unknown fields are skipped. Two shapes servers send outside the format are kept: an
/// "error:" field line (an event named "error" of its own) and a bare JSON object line (the data
/// of an event of its own), both how model servers report a failure in the middle of an answer.
/// The event still open when the stream ends is given by `finish()`.
class SseReader {
public:
    std::vector<SseEvent> feed(std::string_view bytes);
    std::vector<SseEvent> finish();

    /// Bytes held for an unfinished line; bounded by the caller's cap on the whole answer.
    std::size_t pending() const { return line_.size() + event_.data.size(); }

private:
    void endLine(std::vector<SseEvent>& out);
    void endEvent(std::vector<SseEvent>& out);

    std::string line_;
    SseEvent event_;
    bool hasData_ = false;
    bool lastWasCr_ = false;
};

/// What an OpenAI-compatible chat-completions stream said so far.
struct ChatStream {
    std::string content;
    /// "[DONE]" came.
    bool sawDone = false;
    /// The last finish_reason given ("stop", "length", …), empty while none came.
    std::string finishReason;
    /// The server sent reasoning apart from the content ("reasoning_content" or "reasoning").
    bool sawReasoning = false;
    /// The server's error message, when it sent one (`failed` then holds).
    std::string error;
    bool failed = false;
    /// Some data could not be read as a chunk of the stream.
    bool malformed = false;

    /// Takes one event: "[DONE]", or a chunk whose choices[0].delta.content adds to the content,
    /// or an error (an event named "error", or an object with "error").
    void take(const SseEvent& event);

    /// The server has nothing more to say: "[DONE]", a finish_reason or an error came.
    bool ended() const { return sawDone || !finishReason.empty() || failed; }

    /// The answer ended as the model meant it to: a natural stop, not a length limit, a filter or
    /// an error; a "[DONE]" without any finish_reason counts, as older servers give none.
    bool complete() const;
};

/// The server's words in an error body or event: {"error": {"message": …}}, {"error": "…"},
/// {"message": …}, {"detail": …}, or the text itself when it is short plain text. Cleaned of
/// control characters and cut to a bound.
std::string serverMessageOf(std::string_view body);

/// A whole (non-streamed) chat-completions answer.
struct ChatAnswer {
    std::string content;
    std::string finishReason;

    /// Not cut off by a length limit or a filter.
    bool complete() const;
};

/// choices[0].message.content (and finish_reason) of a whole chat-completions answer; nothing
/// when the body has another shape.
std::optional<ChatAnswer> chatAnswerOf(std::string_view body);

} // namespace tavrin::companion
