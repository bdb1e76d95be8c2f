#include "companion/bridge_writer.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "bridge/bridge_file.h"

namespace tavrin::companion {

namespace {

bool makeFolders(const std::string& folder, std::string& error) {
    std::string path;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = folder.find('/', pos + 1);
        path = folder.substr(0, pos);
        if (path.empty()) {
            continue;
        }
        // Only the last folder is ours to make private; the ones above belong to the desktop.
        const mode_t mode = pos == std::string::npos ? 0700 : 0755;
        if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
            error = "cannot create " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

} // namespace

std::string newToken() {
    unsigned char bytes[32];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {};
        }
        got += static_cast<size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char b : bytes) {
        token.push_back(kHex[b >> 4]);
        token.push_back(kHex[b & 15]);
    }
    return token;
}

bool writeBridgeFile(const std::string& folder, int port, const std::string& token,
                     std::string& error) {
    if (folder.empty() || !makeFolders(folder, error)) {
        if (error.empty()) {
            error = "no home folder";
        }
        return false;
    }
    const std::string path = folder + "/bridge.json";
    std::string temp = folder + "/.bridge.json.XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = "cannot write in " + folder + ": " + std::strerror(errno);
        return false;
    }
    ::fchmod(fd, 0600);
    const std::string text = nlohmann::json{{"port", port}, {"token", token}}.dump() + "\n";
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

void removeBridgeFileIfOurs(const std::string& path, const std::string& token) {
    const auto file = bridge::readBridgeFile(path);
    if (file && file->token == token) {
        ::unlink(path.c_str());
    }
}

} // namespace tavrin::companion
