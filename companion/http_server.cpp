#include "companion/http_server.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <limits>
#include <list>
#include <mutex>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "companion/worker_pool.h"

namespace tavrin::companion {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

namespace {

/// A request must be whole this long after its connection opened: a total, not an idle limit, so
/// that a byte now and then does not keep a connection.
constexpr std::chrono::seconds kRequestDeadline{3};
/// How long a finished answer waits for its client to close before the server closes.
constexpr std::chrono::seconds kLinger{2};
constexpr std::chrono::milliseconds kAcceptRetry{50};
constexpr std::chrono::milliseconds kRefusalFlush{1100};
constexpr std::uint32_t kMaxHeaderBytes = 8 * 1024;
/// Connections open at once; a new one past it closes the oldest one that serves nobody yet.
constexpr std::size_t kMaxConnections = 512;
/// Output queued for a client that reads none of it, past which the client counts as gone.
constexpr std::size_t kMaxQueuedBytes = 1024 * 1024;

std::string_view view(beast::string_view text) {
    return {text.data(), text.size()};
}

enum class Framing { Length, Chunked, UntilClose };

std::string responseHead(int status, std::string_view contentType, Framing framing,
                         std::size_t length = 0) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " ";
    head += view(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status))));
    head += "\r\nContent-Type: ";
    head += contentType;
    if (framing == Framing::Length) {
        head += "\r\nContent-Length: " + std::to_string(length);
    } else if (framing == Framing::Chunked) {
        head += "\r\nTransfer-Encoding: chunked";
    }
    return head + "\r\nConnection: close\r\n\r\n";
}

std::string chunk(std::string_view data) {
    char size[24];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + std::string(data) + "\r\n";
}

std::string_view pathOf(std::string_view target) {
    return target.substr(0, target.find('?'));
}

class Connection;

/// A stream's or reply's way to its client from a worker thread: lines are handed to the I/O
/// thread in order; the client's leaving is seen there and told back through connected() and the
/// wakers.
class ConnectionSink : public EventSink {
public:
    ConnectionSink(asio::any_io_executor io, std::weak_ptr<Connection> connection, bool chunked)
        : io_(std::move(io)), connection_(std::move(connection)), chunked_(chunked) {}

    bool send(const nlohmann::json& event) override { return push(jsonLine(event)); }

    bool keepAlive() override { return push("\n"); }

    bool connected() override { return !gone_.load(); }

    void whenGone(std::function<void()> wake) override {
        {
            std::lock_guard lock(mutex_);
            if (!gone_.load()) {
                wakers_.push_back(std::move(wake));
                return;
            }
        }
        wake();
    }

    /// The client left, a write failed, or the server stops. Any thread; the first call wakes.
    void markGone() {
        std::vector<std::function<void()>> wakers;
        {
            std::lock_guard lock(mutex_);
            if (gone_.exchange(true)) {
                return;
            }
            wakers.swap(wakers_);
        }
        for (const auto& wake : wakers) {
            wake();
        }
    }

    /// I/O thread: `bytes` queued by push() reached the socket.
    void written(std::size_t bytes) { queued_ -= bytes; }

    /// Worker thread: the stream or reply returned, and the answer ends.
    void finish();

private:
    bool push(std::string line);

    asio::any_io_executor io_;
    std::weak_ptr<Connection> connection_;
    const bool chunked_;
    std::atomic<bool> gone_{false};
    std::atomic<std::size_t> queued_{0};
    std::mutex mutex_;
    std::vector<std::function<void()>> wakers_;
};

} // namespace

/// The listening socket, the open connections and the workers; everything but the workers on the
/// I/O thread.
class HttpIo {
public:
    HttpIo(CompanionService& service, CompanionLog& log, int capacity)
        : service_(service), log_(log), workers_(capacity) {}

    int bind(int port);
    void run();
    void stop();

    CompanionService& service() { return service_; }

    WorkerPool& workers() { return workers_; }

    /// Logs a refused request; the summary of a burst follows within a second.
    void refused(std::string_view method, std::string_view path, int status);

    void forget(std::list<std::shared_ptr<Connection>>::iterator at) { open_.erase(at); }

private:
    void accept();
    void admit(tcp::socket socket);
    void armRefusalFlush();
    void closeAll();

    CompanionService& service_;
    CompanionLog& log_;
    asio::io_context context_{1};
    tcp::acceptor acceptor_{context_};
    asio::steady_timer retryTimer_{context_};
    asio::steady_timer flushTimer_{context_};
    std::list<std::shared_ptr<Connection>> open_;
    bool stopping_ = false;
    bool flushArmed_ = false;
    // Last, so that the workers are gone before the context they post to.
    WorkerPool workers_;
};

