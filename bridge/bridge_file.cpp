#include "bridge/bridge_file.h"

#include <cmath>
#include <ostream>

#include <nlohmann/json.hpp>

#include "common/file_text.h"
#include "common/support_folder.h"

namespace tavrin::bridge {

namespace {

// The companion writes a few dozen bytes; reading far more would stall the main thread.
constexpr std::size_t kMaxSize = 1024 * 1024;

std::optional<int> portOf(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        // Signed and unsigned alike: compare in the widest type before narrowing.
        if (value.is_number_unsigned()) {
            const auto v = value.get<std::uint64_t>();
            if (v >= 1 && v <= 65535) {
                return static_cast<int>(v);
            }
            return std::nullopt;
        }
        const auto v = value.get<std::int64_t>();
        if (v >= 1 && v <= 65535) {
            return static_cast<int>(v);
        }
        return std::nullopt;
    }
    if (value.is_number_float()) {
        // 8080.0 is still the number 8080; 8080.5 names no port.
        const double v = value.get<double>();
        if (v >= 1 && v <= 65535 && std::floor(v) == v) {
            return static_cast<int>(v);
        }
    }
    return std::nullopt;
}

// A control character would end the header line early and let the file add headers of its own.
bool fitsInHeader(const std::string& token) {
    for (const unsigned char c : token) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            return false;
        }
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
    if (path.empty()) {
        return std::nullopt;
    }
    // A file another user could write might send the user's typing to a port of theirs.
    const auto bytes = readFileText(path, {.maxBytes = kMaxSize, .ownedByUser = true});
    if (!bytes) {
        return std::nullopt;
    }
    const auto doc = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) {
        return std::nullopt;
    }
    const auto port = doc.find("port");
    const auto token = doc.find("token");
    if (port == doc.end() || token == doc.end() || !token->is_string()) {
        return std::nullopt;
    }
    const auto number = portOf(*port);
    if (!number) {
        return std::nullopt;
    }
    BridgeFile file{*number, token->get<std::string>()};
    if (!fitsInHeader(file.token)) {
        return std::nullopt;
    }
    return file;
}

} // namespace tavrin::bridge
