#include "companion/companion_log.h"

#include <time.h>

#include <cstdio>

namespace tavrin::companion {

namespace {

constexpr std::string_view kEllipsis = "…";

/// The length of the well-formed UTF-8 character at the start of `bytes` and its code point, or
/// 0 when it is not one (overlong, surrogate, above U+10FFFF, cut short, a stray byte).
std::size_t decodeCharacter(std::string_view bytes, char32_t& codePoint) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, min = 0x80, codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, min = 0x800, codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (bytes.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    return codePoint < min || surrogate || codePoint > 0x10FFFF ? 0 : length;
}

/// Characters that reorder or break the line a reader sees: a path holding one could make a log
/// line read as something it is not.
bool isLayoutControl(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

std::string hexByte(unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02x", byte);
    return text;
}

std::string escapedCodePoint(char32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "\\u{%x}", static_cast<unsigned>(c));
    return text;
}

/// How `bytes`' first character is written in the log; `used` is how many bytes it took.
std::string safeCharacter(std::string_view bytes, std::size_t& used) {
    char32_t c = 0;
    used = decodeCharacter(bytes, c);
    if (used == 0) {
        used = 1;
        return hexByte(static_cast<unsigned char>(bytes[0]));
    }
    if (c < 0x20 || c == 0x7F) {
        return hexByte(static_cast<unsigned char>(c));
    }
    if ((c >= 0x80 && c <= 0x9F) || isLayoutControl(c)) {
        return escapedCodePoint(c);
    }
    if (c == '\\') {
        return "\\\\";
    }
    return std::string(bytes.substr(0, used));
}

std::string localTimestamp() {
    const auto now = std::chrono::system_clock::now();
    const time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;

    struct tm local {};

    localtime_r(&seconds, &local);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(millis));
    return text;
}

} // namespace

std::string logSafe(std::string_view outside, std::size_t maxBytes) {
    std::string safe;
    std::size_t at = 0;
    while (at < outside.size()) {
        std::size_t used = 0;
        const std::string piece = safeCharacter(outside.substr(at), used);
        if (safe.size() + piece.size() > maxBytes) {
            safe += kEllipsis;
            break;
        }
        safe += piece;
        at += used;
    }
    return safe;
}

void CompanionLog::line(std::string_view text) {
    std::lock_guard lock(mutex_);
    writeLocked(text);
}

void CompanionLog::refused(std::string_view method, std::string_view path, int status,
                           Clock::time_point now) {
    std::lock_guard lock(mutex_);
    ++refusedCount_;
    lastRefusal_ = logSafe(method, 16) + " " + logSafe(path) + ": " + std::to_string(status);
    lastRefusalAt_ = now;
    // The first refusal is written at once, because refusalsWrittenAt_ means nothing until a line
    // exists.
    if (!refusalsWritten_ || now - refusalsWrittenAt_ >= std::chrono::seconds(1)) {
        writeRefusalsLocked(now);
    }
}

bool CompanionLog::flushRefusals(Clock::time_point now, bool force) {
    std::lock_guard lock(mutex_);
    if (force || now - refusalsWrittenAt_ >= std::chrono::seconds(1)) {
        writeRefusalsLocked(now);
    }
    return refusedCount_ > 0;
}

void CompanionLog::writeLocked(std::string_view text) {
    // The mutex is not recursive, so code that already holds it must come here and not to line().
    out_ << localTimestamp() << " ostrel: " << text << '\n' << std::flush;
}

void CompanionLog::writeRefusalsLocked(Clock::time_point now) {
    // With nothing to tell, the time of the last line stays put, so a refusal after a quiet second
    // is still written at once.
    if (refusedCount_ == 0) {
        return;
    }
    if (refusedCount_ == 1) {
        writeLocked("refused " + lastRefusal_);
    } else {
        // Measured from the previous line to the latest refusal. After a line at 0 s, refusals at
        // 0.2, 0.5 and 1.3 s give "refused 3 requests in the last 1.3 s".
        const double seconds =
            std::chrono::duration<double>(lastRefusalAt_ - refusalsWrittenAt_).count();
        char span[32];
        std::snprintf(span, sizeof span, "%.1f s", seconds);
        writeLocked("refused " + std::to_string(refusedCount_) + " requests in the last " + span +
                    ", last: " + lastRefusal_);
    }
    refusedCount_ = 0;
    refusalsWritten_ = true;
    refusalsWrittenAt_ = now;
}

} // namespace tavrin::companion