namespace {

/// One client connection, on the I/O thread: its request read against the deadline, the answer
/// written, and for a stream a read kept pending to see the client leave.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    using Place = std::list<std::shared_ptr<Connection>>::iterator;

    Connection(HttpIo& io, tcp::socket socket)
        : io_(io), socket_(std::move(socket)), timer_(socket_.get_executor()) {}

    void start(Place at);
    /// Closes the socket and tells a stream's sink; nothing after it. Idempotent.
    void close();

    /// Serves nobody yet or any more: the one to close when too many are open.
    bool isIdle() const { return phase_ == Phase::Reading || phase_ == Phase::Lingering; }

    /// Queues `bytes` (of which `counted` were counted by the sink) after what is queued.
    void queue(std::string bytes, std::size_t counted = 0, bool last = false);

    void endStream() { queue(chunked() ? "0\r\n\r\n" : "", 0, true); }

private:
    enum class Phase { Reading, Answering, Streaming, Lingering, Closed };

    void readHeader();
    void onHeader(const ErrorCode& error);
    void onRequest(const ErrorCode& error);
    void refuseUnread(const ErrorCode& error);
    void route();
    void refuse(const HttpAnswer& refusal);
    void answer(int status, std::string_view contentType, const nlohmann::json& body);
    void startWorker(Route route, nlohmann::json body);
    void writeNext();
    /// Closes the connection `after` from now unless it has gone on to another phase by then.
    void closeUnlessMovedOn(std::chrono::seconds after);
    void linger();
    void watchForClose();

    bool chunked() const { return parser_.get().version() >= 11; }

    std::optional<std::string_view> token() const {
        const auto& request = parser_.get();
        const auto it = request.find("X-IME-Token");
        return it == request.end() ? std::nullopt : std::optional(view(it->value()));
    }

    HttpIo& io_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    Place at_;
    Phase phase_ = Phase::Reading;
    beast::flat_buffer buffer_{kMaxHeaderBytes + 2 * kMaxBodyBytes};
    http::request_parser<http::string_body> parser_;
    std::deque<std::pair<std::string, std::size_t>> outbox_;
    bool writing_ = false;
    bool finishing_ = false;
    bool watching_ = false;
    std::array<char, 512> discard_{};
    std::shared_ptr<ConnectionSink> sink_;
};

void Connection::start(Place at) {
    at_ = at;
    closeUnlessMovedOn(kRequestDeadline);
    readHeader();
}

void Connection::closeUnlessMovedOn(std::chrono::seconds after) {
    timer_.expires_after(after);
    timer_.async_wait([self = shared_from_this(), phase = phase_](const ErrorCode& error) {
        if (!error && self->phase_ == phase) {
            self->close();
        }
    });
}

void Connection::close() {
    if (phase_ == Phase::Closed) {
        return;
    }
    const auto self = shared_from_this();
    phase_ = Phase::Closed;
    ErrorCode ignored;
    socket_.close(ignored);
    timer_.cancel();
    if (sink_) {
        sink_->markGone();
    }
    io_.forget(at_);
}

void Connection::readHeader() {
    parser_.header_limit(kMaxHeaderBytes);
    // The body's size is judged once the path and token are known, so that the refusal is the
    // one check() gives (Beast 1.74 mishandles a disabled limit, hence the largest value).
    parser_.body_limit(std::numeric_limits<std::uint64_t>::max());
    http::async_read_header(socket_, buffer_, parser_,
                            [self = shared_from_this()](const ErrorCode& error, std::size_t) {
                                self->onHeader(error);
                            });
}

void Connection::onHeader(const ErrorCode& error) {
    if (phase_ != Phase::Reading) {
        return;
    }
    if (error) {
        refuseUnread(error);
        return;
    }
    const auto length = parser_.content_length();
    if (length && *length > kMaxBodyBytes) {
        refuseUnread(http::error::body_limit);
        return;
    }
    parser_.body_limit(kMaxBodyBytes);
    auto readBody = [self = shared_from_this()] {
        if (self->parser_.is_done()) {
            self->onRequest({});
            return;
        }
        http::async_read(
            self->socket_, self->buffer_, self->parser_,
            [self](const ErrorCode& bodyError, std::size_t) { self->onRequest(bodyError); });
    };
    if (!parser_.is_done() && beast::iequals(parser_.get()[http::field::expect], "100-continue")) {
        static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::async_write(
            socket_, asio::buffer(kContinue),
            [self = shared_from_this(), readBody](const ErrorCode& writeError, std::size_t) {
                if (writeError) {
                    self->close();
                } else if (self->phase_ == Phase::Reading) {
                    readBody();
                }
            });
        return;
    }
    readBody();
}

