/*
 * Reads a JSON object file into a snapshot, and replaces the file while checking that it still
 * matches the snapshot the caller worked from. A read goes from readSettled to readOnce, and on to
 * parseOversized and its TrimmingBuilder when the file is over the limit. A write goes to a
 * temporary in the target's folder, which replaceFile swaps with the target before examining what
 * came out. On Changed the caller applies its changes to `found` and calls again with the returned
 * `expected`. FileLock keeps cooperating writers apart; the comparisons and OrphanedFile deal with
 * editors that take no lock.
 */
#include "ime/preferences_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/file_text.h"

namespace tavrin::ime {

namespace {

// `<path>.corrupt` is the newest rescued copy, then `.corrupt.1` and so on; the oldest goes.
constexpr int kRescues = 5;
// A temporary older than this is no write in progress, whoever made it.
constexpr auto kStaleAge = std::chrono::hours(1);
// A file still changing after this many settle waits is left for a later write.
constexpr int kSettleRounds = 20;

std::string errorText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

std::string nameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Builds a document as nlohmann's own parser does, except that of each object directly inside the
// top one it keeps only the kMaxFileEntries entries with the highest numbers (entries that are no
// number rank below every number): memory stays bounded whatever the file's size.
class TrimmingBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    using json = nlohmann::json;

    json root;
    // Counts over the whole document, not per object.
    std::size_t dropped = 0;
    std::vector<std::string> trimmed; // the top keys whose objects lost entries

    bool null() override { return value(nullptr); }

    bool boolean(bool v) override { return value(v); }

    bool number_integer(number_integer_t v) override { return value(v); }

    bool number_unsigned(number_unsigned_t v) override { return value(v); }

    bool number_float(number_float_t v, const string_t&) override { return value(v); }

    bool string(string_t& v) override { return value(std::move(v)); }

    // Only binary formats have these, never JSON text.
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(json::object()); }

    bool start_array(std::size_t) override { return open(json::array()); }

    bool end_object() override { return close(); }

    bool end_array() override { return close(); }

