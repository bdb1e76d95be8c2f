#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace tavrin::bridge {

/// What the input method reads from the bridge file the companion application writes.
struct BridgeFile {
    int port = 0;
    std::string token;

    bool operator==(const BridgeFile&) const = default;
};

/// Shows the port only: the token is never printed.
std::ostream& operator<<(std::ostream& out, const BridgeFile& file);

/// `supportFolder()` + "/bridge.json", from the environment at this moment; empty when there is
/// no home.
std::string bridgeFilePath();

/// Reads the bridge file at `path` now (format: bridge/bridge-file.md). Nothing when it is
/// missing, not a regular file, unreadable, not owned by the user or writable by anyone else,
/// not a JSON object, or when "port" is not a JSON
/// number holding an integer in 1…65535 or "token" is not a string fit for an HTTP header.
/// Other keys are ignored. Never blocks on a FIFO. Any thread.
std::optional<BridgeFile> readBridgeFile(const std::string& path);

} // namespace tavrin::bridge
