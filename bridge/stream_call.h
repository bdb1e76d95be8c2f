#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/http_transport.h"

namespace tavrin::bridge {

/// One streaming request to the companion application: it posts the body, cuts the response
/// into lines as the bytes arrive (each line ends with one LF byte), and hands every line that
/// is a JSON object to `onObj` at once, in order. Other lines (empty, text, arrays, scalars) are
/// skipped; bytes after the last LF when the response ends are dropped. Serves one request and
/// is never reused. Loop thread only.
///
/// `onError(NOT_RUNNING)` reports a companion application that could not be reached: no usable
/// bridge file, or a transfer that failed (refused, timed out, dropped) before any object
/// arrived. A transfer that ends cleanly, or fails after an object, reports nothing. A line
/// longer than kMaxAnswerBytes (json_call.h) ends the transfer at once as a failure.
///
/// After `cancel()` or the destruction of the StreamCall no callback runs, even when either
/// happens inside a callback of this very stream: the rest of the chunk being cut is dropped.
class StreamCall {
public:
    using ObjectHandler = std::function<void(const nlohmann::json&)>;
    using ErrorHandler = std::function<void(const std::string&)>;
    using EndHandler = std::function<void()>;

    /// The idle timeout of a stream.
    static constexpr std::chrono::seconds kTimeout{60};

    /// Starts posting `body` to `path`. Nothing when no request can be built; `onError` then
    /// receives NOT_RUNNING shortly after, from the loop, and nothing can cancel that report.
    static std::unique_ptr<StreamCall> create(HttpTransport& transport, std::string_view path,
                                              const nlohmann::json& body, ObjectHandler onObj,
                                              ErrorHandler onError,
                                              std::chrono::duration<double> timeout = kTimeout);

    /// Cancels the stream.
    ~StreamCall();
    StreamCall(const StreamCall&) = delete;
    StreamCall& operator=(const StreamCall&) = delete;

    /// Ends the transfer; neither callback runs afterwards. Harmless when already ended.
    void cancel();

    /// `onEnd` runs once when the transfer ends without an error report (cleanly, or failing
    /// after an object): nothing more will arrive. Not after `cancel()`.
    void setEndHandler(EndHandler onEnd);

    /// At least one object has been delivered.
    bool gotAny() const;

    /// Received bytes that do not form a complete line yet.
    std::string_view buffer() const;

private:
    struct State;

    explicit StreamCall(std::shared_ptr<State> state);

    // Shared with the transfer's handlers, which hold it only while they run: a callback that
    // destroys this StreamCall cannot pull the state from under the line cutter.
    std::shared_ptr<State> state_;
};

} // namespace tavrin::bridge
