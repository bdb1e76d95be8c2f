#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace tavrin::agent {

/// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks) of the bytes of `text`; the
/// empty text gives the empty string.
std::string b64(std::string_view text);

/// The one writer of output lines. Every line is written whole under `outLock`, so lines of the
/// event thread, the command loop and selection reports never interleave.
class LineWriter {
public:
    /// `write` receives each complete line, terminator included, while the lock is held.
    explicit LineWriter(std::function<void(std::string_view)> write);

    /// Writes `line` and "\n" as one piece. Safe from any thread.
    void say(std::string_view line);

private:
    std::mutex outLock_;
    std::function<void(std::string_view)> write_;
};

/// Writes lines to `out` and flushes each, so the reader sees it at once.
std::function<void(std::string_view)> fileSink(std::FILE* out);

} // namespace tavrin::agent
