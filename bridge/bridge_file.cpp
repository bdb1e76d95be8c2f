#include "bridge/bridge_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ostream>

#include <nlohmann/json.hpp>

#include "common/support_folder.h"

namespace tavrin::bridge {

namespace {

// The companion writes a few dozen bytes; reading far more would stall the main thread.
constexpr off_t kMaxSize = 1024 * 1024;

std::optional<std::string> readSmallRegularFile(const std::string& path) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer on the main thread.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> bytes;

    struct stat st {};

    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxSize) {
        std::string text;
        char chunk[4096];
        while (text.size() <= static_cast<std::size_t>(kMaxSize)) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) {
                text.append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0) {
                bytes = std::move(text);
                break;
            } else if (errno != EINTR) {
                break;
            }
        }
    }
    ::close(fd);
    return bytes;
}

std::optional<int> portOf(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        // Signed and unsigned alike: compare in the widest type before narrowing.
        if (value.is_number_unsigned()) {
            const auto v = value.get<std::uint64_t>();
            if (v >= 1 && v <= 65535)
                return static_cast<int>(v);
            return std::nullopt;
        }
        const auto v = value.get<std::int64_t>();
        if (v >= 1 && v <= 65535)
            return static_cast<int>(v);
        return std::nullopt;
    }
    if (value.is_number_float()) {
        // 8080.0 is still the number 8080; 8080.5 names no port.
        const double v = value.get<double>();
        if (v >= 1 && v <= 65535 && std::floor(v) == v)
            return static_cast<int>(v);
    }
    return std::nullopt;
}

// A control character would end the header line early and let the file add headers of its own.
bool fitsInHeader(const std::string& token) {
    for (const unsigned char c : token) {
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return false;
    }
    return true;
}

} // namespace

std::ostream& operator<<(std::ostream& out, const BridgeFile& file) {
    return out << "{port " << file.port << ", token (hidden)}";
}

std::string bridgeFilePath() {
    const std::string folder = supportFolder();
    return folder.empty() ? std::string() : folder + "/bridge.json";
}

std::optional<BridgeFile> readBridgeFile(const std::string& path) {
    if (path.empty())
        return std::nullopt;
    const auto bytes = readSmallRegularFile(path);
    if (!bytes)
        return std::nullopt;
    const auto doc = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object())
        return std::nullopt;
    const auto port = doc.find("port");
    const auto token = doc.find("token");
    if (port == doc.end() || token == doc.end() || !token->is_string())
        return std::nullopt;
    const auto number = portOf(*port);
    if (!number)
        return std::nullopt;
    BridgeFile file{*number, token->get<std::string>()};
    if (!fitsInHeader(file.token))
        return std::nullopt;
    return file;
}

} // namespace tavrin::bridge
