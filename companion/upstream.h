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

enum class TransferFailure {
    None,
    /// No connection could be made.
    Unreachable,
    /// The server closed or reset the connection before the answer was whole.
    BrokeOff,
    TimedOut,
    Other
};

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

    /// What the transport said about a failure of kind Other (a TLS problem, say); may be empty.
    virtual std::string failureDetail() const { return {}; }

    /// The value of a response header, or empty.
    virtual std::string header(std::string_view name) const = 0;
    /// Ends a `poll` that is waiting, from any thread.
    virtual void wake() = 0;
};

class UpstreamClient {
public:
    virtual ~UpstreamClient() = default;
    virtual std::unique_ptr<UpstreamTransfer> start(const UpstreamRequest& request) = 0;
};

/// Asked after every wait, so that a dropped client or a stop ends the work. Waits last at most
/// `patience()`; the watch cuts them short through the waker when its client goes, so nothing
/// polls while the model is slow.
class Watch {
public:
    virtual ~Watch() = default;
    virtual bool keepGoing() = 0;

    /// How long the work may wait before it asks again.
    virtual std::chrono::milliseconds patience() { return std::chrono::seconds(1); }

    /// What ends the current wait early; null when nothing waits. Called from any thread.
    virtual void setWaker(std::function<void()> wake) { (void)wake; }
};

/// Registers `wake` with `watch` for its lifetime.
class ScopedWaker {
public:
    ScopedWaker(Watch& watch, std::function<void()> wake) : watch_(watch) {
        watch_.setWaker(std::move(wake));
    }

    ~ScopedWaker() { watch_.setWaker(nullptr); }

    ScopedWaker(const ScopedWaker&) = delete;
    ScopedWaker& operator=(const ScopedWaker&) = delete;

private:
    Watch& watch_;
};

/// Bounds the upstream requests running at once over all clients.
class UpstreamSlots {
public:
    explicit UpstreamSlots(int count) : free_(count) {}

    /// Who gets a freed slot first: the text the user waits for goes before the languages kept
    /// for the swap.
    enum class Turn { Queue, Ahead };

    /// Waits for a slot while `watch` says go on; false when it said stop first. While an `Ahead`
    /// caller waits, no `Queue` caller takes a slot.
    bool acquire(Watch& watch, Turn turn = Turn::Queue);
    /// A slot that is free now and wanted by no one ahead; false without waiting otherwise.
    bool tryAcquire();
    void release();
    /// Wakes every waiter so that it asks its watch again.
    void wakeAll();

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
    int waitingAhead_ = 0;
};

/// Why a request to the model server gave no usable answer.
enum class UpstreamFailure {
    None,
    /// The client left or the companion stops: nobody is told.
    Aborted,
    NotConfigured,
    Unreachable,
    BrokeOff,
    TimedOut,
    /// An HTTP status of 400 or more.
    HttpError,
    /// An error object or event inside an answer that began well.
    ServerError,
    /// The answer stopped early: a length limit, or no proper end.
    CutShort,
    Unreadable,
    Empty,
    TooLong,
};

/// How a request to the model server ended, carried unchanged from the transfer to the message the
/// user reads.
struct UpstreamResult {
    UpstreamFailure failure = UpstreamFailure::None;
    long status = 0;
    /// The server's own words about the failure, cleaned and bounded; may be empty.
    std::string serverMessage;
    /// A rate limit's Retry-After, as the server gave it.
    std::string retryAfter;

    bool ok() const { return failure == UpstreamFailure::None; }

    bool aborted() const { return failure == UpstreamFailure::Aborted; }
};

/// What `onBytes` tells the pump.
enum class Consumed { More, Enough, TooMuch };

/// Runs `transfer` to its end: bytes go to `onBytes` as they come; stops early (and drops the
/// transfer) when `watch` says stop, when `onBytes` has had enough (or too much), or when nothing
/// arrived for `idleTimeout`. An HTTP error status is a failure whatever the body, which the
/// caller reads for the server's words.
UpstreamResult pumpTransfer(std::unique_ptr<UpstreamTransfer> transfer, Watch& watch,
                            std::chrono::milliseconds idleTimeout,
                            const std::function<Consumed(std::string_view)>& onBytes);

} // namespace tavrin::companion
