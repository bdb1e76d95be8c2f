#include "companion/http_server.h"

#include <httplib.h>

namespace tavrin::companion {

namespace {

class ResponseSink : public EventSink {
public:
    explicit ResponseSink(httplib::DataSink& sink) : sink_(sink) {}

    bool send(const nlohmann::json& event) override {
        const std::string line = jsonLine(event);
        return sink_.write(line.data(), line.size());
    }

    bool keepAlive() override { return sink_.write("\n", 1); }

    bool connected() override { return sink_.is_writable(); }

    void whenGone(std::function<void()>) override {}

private:
    httplib::DataSink& sink_;
};

void setJson(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(jsonLine(body), "application/json");
}

} // namespace

std::string jsonLine(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

CompanionHttpServer::CompanionHttpServer(CompanionService& service, CompanionLog& log, int threads)
    : service_(service), log_(log), server_(std::make_unique<httplib::Server>()) {
    server_->new_task_queue = [threads] {
        return new httplib::ThreadPool(static_cast<size_t>(threads));
    };
    server_->set_payload_max_length(kMaxBodyBytes);
    // One request per connection: the input method opens a fresh one for every call, and an idle
    // kept-alive connection would hold a pool thread.
    server_->set_keep_alive_max_count(1);
    server_->set_read_timeout(10, 0);

    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
        const std::string tokenValue = req.get_header_value("X-IME-Token");
        std::optional<std::string_view> token;
        if (req.has_header("X-IME-Token")) {
            token = tokenValue;
        }
        CheckedRequest checked = service_.check(req.method, req.path, token, req.body);
        if (checked.refusal) {
            log_.line("refused " + req.method + " " + req.path + ": " +
                      std::to_string(checked.refusal->status));
            setJson(res, checked.refusal->status, checked.refusal->body);
            return;
        }
        if (checked.route == Route::Stream || checked.route == Route::Reply) {
            const bool stream = checked.route == Route::Stream;
            res.set_chunked_content_provider(
                stream ? "application/x-ndjson" : "application/json",
                [this, stream, body = std::move(checked.body)](size_t, httplib::DataSink& sink) {
                    ResponseSink events(sink);
                    if (stream) {
                        service_.stream(body, events);
                    } else {
                        service_.reply(body, events);
                    }
                    sink.done();
                    return true;
                });
            return;
        }
        const HttpAnswer answer = service_.answer(checked.route, checked.body);
        setJson(res, answer.status, answer.body);
    };
    const httplib::Server::Handler handler = handle;
    server_->Post(".*", handler);
    server_->Get(".*", handler);
    server_->Put(".*", handler);
    server_->Patch(".*", handler);
    server_->Delete(".*", handler);
    server_->Options(".*", handler);
    server_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) {
            setJson(res, res.status,
                    {{"error", res.status == 413 ? "request body over 64 KiB"
                                                 : "HTTP " + std::to_string(res.status)}});
        }
    });
    server_->set_exception_handler(
        [this](const httplib::Request& req, httplib::Response& res, std::exception_ptr) {
            log_.line("internal error on " + req.path);
            setJson(res, 500, {{"error", "internal error"}});
        });
}

CompanionHttpServer::~CompanionHttpServer() = default;

int CompanionHttpServer::bind(int port) {
    if (port == 0) {
        return server_->bind_to_any_port("127.0.0.1");
    }
    return server_->bind_to_port("127.0.0.1", port) ? port : -1;
}

void CompanionHttpServer::run() {
    server_->listen_after_bind();
}

void CompanionHttpServer::stop() {
    server_->stop();
}

} // namespace tavrin::companion