    // The parser reports a key before its value, so it waits here until value() or open() uses it.
    // Keys of nested objects overwrite it, which is why topKey_ and entryKey_ hold copies.
    bool key(string_t& k) override {
        key_ = std::move(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    struct Ranked {
        double rank;
        std::string key;
        json value;

        // With std::greater<> the standard heap functions keep the lowest rank at the front, so
        // heap_.front() is the entry to give up next.
        bool operator>(const Ranked& other) const { return rank > other.rank; }
    };

    // Inside an object that is a value of the top object: its entries are ranked.
    bool ranking() const {
        // While the 3 of {"learned": {"a": 3}} arrives, the stack holds the top object and
        // "learned", so "a" is ranked. Inside an array or a deeper container this is false and
        // values are stored directly.
        return stack_.size() == 2 && stack_[0]->is_object() && stack_[1]->is_object();
    }

    void offer(std::string key, json value) {
        const double rank =
            value.is_number() ? value.get<double>() : -std::numeric_limits<double>::infinity();
        if (heap_.size() < kMaxFileEntries) {
            heap_.push_back({rank, std::move(key), std::move(value)});
            std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
            return;
        }
        // With the heap full, each further entry costs one: itself or the lowest kept. A tie
        // favours the one read earlier: if the lowest rank is 1, another 1 is dropped, while a 2
        // takes its place.
        ++dropped;
        if (rank <= heap_.front().rank) {
            return;
        }
        std::pop_heap(heap_.begin(), heap_.end(), std::greater<>());
        heap_.back() = {rank, std::move(key), std::move(value)};
        std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
    }

    bool value(json v) {
        // An empty stack here means that the whole document is one scalar; parseOversized then
        // finds a root that is no object and reports Corrupt.
        if (stack_.empty()) {
            root = std::move(v);
        } else if (ranking()) {
            offer(std::move(key_), std::move(v));
        } else if (stack_.back()->is_array()) {
            stack_.back()->push_back(std::move(v));
        } else {
            (*stack_.back())[key_] = std::move(v);
        }
        return true;
    }

    bool open(json container) {
        if (stack_.empty()) {
            root = std::move(container);
            stack_.push_back(&root);
            return true;
        }
        if (ranking()) {
            // An entry that is itself a container is built aside, then ranked as a whole.
            entryKey_ = std::move(key_);
            aside_ = std::move(container);
            stack_.push_back(&aside_);
            return true;
        }
        json& parent = *stack_.back();
        json* slot = parent.is_array() ? &parent.emplace_back(std::move(container))
                                       : &(parent[key_] = std::move(container));
        // Remembers which member of the top object is open. By the time it closes, key_ may hold
        // the name of an inner entry.
        if (stack_.size() == 1) {
            topKey_ = key_;
        }
        stack_.push_back(slot);
        return true;
    }

    bool close() {
        if (stack_.empty()) {
            return false;
        }
        stack_.pop_back();
        // The container is already popped, so a depth of 2 means that an entry's own container has
        // just closed, and a depth of 1 that a member of the top object has. In the second case
        // the surviving entries move from the heap into that member.
        if (stack_.size() == 2 && ranking()) { // `aside_` is done
            offer(std::move(entryKey_), std::move(aside_));
            aside_ = nullptr;
        } else if (stack_.size() == 1 && stack_[0]->is_object() && !heap_.empty()) {
            json& object = (*stack_[0])[topKey_];
            if (object.is_object()) {
                const std::size_t before = dropped;
                for (auto& entry : heap_) {
                    object[std::move(entry.key)] = std::move(entry.value);
                }
                heap_.clear();
                // `dropped` keeps running from object to object, so the difference since the
                // previous flush tells whether this one lost entries. With 3 dropped before and 5
                // now, it lost 2 and its key is listed.
                if (droppedBefore_ != before) {
                    trimmed.push_back(topKey_);
                }
                droppedBefore_ = before;
            }
        }
        return true;
    }

    // Raw pointers to the open containers, outermost first, in `root` or `aside_`. They stay valid
    // because only the innermost container gains elements, so no element with an open child is
    // moved.
    std::vector<json*> stack_;
    std::string key_;
    std::string topKey_;
    std::string entryKey_;
    json aside_;
    std::vector<Ranked> heap_;
    std::size_t droppedBefore_ = 0;
};

void parseOversized(int fd, FileSnapshot& snap) {
    // fclose() closes the descriptor under the stream, so the stream gets a duplicate and the
    // caller still has to close `fd`.
    std::FILE* file = ::fdopen(::dup(fd), "rb");
    if (!file) {
        snap.kind = FileSnapshot::Kind::Unreadable;
        snap.why = errorText(errno);
        return;
    }
    TrimmingBuilder builder;
    const bool parsed = nlohmann::json::sax_parse(file, &builder);
    // A read error ends the parse early and looks just like broken text. It is tested first, so
    // that an I/O fault gives Unreadable and not Corrupt.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        snap.kind = FileSnapshot::Kind::Unreadable;
        snap.why = "read error";
        return;
    }
    if (!parsed || !builder.root.is_object()) {
        snap.kind = FileSnapshot::Kind::Corrupt;
        return;
    }
    snap.kind = FileSnapshot::Kind::Object;
    snap.doc = std::move(builder.root);
    if (builder.dropped > 0) {
        std::string keys;
        for (const auto& key : builder.trimmed) {
            keys += (keys.empty() ? "\"" : ", \"") + key + "\"";
        }
        // The size is rounded down: 9,500,000 bytes give "9 MB, over the 8 MB limit".
        snap.why = std::to_string(snap.size / 1000000) + " MB, over the " +
                   std::to_string(kMaxFileBytes >> 20) + " MB limit: left out " +
                   std::to_string(builder.dropped) + " of the lowest entries under " + keys +
                   ", kept the " + std::to_string(kMaxFileEntries) + " highest";
    }
}

// The temporary's name carries the writer's process id, so that a later start can tell the
// leftovers of a writer killed before its rename from a write in progress.
std::string temporaryPrefix(const std::string& target) {
    return target + ".tmp-";
}

bool writeTemporary(const std::string& target, const std::string& bytes, std::string& temp,
                    std::string& why) {
    // mkostemp() replaces the X's inside `temp`, so the caller receives the real name. The file
    // lies in the target's folder because a rename cannot cross file systems.
    temp = temporaryPrefix(target) + std::to_string(::getpid()) + "-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        why = "cannot create a file beside " + target + ": " + errorText(errno);
        return false;
    }
    // Holds the first failure, so that a later error from close() does not hide it. The fsync
    // comes before any rename: otherwise a crash could leave the target's name on data that never
    // reached the disk.
    int error = 0;
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        why = "cannot write " + temp + ": " + errorText(error);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// Errors by which renameat2() reports that the kernel or the file system lacks the call or the
// flag. They lead to a plain rename instead of a failure.
bool unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

} // namespace

