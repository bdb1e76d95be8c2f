// The bridge file as the companion might leave it, whatever it holds: the input method takes it
// exactly when it is a JSON object whose "port" is a number holding an integer in 1…65535 and
// whose "token" is a string that can go into an HTTP header (no control character but TAB), and
// then takes those two values unchanged; printing what it read never shows the token.
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/bridge_file.h"
#include "fuzz/fuzz_check.h"

namespace {

using nlohmann::json;
using tavrin::bridge::BridgeFile;

using tavrin::fuzz::check;

const std::string& filePath() {
    static const std::string path = tavrin::fuzz::scratchFolder("bridge_fuzz") + "/bridge.json";
    return path;
}

// What the file should yield, worked out from the JSON value alone.
std::optional<BridgeFile> expected(const std::string& bytes) {
    const json doc = json::parse(bytes, nullptr, false);
    if (!doc.is_object() || !doc.contains("port") || !doc.contains("token")) {
        return std::nullopt;
    }
    const json& port = doc["port"];
    const json& token = doc["token"];
    if (!port.is_number() || !token.is_string()) {
        return std::nullopt;
    }
    const long double value = port.is_number_unsigned()  ? port.get<std::uint64_t>()
                              : port.is_number_integer() ? port.get<std::int64_t>()
                                                         : port.get<double>();
    if (!(value >= 1 && value <= 65535 && std::floor(value) == value)) {
        return std::nullopt;
    }
    const std::string text = token.get<std::string>();
    for (const unsigned char c : text) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            return std::nullopt;
        }
    }
    return BridgeFile{static_cast<int>(value), text};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::ofstream(filePath(), std::ios::binary | std::ios::trunc) << bytes;

    const std::optional<BridgeFile> got = tavrin::bridge::readBridgeFile(filePath());
    check(got == expected(bytes), "the file was taken or refused against the rules");
    if (got) {
        check(got->token.find_first_of("\r\n") == std::string::npos,
              "a token with a line break was taken");
        std::ostringstream shown;
        shown << *got;
        check(shown.str() == "{port " + std::to_string(got->port) + ", token (hidden)}",
              "printing the file shows more than its port");
    }
    return 0;
}
