#pragma once

#include <memory>
#include <string>

#include "companion/companion_service.h"

namespace tavrin::companion {

class HttpIo;

/// The companion's HTTP side, on Boost.Beast over Boost.Asio: 127.0.0.1 only, one request per
/// connection. One thread, the one in run(), does every socket operation without blocking, so a
/// connection that sends slowly or nothing holds no thread: a request must be whole within 3 s of
/// its connection. Streams and replies run on at most `capacity` worker threads; the next one
/// gets the busy event at once. Every answer is a JSON object ended by a line feed.
class CompanionHttpServer {
public:
    CompanionHttpServer(CompanionService& service, CompanionLog& log, int capacity);
    ~CompanionHttpServer();
    CompanionHttpServer(const CompanionHttpServer&) = delete;
    CompanionHttpServer& operator=(const CompanionHttpServer&) = delete;

    /// Binds 127.0.0.1:`port` (0: a port the kernel picks) and listens; the port, or -1. Call once,
    /// before run().
    int bind(int port);
    /// Serves until stop(), then closes every connection and returns once the streams and replies
    /// under way have returned. The calling thread becomes the I/O thread.
    void run();
    /// Any thread, any number of times, before or during run(): every open connection is closed
    /// (its stream's sink reports the client gone) and run() returns.
    void stop();

private:
    // Asio and Beast stay behind this one pointer, out of every file that includes this header.
    std::unique_ptr<HttpIo> io_;
};

/// One event or answer as it goes on the wire: compact JSON and a line feed. Text that is not
/// UTF-8 is repaired rather than refused.
std::string jsonLine(const nlohmann::json& value);

} // namespace tavrin::companion