void Connection::onRequest(const ErrorCode& error) {
    if (phase_ != Phase::Reading) {
        return;
    }
    if (error) {
        refuseUnread(error);
        return;
    }
    phase_ = Phase::Answering;
    timer_.cancel();
    route();
}

void Connection::refuseUnread(const ErrorCode& error) {
    if (error == http::error::body_limit) {
        // A body this long is refused unread; check() still decides between it and a wrong path
        // or token, given a body known to be over the limit.
        static const std::string kOverLimit(kMaxBodyBytes + 1, ' ');
        const auto& request = parser_.get();
        const CheckedRequest checked = io_.service().check(
            view(request.method_string()), pathOf(view(request.target())), token(), kOverLimit);
        refuse(checked.refusal.value_or(HttpAnswer{413, {{"error", "request body over 64 KiB"}}}));
    } else if (error == http::error::header_limit) {
        refuse({431, {{"error", "request header over 8 KiB"}}});
    } else if (error == http::error::end_of_stream || error == asio::error::eof ||
               error == asio::error::connection_reset || error == asio::error::operation_aborted) {
        close();
    } else {
        refuse({400, {{"error", "malformed request"}}});
    }
}

void Connection::route() {
    const auto& request = parser_.get();
    CheckedRequest checked = io_.service().check(
        view(request.method_string()), pathOf(view(request.target())), token(), request.body());
    if (checked.refusal) {
        refuse(*checked.refusal);
    } else if (checked.route == Route::Stream || checked.route == Route::Reply) {
        startWorker(checked.route, std::move(checked.body));
    } else {
        const HttpAnswer answered = io_.service().answer(checked.route, checked.body);
        answer(answered.status, "application/json", answered.body);
    }
}

void Connection::refuse(const HttpAnswer& refusal) {
    const auto& request = parser_.get();
    // A request that could not be parsed may have no method or path yet.
    const auto orQuestionMark = [](std::string_view text) {
        return text.empty() ? std::string_view("?") : text;
    };
    io_.refused(orQuestionMark(view(request.method_string())),
                orQuestionMark(view(request.target())), refusal.status);
    answer(refusal.status, "application/json", refusal.body);
}

void Connection::answer(int status, std::string_view contentType, const nlohmann::json& body) {
    phase_ = Phase::Answering;
    const std::string line = jsonLine(body);
    queue(responseHead(status, contentType, Framing::Length, line.size()) + line, 0, true);
}

void Connection::startWorker(Route route, nlohmann::json body) {
    const bool stream = route == Route::Stream;
    const std::string_view contentType = stream ? "application/x-ndjson" : "application/json";
    auto sink =
        std::make_shared<ConnectionSink>(socket_.get_executor(), weak_from_this(), chunked());
    auto job = [&service = io_.service(), sink, stream, body = std::move(body)] {
        if (stream) {
            service.stream(body, *sink);
        } else {
            service.reply(body, *sink);
        }
        sink->finish();
    };
    if (!io_.workers().tryRun(std::move(job))) {
        answer(200, contentType, CompanionService::busyEvent());
        return;
    }
    // The worker's lines are posted to this thread, so none can come before the head.
    sink_ = std::move(sink);
    phase_ = Phase::Streaming;
    queue(responseHead(200, contentType, chunked() ? Framing::Chunked : Framing::UntilClose));
    watchForClose();
}

void Connection::queue(std::string bytes, std::size_t counted, bool last) {
    if (phase_ == Phase::Closed) {
        return;
    }
    finishing_ = finishing_ || last;
    if (!bytes.empty()) {
        outbox_.emplace_back(std::move(bytes), counted);
    }
    if (!writing_) {
        writeNext();
    }
}

void Connection::writeNext() {
    if (outbox_.empty()) {
        writing_ = false;
        if (finishing_) {
            linger();
        }
        return;
    }
    writing_ = true;
    asio::async_write(socket_, asio::buffer(outbox_.front().first),
                      [self = shared_from_this()](const ErrorCode& error, std::size_t) {
                          if (error || self->phase_ == Phase::Closed) {
                              self->close();
                              return;
                          }
                          if (self->sink_) {
                              self->sink_->written(self->outbox_.front().second);
                          }
                          self->outbox_.pop_front();
                          self->writeNext();
                      });
}

void Connection::linger() {
    // The answer is whole: closing now could reset the connection under a client that has not
    // read it, so the server stops sending and waits a moment for the client to close first.
    phase_ = Phase::Lingering;
    ErrorCode ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    closeUnlessMovedOn(kLinger);
    watchForClose();
}

