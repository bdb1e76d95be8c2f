#include "bridge/stream_call.h"

#include <algorithm>
#include <string>
#include <utility>

#include "bridge/json_call.h"
#include "bridge/not_running.h"

namespace tavrin::bridge {

struct StreamCall::State {
    std::string buffer;
    // How far `buffer` is known to hold no LF, so a long line arriving in many pieces is
    // scanned once.
    std::size_t scanned = 0;
    ObjectHandler onObj;
    ErrorHandler onError;
    EndHandler onEnd;
    bool gotAny = false;
    // Also set when the stream ends by itself, so at most one final report goes out.
    bool cancelled = false;
    ScopedHandle transfer;

    void received(std::string_view piece);
    void ended(const TransferEnd& end);
    void overflowed();
};

void StreamCall::State::received(std::string_view piece) {
    buffer.append(piece);
    std::size_t lineStart = 0;
    while (!cancelled) {
        const std::size_t lf = buffer.find('\n', std::max(lineStart, scanned));
        if (lf == std::string::npos) {
            break;
        }
        if (lf - lineStart > kMaxAnswerBytes) {
            overflowed();
            return;
        }
        const std::string_view line(buffer.data() + lineStart, lf - lineStart);
        lineStart = lf + 1;
        auto value = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
        if (!value.is_object()) {
            continue;
        }
        gotAny = true;
        if (onObj) {
            onObj(value);
        }
    }
    if (cancelled) {
        return;
    }
    buffer.erase(0, lineStart);
    scanned = buffer.size();
    if (buffer.size() > kMaxAnswerBytes) {
        overflowed();
    }
}

void StreamCall::State::overflowed() {
    // A line that long is no answer: the stream ends as a failed transfer does, NOT_RUNNING
    // when nothing came before it.
    buffer = {};
    scanned = 0;
    // Cancelling keeps the transport from reporting an end, so ended is called by hand.
    transfer.reset();
    ended(TransferEnd{true, 0, "line longer than " + std::to_string(kMaxAnswerBytes) + " bytes"});
}

void StreamCall::State::ended(const TransferEnd& end) {
    transfer.release();
    if (cancelled) {
        return;
    }
    cancelled = true;
    if (end.failed && !gotAny) {
        if (onError) {
            onError(std::string(NOT_RUNNING));
        }
    } else if (onEnd) {
        onEnd();
    }
}

StreamCall::StreamCall(std::shared_ptr<State> state) : state_(std::move(state)) {}

StreamCall::~StreamCall() {
    cancel();
}

std::unique_ptr<StreamCall> StreamCall::create(HttpTransport& transport, std::string_view path,
                                               const nlohmann::json& body, ObjectHandler onObj,
                                               ErrorHandler onError,
                                               std::chrono::duration<double> timeout) {
    auto request = bridgeRequest(path, body, timeout);
    if (!request) {
        transport.loop().post([onError = std::move(onError)] {
            if (onError) {
                onError(std::string(NOT_RUNNING));
            }
        });
        return nullptr;
    }
    auto state = std::make_shared<State>();
    state->onObj = std::move(onObj);
    state->onError = std::move(onError);
    const std::weak_ptr<State> weak = state;
    TransferHandlers handlers;
    handlers.onData = [weak](std::string_view piece) {
        if (const auto s = weak.lock()) {
            s->received(piece);
        }
    };
    handlers.onEnd = [weak](const TransferEnd& end) {
        if (const auto s = weak.lock()) {
            s->ended(end);
        }
    };
    state->transfer = transport.start(std::move(*request), std::move(handlers));
    return std::unique_ptr<StreamCall>(new StreamCall(std::move(state)));
}

void StreamCall::cancel() {
    if (!state_) {
        return;
    }
    state_->cancelled = true;
    // Dropping the handle cancels the transfer; the handlers may be running right now and keep
    // the state alive until they return.
    state_->transfer.reset();
}

void StreamCall::setEndHandler(EndHandler onEnd) {
    if (state_) {
        state_->onEnd = std::move(onEnd);
    }
}

bool StreamCall::gotAny() const {
    return state_ && state_->gotAny;
}

std::string_view StreamCall::buffer() const {
    return state_ ? std::string_view(state_->buffer) : std::string_view();
}

} // namespace tavrin::bridge
