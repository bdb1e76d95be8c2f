#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::companion {

/// Cuts a server-sent event stream into the data of its events, whatever the chunking: "data:"
/// lines of one event joined by line feeds, an event ended by a blank line; CR LF, CR and LF all
/// end a line; comments and other fields are skipped. The data of an event still open when the
/// stream ends is given by `finish()`.
class SseReader {
public:
    std::vector<std::string> feed(std::string_view bytes);
    std::vector<std::string> finish();

    /// Bytes held for an unfinished line; bounded by the caller's cap on the whole answer.
    size_t pending() const { return line_.size() + data_.size(); }

private:
    void endLine(std::vector<std::string>& out);

    std::string line_;
    std::string data_;
    bool hasData_ = false;
    bool lastWasCr_ = false;
};

/// What an OpenAI-compatible chat-completions stream said so far.
struct ChatStream {
    std::string content;
    bool finished = false;
    /// The server's error message, if it sent one.
    std::string error;
    /// Some data could not be read as a chunk of the stream.
    bool malformed = false;

    /// Takes the data of one event: "[DONE]", or a chunk whose choices[0].delta.content adds to
    /// the content, or an object with "error".
    void take(std::string_view data);
};

/// choices[0].message.content of a whole (non-streamed) chat-completions answer; nothing when
/// the body has another shape.
std::optional<std::string> chatMessageContent(std::string_view body);

} // namespace tavrin::companion
