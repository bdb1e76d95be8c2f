#include "scriptfilter/line_filter.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/file_text.h"
#include "common/utf8.h"

namespace tavrin::scriptfilter {

void LineFilter::feed(std::string_view bytes, std::string& out) {
    while (!bytes.empty()) {
        const auto* lf = static_cast<const char*>(std::memchr(bytes.data(), '\n', bytes.size()));
        if (lf == nullptr) {
            pending_.append(bytes);
            return;
        }
        const std::string_view rest(bytes.data(), static_cast<std::size_t>(lf - bytes.data()));
        bytes.remove_prefix(rest.size() + 1);
        std::string_view line = rest;
        if (!pending_.empty()) {
            pending_.append(rest);
            line = pending_;
        }
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        answer(line, out);
        pending_.clear();
    }
}

void LineFilter::finish(std::string& out) {
    if (pending_.empty()) {
        return;
    }
    answer(pending_, out);
    pending_.clear();
}

void LineFilter::answer(std::string_view line, std::string& out) {
    if (!isValidUtf8(line) || !converter_.convert(line, out)) {
        out.append(line);
    }
    out.push_back('\n');
}

void filterLines(int in, int out, ScriptConverter& converter) {
    // Big reads for throughput; the answers to everything read so far go out before the next
    // read, which is where an interactive caller would leave us waiting.
    constexpr std::size_t kReadSize = 128 * 1024;
    std::vector<char> buffer(kReadSize);
    std::string answers;
    LineFilter filter(converter);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        filter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), answers);
        if (!writeAll(out, answers)) {
            return;
        }
        answers.clear();
    }
    filter.finish(answers);
    writeAll(out, answers);
}

} // namespace tavrin::scriptfilter
