#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/http_transport.h"

namespace tavrin::bridge {

/// The timeout of the one-shot calls when the caller names none.
inline constexpr std::chrono::seconds kCallTimeout{10};

/// The longest reply body of a one-shot call, and the longest line of a stream, in bytes. The
/// companion's answers are a few kilobytes; past this the call fails as if nothing had
/// answered, since holding more would let whatever listens on the port grow the input method
/// without limit.
inline constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

/// Receives the reply of a one-shot call: a JSON object, or nothing.
using ReplyHandler = std::function<void(std::optional<nlohmann::json>)>;

/// Builds the request for `path` (which begins with "/") from the bridge file, read now:
/// POST to "http://127.0.0.1:<port><path>" with "Content-Type: application/json" and then
/// "X-IME-Token: <token>", `body` as compact JSON (no body at all when it cannot be serialised,
/// e.g. a string that is not UTF-8) and `timeout` as the idle timeout (a timeout that is not a
/// positive number of seconds leaves the default of 60 s). Nothing when the bridge file is
/// missing or unusable (see readBridgeFile). Any thread.
std::optional<HttpRequest> bridgeRequest(std::string_view path, const nlohmann::json& body,
                                         std::chrono::duration<double> timeout);

/// Sends `request` on `transport` and calls `done` exactly once, later, on the transport's loop:
/// with the reply body when it is a JSON object, whatever the HTTP status, and with nothing when
/// the transfer failed or the body is empty, not JSON, JSON but not an object, or longer than
/// kMaxAnswerBytes (the transfer is then dropped at once). Loop thread.
void sendRequest(HttpTransport& transport, HttpRequest request, ReplyHandler done);

/// A one-shot call: `bridgeRequest`, then `sendRequest`. When no request can be built, `done`
/// receives nothing before `bridgeCall` returns and nothing is sent. Loop thread.
void bridgeCall(HttpTransport& transport, std::string_view path, const nlohmann::json& body,
                std::chrono::duration<double> timeout, ReplyHandler done);

/// `bridgeCall` with the timeout of 10 seconds.
void bridgeCall(HttpTransport& transport, std::string_view path, const nlohmann::json& body,
                ReplyHandler done);

} // namespace tavrin::bridge
