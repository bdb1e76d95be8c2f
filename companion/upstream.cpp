#include "companion/upstream.h"

namespace tavrin::companion {

bool UpstreamSlots::acquire(Watch& watch) {
    std::unique_lock lock(mutex_);
    while (free_ == 0) {
        freed_.wait_for(lock, kSlice);
        if (free_ == 0) {
            lock.unlock();
            const bool go = watch.keepGoing();
            lock.lock();
            if (!go) {
                return false;
            }
        }
    }
    --free_;
    return true;
}

void UpstreamSlots::release() {
    {
        std::lock_guard lock(mutex_);
        ++free_;
    }
    freed_.notify_one();
}

PumpResult pumpTransfer(std::unique_ptr<UpstreamTransfer> transfer, Watch& watch,
                        std::chrono::milliseconds idleTimeout,
                        const std::function<bool(std::string_view)>& onBytes) {
    PumpResult result;
    auto lastProgress = std::chrono::steady_clock::now();
    std::string bytes;
    for (;;) {
        bytes.clear();
        const TransferState state = transfer->poll(kSlice, bytes);
        const auto now = std::chrono::steady_clock::now();
        if (!bytes.empty()) {
            lastProgress = now;
            if (!onBytes(bytes)) {
                result.aborted = true;
                break;
            }
        }
        if (state == TransferState::Finished) {
            break;
        }
        if (state == TransferState::Failed) {
            result.failure = transfer->failure();
            break;
        }
        if (!watch.keepGoing()) {
            result.aborted = true;
            break;
        }
        if (now - lastProgress >= idleTimeout) {
            result.failure = TransferFailure::TimedOut;
            break;
        }
    }
    result.status = transfer->status();
    return result;
}

} // namespace tavrin::companion
