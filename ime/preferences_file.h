#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include <nlohmann/json.hpp>

// The preference file on disk, for FilePreferences: reading it without trusting it, rescuing a
// broken one, and replacing it whole so that no reader ever sees half a file. Nothing here logs or
// keeps state between calls; each function says in `why`, or in what it returns, what went wrong.
// Every function may be called from any thread, but two writers of one file must hold its
// FileLock.

namespace tavrin::ime {

/// Far above any file the program writes: 20,000 learned words take about 0.6 MB.
inline constexpr std::size_t kMaxFileBytes = 8u << 20;
/// Entries kept of each object of an oversized file: as many as LearnedWords keeps.
inline constexpr std::size_t kMaxFileEntries = 20000;

/// One read of the file.
struct FileSnapshot {
    enum class Kind { Missing, Object, Corrupt, Unreadable };
    Kind kind = Kind::Missing;
    nlohmann::json doc; // Object, unless the read found the file still `known` (see readOnce())
    // The bytes read, unless the file is over kMaxFileBytes: then the inode, size and time tell
    // whether it is still the same file.
    std::string bytes;
    bool whole = true;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    std::string why; // Unreadable: the reason; Object: what was left out of an oversized file
};

/// Reads `path` once. Only a file that does not exist (ENOENT) is Missing. One that cannot be read
/// for any other reason (EACCES, EIO, EMFILE, ELOOP, a folder or a pipe at the path) is Unreadable
/// with the reason in `why`, and must be left as it is: replacing it would lose everything the
/// user had. Text that does not parse, or is no JSON object, is Corrupt. A file over
/// kMaxFileBytes is parsed keeping only the kMaxFileEntries highest entries of each object in the
/// top one; `why` then says what was left out, and `whole` is false. A file that is still `known`
/// (an Object or Corrupt read: the same bytes; when oversized, the same inode, size and time) is
/// only compared, not parsed again: it gets `known`'s kind and an empty `doc`.
FileSnapshot readOnce(const std::string& path, const FileSnapshot* known = nullptr);

/// readOnce(), except that a Corrupt file, which may be an editor's save caught halfway
/// (truncated, then written), is read again after each wait of `settle` until it parses or stays
/// the same through a wait; one still changing after 20 waits is Unreadable ("still being
/// written"). With a `settle` of 0 it is readOnce().
FileSnapshot readSettled(const std::string& path, std::chrono::milliseconds settle,
                         const FileSnapshot* known = nullptr);

/// Whether two reads found the same file: never when either is Unreadable or their kinds differ,
/// always when both are Missing; otherwise the same bytes, or when either is oversized the same
/// inode, size and modification time.
bool sameFile(const FileSnapshot& a, const FileSnapshot& b);

/// Moves `from` to `<target>.corrupt`, first shifting the earlier rescues one number up
/// (`.corrupt` → `.corrupt.1` … `.corrupt.3` → `.corrupt.4`, the oldest dropped). False, with
/// `why`, when the last move fails; failures to shift are ignored.
bool putAside(const std::string& from, const std::string& target, std::string& why);

/// The file a symbolic link points to, link after link, so that a dotfiles manager's link stays a
/// link and its file is the one written. A relative link is taken from the link's folder. A path
/// that is no link, or does not exist, is returned as it is; after 40 links (a loop) the last one,
/// whose opening then fails with ELOOP.
std::string resolveLinks(std::string path);

/// The folder part of `path`; "." when it has none.
std::string parentOf(const std::string& path);

/// Creates `dir` and its missing parents, 0700 like other per-user configuration folders. True
/// when `dir` is empty or is a folder at the end; false when something else is in the way or a
/// mkdir fails (other than with EEXIST, a folder made meanwhile).
bool makeFolders(const std::string& dir);

/// Removes the temporaries beside `target` that no write will finish: `<target>.tmp-<pid>-…` of a
/// process that no longer exists, or older than an hour, and the `<target>.XXXXXX` of earlier
/// versions older than an hour. Only regular files go. Returns how many went; 0 when the folder
/// cannot be listed.
int removeStaleTemporaries(const std::string& target);

/// An exclusive flock on `path` (created 0600 when missing), held for the object's life; it waits
/// for any other holder. Not locked when the file cannot be opened or locked.
class FileLock {
public:
    explicit FileLock(const std::string& path);
    ~FileLock();

    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool locked() const { return fd_ >= 0; }

    /// Why it is not locked; empty when it is.
    std::string why() const;

private:
    int fd_;
    int error_ = 0;
};

/// The file a replacement swapped out, kept open for one more look: an editor that opened it just
/// before the swap saves into it after. Plain data: its owner closes `fd`.
struct OrphanedFile {
    int fd = -1;
    std::string bytes; // as compared, unless the file was oversized
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;

    /// Sleeps `wait`, then: true when the file's size or time differs, or its bytes differ or can
    /// no longer be read in full (compared only when `bytes` is not empty); otherwise, and when it
    /// cannot be stat'ed, closes `fd`, resets this and returns false.
    bool changedAfter(std::chrono::milliseconds wait);
};

/// What replaceFile() did.
struct Replacement {
    enum class Outcome {
        Written, // the bytes are at the path
        Changed, // the file changed since it was read: nothing written, go again onto `found`
        Failed,  // nothing written; `why` says why
    };
    Outcome outcome = Outcome::Failed;
    // Changed: what is at the path now, which the changes go onto, and what the next
    // replacement must then find there as its `expected`. They differ after a save that took no
    // lock: `found` is that save and `expected` the file this call swapped in over it.
    FileSnapshot found;
    FileSnapshot expected;
    // Written by a swap: the file swapped out, still open (`fd` -1 when it could not be opened,
    // or when nothing was swapped).
    OrphanedFile orphan;
    // Written: a broken save that the swap took out was moved to `<target>.corrupt`.
    bool rescued = false;
};

/// Writes `bytes` to a temporary beside `target` (fsynced; its name carries this process's id),
/// then puts it at `target` only if what is there is still `expected`, so that a crash or a full
/// disk leaves the old file or the new one, never half of one. Over a Missing `expected` the
/// rename does not replace a file made meanwhile (EEXIST: Changed). Otherwise the files are
/// swapped atomically (RENAME_EXCHANGE) and the one swapped out is compared with `expected`: the
/// same, or gone, is Written; broken, it is rescued as putAside() does and the write stands; a
/// hand edit saved since the read is Changed. A file system that cannot swap (EINVAL, ENOSYS,
/// EOPNOTSUPP) gets a plain rename after one more comparison. A vanished file (ENOENT) is
/// Changed. Failed, with `why`, when the temporary cannot be made or written (ENOSPC, EACCES,
/// EROFS…) or the rename fails otherwise; the temporary never stays behind.
Replacement replaceFile(const std::string& target, std::string bytes, const FileSnapshot& expected,
                        std::chrono::milliseconds settle, std::string& why);

} // namespace tavrin::ime