// For "/x" the result is the empty string, which suits its users: makeFolders() takes it as
// present, and resolveLinks() adds its own slash.
std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool makeFolders(const std::string& dir) {
    if (dir.empty()) {
        return true;
    }

    struct stat st {};

    if (::stat(dir.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode);
    }
    // The recursion climbs until a folder exists, then creates downwards: with only "a" present,
    // "a/b/c" makes "a/b" first. A path component that is a regular file stops it with false.
    if (!makeFolders(parentOf(dir))) {
        return false;
    }
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string resolveLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n <= 0) {
            return path;
        }
        const std::string link(target, static_cast<std::size_t>(n));
        // The joined path is not tidied: "/a/b" pointing to "../c" becomes "/a/../c", which the
        // system resolves on opening.
        path = link.front() == '/' ? link : parentOf(path) + "/" + link;
    }
    return path; // a loop: opening it fails with ELOOP, which is then reported
}

bool sameFile(const FileSnapshot& a, const FileSnapshot& b) {
    if (a.kind != b.kind || a.kind == FileSnapshot::Kind::Unreadable) {
        return false;
    }
    if (a.kind == FileSnapshot::Kind::Missing) {
        return true;
    }
    if (a.whole && b.whole) {
        return a.bytes == b.bytes;
    }
    // At least one side has no complete bytes, so identity stands in for content. A rewrite in
    // place keeps the inode and can be noticed only through size or time.
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
           a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

FileSnapshot readOnce(const std::string& path, const FileSnapshot* known) {
    FileSnapshot snap;
    // O_NONBLOCK: a named pipe at the path must not hang the caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // ENOENT leaves the default kind, Missing, which is what lets replaceFile() create the
        // file.
        if (errno != ENOENT) {
            snap.kind = FileSnapshot::Kind::Unreadable;
            snap.why = errorText(errno);
        }
        return snap;
    }

    struct stat st {};

    // Checked on the open descriptor, so the file tested is the one read even if the path is
    // replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        snap.kind = FileSnapshot::Kind::Unreadable;
        snap.why = S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file";
        ::close(fd);
        return snap;
    }
    // A Missing or Unreadable snapshot holds no content to compare with, so it cannot spare the
    // parse.
    const bool comparable = known && (known->kind == FileSnapshot::Kind::Object ||
                                      known->kind == FileSnapshot::Kind::Corrupt);
    snap.dev = st.st_dev;
    snap.ino = st.st_ino;
    snap.size = st.st_size;
    snap.mtime = st.st_mtim;
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
        snap.whole = false;
        if (comparable) {
            // sameFile() compares kinds first, so the kind is borrowed for the test. If the file
            // turns out to differ, parseOversized() sets it anew on every path.
            snap.kind = known->kind;
            if (sameFile(snap, *known)) {
                ::close(fd);
                return snap;
            }
        }
        parseOversized(fd, snap);
        ::close(fd);
        return snap;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            snap.kind = FileSnapshot::Kind::Unreadable;
            snap.why = errorText(errno);
            ::close(fd);
            return snap;
        }
        if (n == 0) {
            break;
        }
        snap.bytes.append(buffer, static_cast<std::size_t>(n));
        // Tested after each block, so no more than one buffer beyond the limit is held. A file of
        // exactly kMaxFileBytes is still read whole.
        if (snap.bytes.size() > kMaxFileBytes) {
            // Grown while read: read again the oversized way.
            ::close(fd);
            return readOnce(path);
        }
    }
    ::close(fd);
    if (comparable && known->whole && known->bytes == snap.bytes) {
        snap.kind = known->kind;
        return snap;
    }
    // With exceptions off, broken text yields a discarded value, for which is_object() is false.
    // Such a value, or valid JSON of another type, is then reset to null so that `doc` holds
    // nothing but an object or null.
    snap.doc = nlohmann::json::parse(snap.bytes, nullptr, /*allow_exceptions=*/false);
    snap.kind = snap.doc.is_object() ? FileSnapshot::Kind::Object : FileSnapshot::Kind::Corrupt;
    if (snap.kind != FileSnapshot::Kind::Object) {
        snap.doc = nullptr;
    }
    return snap;
}

