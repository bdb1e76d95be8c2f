#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::companion {

/// One POST to the model server.
struct UpstreamRequest {
    std::string url;
    /// "Name: value" lines.
    std::vector<std::string> headers;
    std::string body;
    std::chrono::seconds connectTimeout{30};
};

enum class TransferState { Running, Finished, Failed };

enum class TransferFailure { None, Unreachable, TimedOut, Other };

/// A transfer under way. Dropping it aborts it and closes its connection at once, which is how a
/// model server learns that nobody waits for its answer any more.
class UpstreamTransfer {
public:
    virtual ~UpstreamTransfer() = default;
    /// Waits up to `wait` for progress; appends what arrived to `bytes`.
    virtual TransferState poll(std::chrono::milliseconds wait, std::string& bytes) = 0;
    /// The HTTP status, once the headers came.
    virtual long status() const = 0;
    virtual TransferFailure failure() const = 0;
};

class UpstreamClient {
public:
    virtual ~UpstreamClient() = default;
    virtual std::unique_ptr<UpstreamTransfer> start(const UpstreamRequest& request) = 0;
};

/// Asked between slices of every wait, so that a dropped client or a stop ends the work within
/// one slice.
class Watch {
public:
    virtual ~Watch() = default;
    virtual bool keepGoing() = 0;
};

/// How long each wait slice lasts: the bound on how late an abort is noticed.
inline constexpr std::chrono::milliseconds kSlice{10};

/// Bounds the upstream requests running at once over all clients.
class UpstreamSlots {
public:
    explicit UpstreamSlots(int count) : free_(count) {}

    /// Waits for a slot while `watch` says go on; false when it said stop first.
    bool acquire(Watch& watch);
    void release();

    class Held {
    public:
        explicit Held(UpstreamSlots* slots) : slots_(slots) {}

        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

        ~Held() {
            if (slots_ != nullptr) {
                slots_->release();
            }
        }

    private:
        UpstreamSlots* slots_;
    };

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    int free_;
};

/// The end of a transfer pumped to its end.
struct PumpResult {
    bool aborted = false;
    TransferFailure failure = TransferFailure::None;
    long status = 0;
};

/// Runs `transfer` to its end: bytes go to `onBytes` as they come; stops early (and drops the
/// transfer) when `watch` says stop, when `onBytes` returns false, or when nothing arrived for
/// `idleTimeout`.
PumpResult pumpTransfer(std::unique_ptr<UpstreamTransfer> transfer, Watch& watch,
                        std::chrono::milliseconds idleTimeout,
                        const std::function<bool(std::string_view)>& onBytes);

} // namespace tavrin::companion
