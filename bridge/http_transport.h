#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/main_loop.h"
#include "common/scoped_handle.h"

namespace tavrin::bridge {

struct HttpHeader {
    std::string name;
    std::string value;
    /// The value is a credential: printing the request shows "(hidden)" instead.
    bool secret = false;

    bool operator==(const HttpHeader&) const = default;
};

/// One HTTP request to the companion application. Printing it (logs, test failures) never shows
/// a secret header's value.
struct HttpRequest {
    std::string url;
    std::string method = "POST";
    /// Sent in this order, after the transport's own.
    std::vector<HttpHeader> headers;
    /// Absent: the request has no body.
    std::optional<std::string> body;
    /// The longest the transfer may stay without receiving a byte, connecting included.
    std::chrono::milliseconds timeout{60000};

    bool operator==(const HttpRequest&) const = default;
};

std::ostream& operator<<(std::ostream& out, const HttpRequest& request);

/// How a transfer ended.
struct TransferEnd {
    /// The transport failed: refused, timed out, dropped mid-body. An HTTP error status is not a
    /// failure.
    bool failed = false;
    /// The HTTP status when a response began, else 0.
    long status = 0;
    /// A short description of a failure, for debugging; never holds a secret header's value.
    std::string reason;

    bool operator==(const TransferEnd&) const = default;
};

struct TransferHandlers {
    /// A piece of the response body, as it arrived (its size is never 0).
    std::function<void(std::string_view)> onData;
    /// The end of the transfer, exactly once, after every piece of body.
    std::function<void(const TransferEnd&)> onEnd;
};

/// Sends requests to 127.0.0.1 and hands their responses over on a MainLoop. Never uses a proxy,
/// keeps no cookies, credentials or cache between requests. Loop thread only.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;

    /// The loop on which every handler runs.
    virtual MainLoop& loop() = 0;

    /// Starts `request`. The handlers run later on `loop()`, never inside `start`. Dropping or
    /// resetting the returned handle cancels the transfer: no handler runs after that, even when
    /// it is done from inside a handler. `release()` lets the transfer run to its end. A
    /// transfer that cannot even start reports `failed` through `onEnd`.
    [[nodiscard]] virtual ScopedHandle start(HttpRequest request, TransferHandlers handlers) = 0;
};

} // namespace tavrin::bridge