FileSnapshot readSettled(const std::string& path, std::chrono::milliseconds settle,
                         const FileSnapshot* known) {
    FileSnapshot snap = readOnce(path, known);
    for (int round = 0; snap.kind == FileSnapshot::Kind::Corrupt && settle.count() > 0; ++round) {
        // Reached after 20 waits: with a `settle` of 50 ms, about a second plus the reading time.
        // The unfinished content is not handed on.
        if (round == kSettleRounds) {
            FileSnapshot busy;
            busy.kind = FileSnapshot::Kind::Unreadable;
            busy.why = "still being written, and not JSON yet";
            return busy;
        }
        std::this_thread::sleep_for(settle);
        FileSnapshot again = readOnce(path, known);
        // Two equal Corrupt reads with a wait between them mean that the file is at rest and
        // really broken. Otherwise the newer read becomes the one to compare with, so each wait is
        // judged by itself.
        if (again.kind != FileSnapshot::Kind::Corrupt || sameFile(again, snap)) {
            return again;
        }
        snap = std::move(again);
    }
    return snap;
}

bool putAside(const std::string& from, const std::string& target, std::string& why) {
    const std::string aside = target + ".corrupt";
    const auto numbered = [&](int n) { return aside + "." + std::to_string(n); };
    ::unlink(numbered(kRescues - 1).c_str());
    // Runs from the highest number down: 3 to 4, 2 to 3, 1 to 2, then the bare `.corrupt` to 1.
    // Going upwards, each rename would overwrite the next copy before it had moved.
    for (int n = kRescues - 1; n >= 1; --n) {
        ::rename((n == 1 ? aside : numbered(n - 1)).c_str(), numbered(n).c_str());
    }
    if (::rename(from.c_str(), aside.c_str()) != 0) {
        why = "cannot move it to " + aside + ": " + errorText(errno);
        return false;
    }
    return true;
}

int removeStaleTemporaries(const std::string& target) {
    const std::string dir = parentOf(target);
    const std::string prefix = nameOf(temporaryPrefix(target));
    // Exactly six letters or digits must follow this, so the rescued `.corrupt`, with seven
    // letters, and its numbered copies do not match.
    const std::string earlier = nameOf(target) + "."; // "<file>.XXXXXX", as earlier versions made
    DIR* folder = ::opendir(dir.c_str());
    if (!folder) {
        return 0;
    }
    const auto now = std::chrono::system_clock::now();
    int removed = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        bool ownerGone = false;
        if (name.starts_with(prefix)) {
            // strtol() stops at the dash after the id. Signal 0 delivers nothing and just tests
            // for the process: ESRCH means it is gone, while EPERM means it exists under another
            // user. An id reused by a new process looks alive, and then the age decides.
            const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
            ownerGone = pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
        } else if (!(name.size() == earlier.size() + 6 && name.starts_with(earlier) &&
                     std::all_of(
                         name.begin() + static_cast<long>(earlier.size()), name.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))) {
            continue;
        }
        const std::string file = dir + "/" + name;

        struct stat st {};

        // lstat() looks at a link itself, so a symbolic link with a matching name is skipped and
        // its target is not judged in its place.
        if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        // A modification time in the future gives a negative age, which does not count as stale.
        const auto age = now - std::chrono::system_clock::from_time_t(st.st_mtime);
        if ((ownerGone || age > kStaleAge) && ::unlink(file.c_str()) == 0) {
            ++removed;
        }
    }
    ::closedir(folder);
    return removed;
}

// flock() belongs to the open file, not to the process, so two FileLocks on one path exclude each
// other even within a process. A thread that takes a second one while holding the first waits for
// itself forever. A signal that interrupts the wait starts it again.
FileLock::FileLock(const std::string& path)
    : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    error_ = fd_ < 0 ? errno : 0;
}

// The lock file itself stays on disk. If it were removed, a waiter could get the lock on the
// deleted file while a newcomer locks a fresh one at the same path.
FileLock::~FileLock() {
    if (fd_ >= 0) {
        ::close(fd_); // releases the lock
    }
}

std::string FileLock::why() const {
    return locked() ? std::string() : errorText(error_);
}

bool OrphanedFile::changedAfter(std::chrono::milliseconds wait) {
    std::this_thread::sleep_for(wait);

    struct stat st {};

    bool changed =
        ::fstat(fd, &st) == 0 &&
        (st.st_size != size || st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec != mtimeNs);
    // Size and time can both stay equal when a save of the same length falls within the clock's
    // granularity, so the bytes are compared as well. pread() leaves the file offset alone, so the
    // look can be repeated.
    if (!changed && !bytes.empty()) {
        std::string now(bytes.size(), '\0');
        changed = ::pread(fd, now.data(), now.size(), 0) != static_cast<ssize_t>(now.size()) ||
                  now != bytes;
    }
    // After a change the descriptor stays open, so that the owner can read the new content through
    // it and must close it later.
    if (!changed) {
        ::close(fd);
        *this = {};
    }
    return changed;
}

