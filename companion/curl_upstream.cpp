#include "companion/curl_upstream.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "common/utf8.h"

namespace tavrin::companion {

namespace {

class CurlTransfer : public UpstreamTransfer {
public:
    explicit CurlTransfer(const UpstreamRequest& request) : body_(request.body) {
        multi_ = curl_multi_init();
        easy_ = curl_easy_init();
        for (const std::string& header : request.headers) {
            headers_ = curl_slist_append(headers_, header.c_str());
        }
        curl_easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy_, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
        curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
        curl_easy_setopt(easy_, CURLOPT_POST, 1L);
        // libcurl reads through this pointer during the transfer without copying, which is why the
        // body is kept in a member. The size is passed separately, so a zero byte inside the body
        // does not end it early.
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.data());
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
        // Limits the connecting alone: a count of 5 becomes 5000 ms. No limit on the whole
        // transfer is set here, so a slow answer is not cut off.
        curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(request.connectTimeout.count() * 1000));
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::write);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::takeHeader);
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorText_);
        curl_multi_add_handle(multi_, easy_);
    }

    ~CurlTransfer() override {
        // The easy handle has to leave the multi handle before either is cleaned up. The header
        // list is freed last because the easy handle points to it.
        curl_multi_remove_handle(multi_, easy_);
        curl_easy_cleanup(easy_);
        curl_multi_cleanup(multi_);
        curl_slist_free_all(headers_);
    }

    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // Blocks for about `wait` at most, and only when `bytes` is still empty after the first pass;
    // the second pass then collects what ended the wait. Once the transfer has ended, the same
    // state comes back at once and `bytes` is left alone.
    TransferState poll(std::chrono::milliseconds wait, std::string& bytes) override {
        if (state_ != TransferState::Running) {
            return state_;
        }
        out_ = &bytes;
        int running = 0;
        curl_multi_perform(multi_, &running);
        if (running > 0 && bytes.empty()) {
            curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
            curl_multi_perform(multi_, &running);
        }
        out_ = nullptr;
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
            if (msg->msg != CURLMSG_DONE) {
                continue;
            }
            curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status_);
            switch (msg->data.result) {
            case CURLE_OK:
                state_ = TransferState::Finished;
                break;
            // These three mean that no connection came about. The group from CURLE_GOT_NOTHING on
            // covers an exchange that began and then broke, so the server may already have seen
            // the request.
            case CURLE_COULDNT_CONNECT:
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY:
                failure_ = TransferFailure::Unreachable;
                state_ = TransferState::Failed;
                break;
            case CURLE_OPERATION_TIMEDOUT:
                failure_ = TransferFailure::TimedOut;
                state_ = TransferState::Failed;
                break;
            case CURLE_GOT_NOTHING:
            case CURLE_RECV_ERROR:
            case CURLE_PARTIAL_FILE:
            case CURLE_SEND_ERROR:
                failure_ = TransferFailure::BrokeOff;
                state_ = TransferState::Failed;
                break;
            default:
                failure_ = TransferFailure::Other;
                state_ = TransferState::Failed;
                break;
            }
        }
        // The code is known once the response's status line has come, before the body ends, so
        // status() can be read while the state is still Running. Until then it is 0.
        if (status_ == 0) {
            curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status_);
        }
        return state_;
    }

    long status() const override { return status_; }

    TransferFailure failure() const override { return failure_; }

    std::string failureDetail() const override { return errorText_; }

    // The first header of that name wins. A missing header and one with an empty value both give
    // an empty string.
    std::string header(std::string_view name) const override {
        for (const auto& [key, value] : receivedHeaders_) {
            if (equalIgnoringAsciiCase(key, name)) {
                return value;
            }
        }
        return {};
    }

    // curl_multi_wakeup may be called from another thread: it makes a curl_multi_poll in progress
    // return before its wait is over.
    void wake() override { curl_multi_wakeup(multi_); }

private:
    static std::size_t write(char* data, std::size_t size, std::size_t count, void* self) {
        auto* transfer = static_cast<CurlTransfer*>(self);
        if (transfer->out_ != nullptr) {
            transfer->out_->append(data, size * count);
        }
        return size * count;
    }

    /// Keeps the few headers of the last response a failure message may quote.
    static std::size_t takeHeader(char* data, std::size_t size, std::size_t count, void* self) {
        auto* transfer = static_cast<CurlTransfer*>(self);
        const std::string_view line(data, size * count);
        if (line.rfind("HTTP/", 0) == 0) {
            transfer->receivedHeaders_.clear(); // a new response (after a 100 Continue)
        }
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && transfer->receivedHeaders_.size() < 64) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
                value.remove_prefix(1);
            }
            while (!value.empty() &&
                   (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
                value.remove_suffix(1);
            }
            transfer->receivedHeaders_.emplace_back(std::string(line.substr(0, colon)),
                                                    std::string(value.substr(0, 256)));
        }
        return size * count;
    }

    std::string body_;
    std::vector<std::pair<std::string, std::string>> receivedHeaders_;
    char errorText_[CURL_ERROR_SIZE] = {};
    CURLM* multi_ = nullptr;
    CURL* easy_ = nullptr;
    curl_slist* headers_ = nullptr;
    std::string* out_ = nullptr;
    TransferState state_ = TransferState::Running;
    TransferFailure failure_ = TransferFailure::None;
    long status_ = 0;
};

} // namespace

// Nothing is sent yet: the connection is opened once poll is called.
std::unique_ptr<UpstreamTransfer> CurlUpstream::start(const UpstreamRequest& request) {
    return std::make_unique<CurlTransfer>(request);
}

} // namespace tavrin::companion
