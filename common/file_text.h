#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

/// What a file must be for `readFileText` to read it.
struct FileRules {
    /// A longer file is not read at all: the callers' files are small, and reading a huge one
    /// would stall the thread that asked.
    std::size_t maxBytes = 1024 * 1024;
    /// The file must belong to this user and be writable by nobody else: another user must not
    /// be able to put words in it.
    bool ownedByUser = false;
};

/// The whole text of the regular file at `path`; nothing when it is missing, unreadable, not a
/// regular file, longer than `rules.maxBytes` or against `rules.ownedByUser`. Never blocks on a
/// FIFO. Any thread.
std::optional<std::string> readFileText(const std::string& path, const FileRules& rules = {});

/// Writes all of `text` to `fd`, again after an interrupted call. False when a write fails or
/// writes nothing.
bool writeAll(int fd, std::string_view text);

/// Makes `folder` and every missing folder above it, each with mode 0700 (what the XDG base
/// directory rules ask for the user's folders). True when it exists afterwards; false with
/// `error` set otherwise.
bool makeFolders(const std::string& folder, std::string& error);

/// Makes `folder` as `makeFolders` does, then insists that it is a folder of this user's own
/// (not a link, not another user's), narrowing a wider mode to 0700: a file in it can then be
/// replaced by nobody else. False with `error` set when it is not.
bool makePrivateFolder(const std::string& folder, std::string& error);

/// Writes `text` to `path` with `mode`: the folders above made as `makeFolders` does, the text
/// written to a new file beside it, flushed to the disk and renamed over, so that a reader sees
/// the old file or the new one and never a part. False with `error` set when it could not.
bool writeFileAtomically(const std::string& path, std::string_view text, mode_t mode,
                         std::string& error);

} // namespace tavrin
