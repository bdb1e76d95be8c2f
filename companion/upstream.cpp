#include "companion/upstream.h"

#include <algorithm>

namespace tavrin::companion {

bool UpstreamSlots::acquire(Watch& watch, Turn turn) {
    const ScopedWaker waker(watch, [this] { wakeAll(); });
    const bool ahead = turn == Turn::Ahead;
    std::unique_lock lock(mutex_);
    const auto mustWait = [&] { return free_ == 0 || (!ahead && waitingAhead_ > 0); };
    if (ahead) {
        ++waitingAhead_;
    }
    bool go = true;
    while (go && mustWait()) {
        // Asked before every wait: a stop that came before the waker was set is not missed.
        lock.unlock();
        go = watch.keepGoing();
        lock.lock();
        if (go && mustWait()) {
            freed_.wait_for(lock, watch.patience());
        }
    }
    if (ahead) {
        --waitingAhead_;
    }
    if (go) {
        --free_;
    } else if (ahead) {
        freed_.notify_all(); // those it held back may go now
    }
    return go;
}

bool UpstreamSlots::tryAcquire() {
    std::lock_guard lock(mutex_);
    if (free_ == 0 || waitingAhead_ > 0) {
        return false;
    }
    --free_;
    return true;
}

void UpstreamSlots::release() {
    {
        std::lock_guard lock(mutex_);
        ++free_;
    }
    // Every waiter looks: the one woken alone might be one that must let another go first.
    freed_.notify_all();
}

void UpstreamSlots::wakeAll() {
    {
        // Taken so that a waiter between its check and its wait cannot miss the call.
        std::lock_guard lock(mutex_);
    }
    freed_.notify_all();
}

namespace {

UpstreamFailure failureOf(TransferFailure failure) {
    switch (failure) {
    case TransferFailure::Unreachable:
        return UpstreamFailure::Unreachable;
    case TransferFailure::BrokeOff:
        return UpstreamFailure::BrokeOff;
    case TransferFailure::TimedOut:
        return UpstreamFailure::TimedOut;
    case TransferFailure::Other:
        // Has no kind of its own; pumpTransfer() adds the transfer's detail to tell it apart.
        return UpstreamFailure::Unreachable;
    case TransferFailure::None:
        break;
    }
    return UpstreamFailure::None;
}

} // namespace

UpstreamResult pumpTransfer(std::unique_ptr<UpstreamTransfer> transfer, Watch& watch,
                            std::chrono::milliseconds idleTimeout,
                            const std::function<Consumed(std::string_view)>& onBytes) {
    using Clock = std::chrono::steady_clock;
    UpstreamResult result;
    // Declared after the transfer (a parameter), so it is unset before the transfer goes.
    const ScopedWaker waker(watch, [&transfer] { transfer->wake(); });
    auto lastProgress = Clock::now();
    std::string bytes;
    for (;;) {
        bytes.clear();
        const auto idleLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
            idleTimeout - (Clock::now() - lastProgress));
        // The nearer of the two limits, kept between 1 ms and 1 s: patience 200 ms with 50 ms of
        // idle time left waits 50 ms, and an idle time already used up still polls for 1 ms.
        const auto wait =
            std::clamp(std::min(watch.patience(), idleLeft), std::chrono::milliseconds(1),
                       std::chrono::milliseconds(std::chrono::seconds(1)));
        const TransferState state = transfer->poll(wait, bytes);
        const auto now = Clock::now();
        // Bytes come before the state, since the last poll can bring both. Each arrival restarts
        // the idle time, so a long answer that keeps flowing does not time out.
        if (!bytes.empty()) {
            lastProgress = now;
            const Consumed consumed = onBytes(bytes);
            if (consumed == Consumed::TooMuch) {
                result.failure = UpstreamFailure::TooLong;
                break;
            }
            if (consumed == Consumed::Enough) {
                break;
            }
        }
        if (state == TransferState::Finished) {
            break;
        }
        if (state == TransferState::Failed) {
            result.failure = failureOf(transfer->failure());
            if (transfer->failure() == TransferFailure::Other) {
                result.serverMessage = transfer->failureDetail(); // a TLS problem, say
            }
            break;
        }
        // Asked after the state, so a transfer that has just finished is not reported as aborted.
        if (!watch.keepGoing()) {
            result.failure = UpstreamFailure::Aborted;
            break;
        }
        if (now - lastProgress >= idleTimeout) {
            result.failure = UpstreamFailure::TimedOut;
            break;
        }
    }
    result.status = transfer->status();
    // A failure found in the loop is kept: a 500 answer that stalls stays TimedOut. The status is
    // also checked when the consumer had enough.
    if (result.ok() && result.status >= 400) {
        result.failure = UpstreamFailure::HttpError;
        result.retryAfter = transfer->header("Retry-After");
    }
    return result;
}

} // namespace tavrin::companion
