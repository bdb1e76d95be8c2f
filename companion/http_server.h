#pragma once

#include <memory>
#include <string>

#include "companion/companion_service.h"

namespace httplib {
class Server;
}

namespace tavrin::companion {

/// The companion's HTTP side, on cpp-httplib: 127.0.0.1 only, one thread per open request from a
/// bounded pool, bodies over kMaxBodyBytes refused before they are read whole, every answer a
/// JSON object ended by a line feed.
class CompanionHttpServer {
public:
    CompanionHttpServer(CompanionService& service, CompanionLog& log, int threads);
    ~CompanionHttpServer();
    CompanionHttpServer(const CompanionHttpServer&) = delete;
    CompanionHttpServer& operator=(const CompanionHttpServer&) = delete;

    /// Binds 127.0.0.1:`port` (0: a port the kernel picks); the port, or -1.
    int bind(int port);
    /// Serves until `stop()`.
    void run();
    /// Any thread.
    void stop();

private:
    CompanionService& service_;
    CompanionLog& log_;
    std::unique_ptr<httplib::Server> server_;
};

/// One event or answer as it goes on the wire: compact JSON and a line feed. Text that is not
/// UTF-8 is repaired rather than refused.
std::string jsonLine(const nlohmann::json& value);

} // namespace tavrin::companion
