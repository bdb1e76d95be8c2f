#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>

#include "bridge/http_transport.h"
#include "common/main_loop.h"

namespace tavrin::bridge {

/// An HttpTransport over libcurl's multi interface, driven entirely by a MainLoop: curl's
/// sockets become loop watches, its timeout a loop timer, so no thread is started. Each request
/// uses a fresh connection, no proxy whatever the environment says, no cookies and no
/// credentials. The request's timeout is enforced as an idle timeout by a loop timer reset by
/// every received byte (curl's own low-speed check fires seconds late).
///
/// Handlers never run inside a libcurl call: body pieces are collected while curl works and
/// handed over once it has returned, so a handler may start or cancel any transfer.
/// Loop thread only. Must be dropped before the loop; dropping it ends every transfer silently.
class CurlTransport final : public HttpTransport {
public:
    explicit CurlTransport(MainLoop& loop);
    ~CurlTransport() override;
    CurlTransport(const CurlTransport&) = delete;
    CurlTransport& operator=(const CurlTransport&) = delete;

    MainLoop& loop() override { return loop_; }

    [[nodiscard]] ScopedHandle start(HttpRequest request, TransferHandlers handlers) override;

    /// Transfers started and not yet ended or cancelled: for leak checks in tests.
    std::size_t activeTransfers() const { return jobs_.size(); }

    /// Sockets curl has asked the loop to watch: for leak checks in tests.
    std::size_t watchedSockets() const { return watches_.size(); }

private:
    struct Job;

    static int onSocket(CURL* easy, curl_socket_t fd, int what, void* self, void* socketData);
    static int onTimer(CURLM* multi, long timeoutMs, void* self);
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* job);
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* job);

    /// Tells curl about a ready socket (or its timeout), then hands over what it produced.
    void act(curl_socket_t fd, int flags);
    /// Delivers collected body pieces, then the ends of finished transfers.
    void settle();
    void noteActivity(Job& job);
    void armIdleTimer(Job& job);
    /// Removes a transfer from curl and from the table; its handlers will not run again.
    std::shared_ptr<Job> drop(std::uint64_t id);
    void failLater(const std::shared_ptr<Job>& job, const char* reason);
    void endNow(std::uint64_t id, TransferEnd end);

    MainLoop& loop_;
    CURLM* multi_ = nullptr;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, std::shared_ptr<Job>> jobs_;
    /// Transfers that received bytes during the current libcurl call, in order of arrival.
    std::vector<std::uint64_t> active_;
    std::unordered_map<curl_socket_t, ScopedHandle> watches_;
    ScopedHandle timer_;
};

} // namespace tavrin::bridge
