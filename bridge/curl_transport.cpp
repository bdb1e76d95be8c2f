#include "bridge/curl_transport.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace tavrin::bridge {

struct CurlTransport::Job {
    CurlTransport* owner = nullptr;
    std::uint64_t id = 0;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string body;
    TransferHandlers handlers;
    std::chrono::milliseconds timeout{0};
    ScopedHandle idle;
    /// Body bytes collected during the current libcurl call.
    std::string pending;
    bool listedActive = false;
    bool dropped = false;
    char error[CURL_ERROR_SIZE] = {};
};

namespace {

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool hasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != text.npos;
}

// Short and free of anything the request carried but its address: curl's messages name the host
// and port at most.
std::string failureReason(CURLcode code, const char* detail) {
    std::string reason = curl_easy_strerror(code);
    if (detail && *detail) {
        reason += ": ";
        reason += detail;
    }
    return reason;
}

} // namespace

CurlTransport::CurlTransport(MainLoop& loop) : loop_(loop) {
    initialiseCurlOnce();
    multi_ = curl_multi_init();
    if (!multi_) {
        return;
    }
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlTransport::onSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlTransport::onTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

CurlTransport::~CurlTransport() {
    while (!jobs_.empty()) {
        drop(jobs_.begin()->first);
    }
    if (multi_) {
        curl_multi_cleanup(multi_);
    }
    timer_.reset();
    watches_.clear();
}

ScopedHandle CurlTransport::start(HttpRequest request, TransferHandlers handlers) {
    auto job = std::make_shared<Job>();
    job->owner = this;
    job->id = nextId_++;
    job->handlers = std::move(handlers);
    job->timeout = std::max(request.timeout, std::chrono::milliseconds(1));
    jobs_.emplace(job->id, job);
    const std::uint64_t id = job->id;
    ScopedHandle handle([this, id] { drop(id); });

    const bool headersSafe =
        std::none_of(request.headers.begin(), request.headers.end(), [](const HttpHeader& h) {
            return hasLineBreak(h.name) || hasLineBreak(h.value);
        });
    if (!multi_ || !headersSafe || hasLineBreak(request.url)) {
        failLater(job, multi_ ? "request has a line break in a header" : "no curl multi handle");
        return handle;
    }
    job->easy = curl_easy_init();
    if (!job->easy) {
        failLater(job, "curl_easy_init failed");
        return handle;
    }
    for (const auto& header : request.headers) {
        // "Name:" with nothing after it would make curl drop the header; "Name;" sends it empty.
        const std::string line =
            header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        job->headers = curl_slist_append(job->headers, line.c_str());
    }
    // Never wait for "100 Continue" before sending a larger body.
    job->headers = curl_slist_append(job->headers, "Expect:");
    job->body = request.body ? std::move(*request.body) : std::string();

    CURL* e = job->easy;
    const long timeoutMs = static_cast<long>(job->timeout.count());
    CURLcode rc = CURLE_OK;
    const auto set = [&rc](CURLcode r) {
        if (rc == CURLE_OK) {
            rc = r;
        }
    };
    set(curl_easy_setopt(e, CURLOPT_URL, request.url.c_str()));
    set(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http"));
    set(curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    // A request without a body still goes as a POST, with "Content-Length: 0".
    set(curl_easy_setopt(e, CURLOPT_POST, 1L));
    set(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(job->body.size())));
    set(curl_easy_setopt(e, CURLOPT_POSTFIELDS, job->body.c_str()));
    if (request.method != "POST") {
        set(curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
    }
    set(curl_easy_setopt(e, CURLOPT_HTTPHEADER, job->headers));
    // Straight to 127.0.0.1 whatever http_proxy, HTTP_PROXY or ALL_PROXY say: either option alone
    // is enough, both are set so that neither a default nor the environment can bring one back.
    set(curl_easy_setopt(e, CURLOPT_PROXY, ""));
    set(curl_easy_setopt(e, CURLOPT_NOPROXY, "*"));
    // Every request stands alone, as on a fresh ephemeral session: no connection kept for the
    // next one, no cookie engine (never enabled), no .netrc (ignored by default).
    set(curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L));
    set(curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L));
    set(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs));
    set(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlTransport::onBody));
    set(curl_easy_setopt(e, CURLOPT_WRITEDATA, job.get()));
    set(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlTransport::onHeader));
    set(curl_easy_setopt(e, CURLOPT_HEADERDATA, job.get()));
    // The id, not the job: a finished transfer is looked up, never dereferenced blindly.
    set(curl_easy_setopt(e, CURLOPT_PRIVATE,
                         reinterpret_cast<void*>(static_cast<std::uintptr_t>(id))));
    set(curl_easy_setopt(e, CURLOPT_ERRORBUFFER, job->error));
    if (rc != CURLE_OK) {
        failLater(job, curl_easy_strerror(rc));
        return handle;
    }
    // The idle timer runs from here, so it bounds the connection attempt as well.
    armIdleTimer(*job);
    if (curl_multi_add_handle(multi_, e) != CURLM_OK) {
        curl_easy_cleanup(e);
        job->easy = nullptr;
        failLater(job, "curl_multi_add_handle failed");
    }
    return handle;
}

