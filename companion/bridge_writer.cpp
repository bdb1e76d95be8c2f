/*
 * Makes the random token and publishes it with the port in bridge.json, then removes that file at
 * the end if the token inside still matches. The token is thus also the mark of ownership.
 */
#include "companion/bridge_writer.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "bridge/bridge_file.h"
#include "common/file_text.h"

namespace tavrin::companion {

std::string newToken() {
    unsigned char bytes[32];
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what it has.
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {};
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char b : bytes) {
        // High half first: 0xA7 becomes "a7", and 32 bytes become 64 characters.
        token.push_back(kHex[b >> 4]);
        token.push_back(kHex[b & 15]);
    }
    return token;
}

bool writeBridgeFile(const std::string& folder, int port, const std::string& token,
                     std::string& error) {
    if (folder.empty()) {
        error = "no home folder";
        return false;
    }
    // Whoever could replace a file in the folder could point the user's typing at their port.
    if (!makePrivateFolder(folder, error)) {
        return false;
    }
    const std::string text = nlohmann::json{{"port", port}, {"token", token}}.dump() + "\n";
    return writeFileAtomically(folder + "/bridge.json", text, 0600, error);
}

void removeBridgeFileIfOurs(const std::string& path, const std::string& token) {
    // A missing or unreadable result leaves the path untouched.
    const auto file = bridge::readBridgeFile(path);
    if (file && file->token == token) {
        ::unlink(path.c_str());
    }
}

} // namespace tavrin::companion
