#pragma once

#include <string>

namespace tavrin::companion {

/// 32 random bytes from the kernel, in hex; empty if the kernel gave none.
std::string newToken();

/// Writes {"port", "token"} to `folder`/bridge.json: the folder created 0700 when missing and
/// narrowed to 0700 when wider, refused when it is a link or another user's; the file 0600,
/// written beside and renamed over, so a reader sees the old file or the new one, never a part.
/// False with `error` set when it could not.
bool writeBridgeFile(const std::string& folder, int port, const std::string& token,
                     std::string& error);

/// Removes the bridge file at `path` only if it still holds `token`: a companion started since
/// owns it now.
void removeBridgeFileIfOurs(const std::string& path, const std::string& token);

} // namespace tavrin::companion