void CurlTransport::failLater(const std::shared_ptr<Job>& job, const char* reason) {
    // A timer owned by the job, not a post: it dies with a cancel or with the transport.
    const std::uint64_t id = job->id;
    std::string why = reason;
    job->idle = loop_.after(MainLoop::Duration::zero(), [this, id, why] {
        endNow(id, TransferEnd{true, 0, why});
    });
}

void CurlTransport::armIdleTimer(Job& job) {
    const std::uint64_t id = job.id;
    const auto timeout = job.timeout;
    job.idle = loop_.after(timeout, [this, id, timeout] {
        long status = 0;
        if (const auto it = jobs_.find(id); it != jobs_.end() && it->second->easy) {
            curl_easy_getinfo(it->second->easy, CURLINFO_RESPONSE_CODE, &status);
        }
        endNow(id, TransferEnd{true, status,
                               "no data received for " + std::to_string(timeout.count()) + " ms"});
    });
}

void CurlTransport::endNow(std::uint64_t id, TransferEnd end) {
    const std::shared_ptr<Job> job = drop(id);
    if (job && job->handlers.onEnd) {
        job->handlers.onEnd(end);
    }
}

std::shared_ptr<CurlTransport::Job> CurlTransport::drop(std::uint64_t id) {
    const auto it = jobs_.find(id);
    if (it == jobs_.end()) {
        return nullptr;
    }
    std::shared_ptr<Job> job = std::move(it->second);
    jobs_.erase(it);
    job->dropped = true;
    job->idle.reset();
    if (job->easy) {
        // Removing the handle also discards a "done" message curl may still hold for it.
        curl_multi_remove_handle(multi_, job->easy);
        curl_easy_cleanup(job->easy);
        job->easy = nullptr;
    }
    curl_slist_free_all(job->headers);
    job->headers = nullptr;
    return job;
}

int CurlTransport::onSocket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    auto* t = static_cast<CurlTransport*>(self);
    if (what == CURL_POLL_REMOVE) {
        t->watches_.erase(fd);
        return 0;
    }
    unsigned events = 0;
    if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) {
        events |= kIoRead;
    }
    if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) {
        events |= kIoWrite;
    }
    t->watches_[fd] = t->loop_.watch(fd, events, [t, fd](unsigned got) {
        int flags = 0;
        if (got & kIoRead) {
            flags |= CURL_CSELECT_IN;
        }
        if (got & kIoWrite) {
            flags |= CURL_CSELECT_OUT;
        }
        if (got & kIoError) {
            flags |= CURL_CSELECT_ERR;
        }
        t->act(fd, flags);
    });
    return 0;
}

int CurlTransport::onTimer(CURLM*, long timeoutMs, void* self) {
    auto* t = static_cast<CurlTransport*>(self);
    if (timeoutMs < 0) {
        t->timer_.reset();
        return 0;
    }
    // curl must not be called back from inside this function: the loop does it later.
    t->timer_ = t->loop_.after(std::chrono::milliseconds(timeoutMs),
                               [t] { t->act(CURL_SOCKET_TIMEOUT, 0); });
    return 0;
}

std::size_t CurlTransport::onBody(char* data, std::size_t size, std::size_t count, void* p) {
    auto* job = static_cast<Job*>(p);
    const std::size_t n = size * count;
    if (job->dropped) {
        return 0;
    }
    job->pending.append(data, n);
    job->owner->noteActivity(*job);
    return n;
}

std::size_t CurlTransport::onHeader(char*, std::size_t size, std::size_t count, void* p) {
    auto* job = static_cast<Job*>(p);
    if (job->dropped) {
        return 0;
    }
    job->owner->noteActivity(*job);
    return size * count;
}

void CurlTransport::noteActivity(Job& job) {
    if (!job.listedActive) {
        job.listedActive = true;
        active_.push_back(job.id);
    }
}

void CurlTransport::act(curl_socket_t fd, int flags) {
    int running = 0;
    curl_multi_socket_action(multi_, fd, flags, &running);
    settle();
}

void CurlTransport::settle() {
    const std::vector<std::uint64_t> active = std::exchange(active_, {});
    for (const std::uint64_t id : active) {
        const auto it = jobs_.find(id);
        if (it == jobs_.end()) {
            continue;
        }
        // Held here so that a handler may cancel (and so free) its own transfer.
        const std::shared_ptr<Job> job = it->second;
        job->listedActive = false;
        armIdleTimer(*job);
        if (job->pending.empty() || !job->handlers.onData) {
            continue;
        }
        const std::string piece = std::exchange(job->pending, {});
        job->handlers.onData(piece);
    }

    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) {
            continue;
        }
        const CURLcode code = msg->data.result;
        CURL* easy = msg->easy_handle;
        char* tag = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &tag);
        const auto id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(tag));
        const auto it = jobs_.find(id);
        if (it == jobs_.end()) {
            continue;
        }
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        TransferEnd end{code != CURLE_OK, status, {}};
        if (end.failed) {
            end.reason = failureReason(code, it->second->error);
        }
        endNow(id, std::move(end));
    }
}

} // namespace tavrin::bridge