Replacement replaceFile(const std::string& target, std::string bytes, const FileSnapshot& expected,
                        std::chrono::milliseconds settle, std::string& why) {
    using Outcome = Replacement::Outcome;
    // The outcome starts as Failed, so the error returns below need to fill in just `why`.
    Replacement result;
    std::string temp;
    if (!writeTemporary(target, bytes, temp, why)) {
        return result;
    }
    // Used where this call has put nothing at the target and has removed its temporary. What is
    // there now is therefore both the base for the changes and what the next call must expect.
    const auto again = [&] {
        result.outcome = Outcome::Changed;
        result.found = readSettled(target, settle);
        result.expected = result.found;
        return std::move(result);
    };

    if (expected.kind == FileSnapshot::Kind::Missing) {
        // Not over a file that a hand edit has created since the read.
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0 ||
            (unsupported(errno) && ::rename(temp.c_str(), target.c_str()) == 0)) {
            result.outcome = Outcome::Written;
            return result;
        }
        // Saved at once, because the unlink may set errno itself.
        const int error = errno;
        ::unlink(temp.c_str());
        if (error != EEXIST) {
            why = "cannot replace " + target + ": " + errorText(error);
            return result;
        }
        return again();
    }

    // An exchange needs both files, so a target deleted since the read gives ENOENT. again() then
    // normally reports Missing, and the next call takes the branch above.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
        const int error = errno;
        if (unsupported(error)) {
            // A file system that cannot swap: look once more just before the rename, which
            // leaves a much narrower window to a save that takes no lock.
            if (sameFile(readOnce(target, &expected), expected) &&
                ::rename(temp.c_str(), target.c_str()) == 0) {
                result.outcome = Outcome::Written;
                return result;
            }
        }
        ::unlink(temp.c_str());
        if (!unsupported(error) && error != ENOENT) {
            why = "cannot replace " + target + ": " + errorText(error);
            return result;
        }
        return again();
    }
    // Swapped: what was at the path is now under the temporary's name, where it can be
    // compared with what the changes went onto.
    FileSnapshot displaced = readSettled(temp, settle, &expected);
    // Missing here means that something removed the swapped-out file under its temporary name; the
    // new bytes are at the target either way.
    if (sameFile(displaced, expected) || displaced.kind == FileSnapshot::Kind::Missing) {
        // An editor's open(O_TRUNC) that looked the path up just before the swap truncates
        // and writes the file swapped out, after this look: the caller looks again.
        result.outcome = Outcome::Written;
        // Opened before the unlink below, since the descriptor keeps the file reachable once its
        // name is gone. Size and time are those of the compared read, not of a new fstat(), so a
        // save that lands between the two still shows as a change.
        result.orphan.fd = ::open(temp.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        result.orphan.bytes = displaced.whole ? std::move(displaced.bytes) : std::string();
        result.orphan.size = displaced.size;
        result.orphan.mtimeNs = displaced.mtime.tv_sec * 1000000000LL + displaced.mtime.tv_nsec;
        ::unlink(temp.c_str());
        return result;
    }
    // Neither a Corrupt nor an Unreadable file yields a document to apply the changes to, so the
    // new file stays at the target and the old one is set aside.
    if (displaced.kind != FileSnapshot::Kind::Object) {
        std::string failed;
        result.outcome = Outcome::Written;
        result.rescued = putAside(temp, target, failed);
        if (!result.rescued) {
            ::unlink(temp.c_str());
        }
        return result;
    }
    ::unlink(temp.c_str());
    // A hand edit was saved since the read: the changes go onto it, and the next swap must
    // find this write's file.
    result.outcome = Outcome::Changed;
    // The target already holds this call's bytes, while `found` holds the other save. Say {"a":1}
    // was read, this call writes {"a":2} and an editor had saved {"a":1,"b":5}: `found` is the
    // editor's object, and the next call must expect {"a":2}.
    result.found = std::move(displaced);
    result.expected.kind = FileSnapshot::Kind::Object;
    // Measured before the next line moves the bytes away.
    result.expected.whole = bytes.size() <= kMaxFileBytes;
    result.expected.bytes = std::move(bytes);
    // Oversized files are compared by identity, so the file now at the target is looked up for its
    // inode, size and time. `doc` stays null, as sameFile() does not use it.
    if (!result.expected.whole) {
        struct stat st {};

        ::stat(target.c_str(), &st);
        result.expected.dev = st.st_dev;
        result.expected.ino = st.st_ino;
        result.expected.size = st.st_size;
        result.expected.mtime = st.st_mtim;
    }
    return result;
}

} // namespace tavrin::ime
