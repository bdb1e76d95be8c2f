#include "bridge/json_call.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "bridge/bridge_file.h"

namespace tavrin::bridge {

namespace {

constexpr std::chrono::milliseconds kDefaultTimeout{60000};
// Long enough for any caller, short enough that the milliseconds cannot overflow.
constexpr std::chrono::milliseconds kLongestTimeout{24LL * 3600 * 1000};

std::chrono::milliseconds idleTimeout(std::chrono::duration<double> timeout) {
    const double seconds = timeout.count();
    if (!std::isfinite(seconds) || seconds <= 0) {
        return kDefaultTimeout;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(
        std::chrono::duration<double>(std::min(seconds, 24.0 * 3600)));
    return std::clamp(ms, std::chrono::milliseconds(1), kLongestTimeout);
}

std::optional<nlohmann::json> objectIn(const std::string& bytes) {
    auto value = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<HttpRequest> bridgeRequest(std::string_view path, const nlohmann::json& body,
                                         std::chrono::duration<double> timeout) {
    const auto file = readBridgeFile(bridgeFilePath());
    if (!file) {
        return std::nullopt;
    }
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(file->port) + std::string(path);
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json", false},
                       {"X-IME-Token", file->token, true}};
    request.timeout = idleTimeout(timeout);
    try {
        request.body = body.dump();
    } catch (const nlohmann::json::exception&) {
        // A string that is not UTF-8 cannot be written as JSON: the request goes without a body.
        request.body.reset();
    }
    return request;
}

void sendRequest(HttpTransport& transport, HttpRequest request, ReplyHandler done) {
    // Owned by the transfer's handlers, so it lives exactly as long as the transfer.
    struct Call {
        std::string reply;
        ReplyHandler done;
        ScopedHandle transfer;
    };

    auto call = std::make_shared<Call>();
    call->done = std::move(done);
    TransferHandlers handlers;
    handlers.onData = [call](std::string_view piece) {
        if (call->reply.size() + piece.size() <= kMaxAnswerBytes) {
            call->reply.append(piece);
            return;
        }
        const ReplyHandler finish = std::move(call->done);
        call->reply = {};
        // Dropping the transfer from inside its own handler is allowed; onEnd will not run.
        call->transfer.reset();
        finish(std::nullopt);
    };
    handlers.onEnd = [call](const TransferEnd& end) {
        call->transfer.release();
        // A failed transfer yields nothing, even when part of a body had arrived.
        call->done(end.failed ? std::nullopt : objectIn(call->reply));
    };
    call->transfer = transport.start(std::move(request), std::move(handlers));
}

void bridgeCall(HttpTransport& transport, std::string_view path, const nlohmann::json& body,
                std::chrono::duration<double> timeout, ReplyHandler done) {
    auto request = bridgeRequest(path, body, timeout);
    if (!request) {
        done(std::nullopt);
        return;
    }
    sendRequest(transport, std::move(*request), std::move(done));
}

void bridgeCall(HttpTransport& transport, std::string_view path, const nlohmann::json& body,
                ReplyHandler done) {
    bridgeCall(transport, path, body, kCallTimeout, std::move(done));
}

} // namespace tavrin::bridge