void Connection::watchForClose() {
    if (watching_) {
        return;
    }
    watching_ = true;
    socket_.async_read_some(asio::buffer(discard_),
                            [self = shared_from_this()](const ErrorCode& error, std::size_t) {
                                self->watching_ = false;
                                if (error) {
                                    self->close();
                                } else if (self->phase_ != Phase::Closed) {
                                    self->watchForClose();
                                }
                            });
}

bool ConnectionSink::push(std::string line) {
    if (gone_.load()) {
        return false;
    }
    std::string framed = chunked_ ? chunk(line) : std::move(line);
    const std::size_t size = framed.size();
    if (queued_.fetch_add(size) + size > kMaxQueuedBytes) {
        markGone();
        asio::post(io_, [connection = connection_] {
            if (const auto open = connection.lock()) {
                open->close();
            }
        });
        return false;
    }
    asio::post(io_, [connection = connection_, framed = std::move(framed), size]() mutable {
        if (const auto open = connection.lock()) {
            open->queue(std::move(framed), size);
        }
    });
    return true;
}

void ConnectionSink::finish() {
    asio::post(io_, [connection = connection_] {
        if (const auto open = connection.lock()) {
            open->endStream();
        }
    });
}

} // namespace

int HttpIo::bind(int port) {
    ErrorCode error;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(),
                                 static_cast<unsigned short>(port));
    acceptor_.open(endpoint.protocol(), error);
    if (!error) {
        acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    }
    if (!error) {
        acceptor_.bind(endpoint, error);
    }
    if (!error) {
        acceptor_.listen(asio::socket_base::max_listen_connections, error);
    }
    const tcp::endpoint bound = error ? tcp::endpoint{} : acceptor_.local_endpoint(error);
    if (error) {
        acceptor_.close(error);
        return -1;
    }
    return bound.port();
}

void HttpIo::run() {
    if (acceptor_.is_open()) {
        accept();
        context_.run();
    }
    workers_.join();
    log_.flushRefusals(CompanionLog::Clock::now(), true);
}

void HttpIo::stop() {
    asio::post(context_, [this] { closeAll(); });
}

void HttpIo::accept() {
    acceptor_.async_accept([this](const ErrorCode& error, tcp::socket socket) {
        if (stopping_ || error == asio::error::operation_aborted) {
            return;
        }
        if (error) {
            // Out of descriptors, most likely: try again once some have been closed.
            retryTimer_.expires_after(kAcceptRetry);
            retryTimer_.async_wait([this](const ErrorCode& waitError) {
                if (!waitError && !stopping_) {
                    accept();
                }
            });
            return;
        }
        admit(std::move(socket));
        accept();
    });
}

void HttpIo::admit(tcp::socket socket) {
    if (open_.size() >= kMaxConnections) {
        const auto oldest = std::find_if(open_.begin(), open_.end(),
                                         [](const auto& open) { return open->isIdle(); });
        if (oldest == open_.end()) {
            return; // every one carries a stream: the new socket closes as it goes
        }
        (*oldest)->close();
    }
    ErrorCode ignored;
    // Events are small writes that must leave at once, not wait for the last one's ACK.
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(*this, std::move(socket));
    open_.push_back(connection);
    connection->start(std::prev(open_.end()));
}

void HttpIo::refused(std::string_view method, std::string_view path, int status) {
    log_.refused(method, path, status);
    if (!flushArmed_ && !stopping_) {
        armRefusalFlush();
    }
}

void HttpIo::armRefusalFlush() {
    flushArmed_ = true;
    flushTimer_.expires_after(kRefusalFlush);
    flushTimer_.async_wait([this](const ErrorCode& error) {
        flushArmed_ = false;
        if (!error && !stopping_ && log_.flushRefusals()) {
            armRefusalFlush();
        }
    });
}

void HttpIo::closeAll() {
    stopping_ = true;
    ErrorCode ignored;
    acceptor_.close(ignored);
    retryTimer_.cancel();
    flushTimer_.cancel();
    while (!open_.empty()) {
        open_.front()->close();
    }
}

std::string jsonLine(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

CompanionHttpServer::CompanionHttpServer(CompanionService& service, CompanionLog& log, int capacity)
    : io_(std::make_unique<HttpIo>(service, log, capacity)) {}

CompanionHttpServer::~CompanionHttpServer() = default;

int CompanionHttpServer::bind(int port) {
    return io_->bind(port);
}

void CompanionHttpServer::run() {
    io_->run();
}

void CompanionHttpServer::stop() {
    io_->stop();
}

} // namespace tavrin::companion
