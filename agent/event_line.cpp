/*
 * Turns text into Base64 and sends output lines out whole. say() joins a line and its newline in
 * one string, then hands that to the callback under the lock; fileSink() builds such a callback
 * for a stdio stream.
 */
#include "agent/event_line.h"

#include <utility>

namespace tavrin::agent {

std::string b64(std::string_view text) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((text.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= text.size(); i += 3) {
        // The casts keep bytes from 0x80 up from being sign-extended over their neighbours.
        const unsigned n = static_cast<unsigned char>(text[i]) << 16 |
                           static_cast<unsigned char>(text[i + 1]) << 8 |
                           static_cast<unsigned char>(text[i + 2]);
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += kAlphabet[n >> 6 & 63];
        out += kAlphabet[n & 63];
    }
    const std::size_t rest = text.size() - i;
    if (rest > 0) {
        // "f" (0x66) gives n = 0x660000, whose top sextets 25 and 32 are "Zg"; "==" fills the
        // group.
        unsigned n = static_cast<unsigned char>(text[i]) << 16;
        if (rest == 2) {
            n |= static_cast<unsigned char>(text[i + 1]) << 8;
        }
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += rest == 2 ? kAlphabet[n >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

LineWriter::LineWriter(std::function<void(std::string_view)> write) : write_(std::move(write)) {}

void LineWriter::say(std::string_view line) {
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole += '\n';
    // Taken once the string is built, so it covers the write alone. The mutex is not recursive:
    // write_ must not call say().
    const std::lock_guard lock(outLock_);
    write_(whole);
}

std::function<void(std::string_view)> fileSink(std::FILE* out) {
    // Keeps just the pointer, so the stream must outlive the sink.
    return [out](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), out);
        std::fflush(out);
    };
}

} // namespace tavrin::agent
