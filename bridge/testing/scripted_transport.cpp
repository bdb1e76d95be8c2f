/*
 * Starting a request stores a record whose two flags decide whether later pieces or an end still
 * reach its handlers; dropping the returned handle just sets one of them.
 */
#include "bridge/testing/scripted_transport.h"

#include <utility>

namespace tavrin::bridge::testing {

ScopedHandle ScriptedTransport::start(HttpRequest request, TransferHandlers handlers) {
    auto t = std::make_shared<Transfer>();
    t->request = std::move(request);
    t->handlers = std::move(handlers);
    transfers_.push_back(t);
    // Weak, so a handle does not keep the record and its handlers alive.
    const std::weak_ptr<Transfer> weak = t;
    return ScopedHandle([weak] {
        if (const auto live = weak.lock(); live && !live->ended) {
            live->cancelled = true;
        }
    });
}

bool ScriptedTransport::isActive(std::size_t i) const {
    const auto& t = transfers_.at(i);
    return !t->ended && !t->cancelled;
}

void ScriptedTransport::send(std::size_t i, std::string_view bytes) {
    // Holds the record itself, because a handler that starts a transfer may reallocate the vector.
    const std::shared_ptr<Transfer> t = transfers_.at(i);
    if (isActive(i) && !bytes.empty() && t->handlers.onData) {
        t->handlers.onData(bytes);
    }
}

void ScriptedTransport::finish(std::size_t i, const TransferEnd& end) {
    const std::shared_ptr<Transfer> t = transfers_.at(i);
    if (!isActive(i)) {
        return;
    }
    // Set before the handler runs, so a nested finish does nothing.
    t->ended = true;
    if (t->handlers.onEnd) {
        t->handlers.onEnd(end);
    }
}

} // namespace tavrin::bridge::testing
