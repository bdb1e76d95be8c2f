#include "ime/file_preferences.h"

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

#include "common/support_folder.h"
#include "common/utf8.h"
#include "ime/log.h"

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

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates `dir` and its missing parents, 0700 like other per-user configuration folders.
bool makeFolders(const std::string& dir) {
    if (dir.empty())
        return true;

    struct stat st {};

    if (::stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (!makeFolders(parentOf(dir)))
        return false;
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The file a link points to, link after link, so that a dotfiles manager's link stays a link and
// its file is the one written. A path that is no link, or does not exist, is itself.
std::string resolveLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n <= 0)
            return path;
        const std::string link(target, static_cast<std::size_t>(n));
        path = link.front() == '/' ? link : parentOf(path) + "/" + link;
    }
    return path; // a loop: opening it fails with ELOOP, which is then reported
}

// One read of the file.
struct Snapshot {
    enum class Kind { Missing, Object, Corrupt, Unreadable };
    Kind kind = Kind::Missing;
    nlohmann::json doc; // Object
    // The bytes read, unless the file is over kMaxBytes: then the inode, size and time tell
    // whether it is still the same file.
    std::string bytes;
    bool whole = true;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    std::string why; // Unreadable: the reason; Object: what was left out of an oversized file
};

bool sameFile(const Snapshot& a, const Snapshot& b) {
    if (a.kind != b.kind || a.kind == Snapshot::Kind::Unreadable)
        return false;
    if (a.kind == Snapshot::Kind::Missing)
        return true;
    if (a.whole && b.whole)
        return a.bytes == b.bytes;
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
           a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

// Builds a document as nlohmann's own parser does, except that of each object directly inside the
// top one it keeps only the kMaxEntries entries with the highest numbers (entries that are no
// number rank below every number): memory stays bounded whatever the file's size.
class TrimmingBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    using json = nlohmann::json;

    json root;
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

        bool operator>(const Ranked& other) const { return rank > other.rank; }
    };

    // Inside an object that is a value of the top object: its entries are ranked.
    bool ranking() const {
        return stack_.size() == 2 && stack_[0]->is_object() && stack_[1]->is_object();
    }

    void offer(std::string key, json value) {
        const double rank =
            value.is_number() ? value.get<double>() : -std::numeric_limits<double>::infinity();
        if (heap_.size() < FilePreferences::kMaxEntries) {
            heap_.push_back({rank, std::move(key), std::move(value)});
            std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
            return;
        }
        ++dropped;
        if (rank <= heap_.front().rank)
            return;
        std::pop_heap(heap_.begin(), heap_.end(), std::greater<>());
        heap_.back() = {rank, std::move(key), std::move(value)};
        std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
    }

    bool value(json v) {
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
        if (stack_.size() == 1)
            topKey_ = key_;
        stack_.push_back(slot);
        return true;
    }

    bool close() {
        if (stack_.empty())
            return false;
        stack_.pop_back();
        if (stack_.size() == 2 && ranking()) { // `aside_` is done
            offer(std::move(entryKey_), std::move(aside_));
            aside_ = nullptr;
        } else if (stack_.size() == 1 && stack_[0]->is_object() && !heap_.empty()) {
            json& object = (*stack_[0])[topKey_];
            if (object.is_object()) {
                const std::size_t before = dropped;
                for (auto& entry : heap_)
                    object[std::move(entry.key)] = std::move(entry.value);
                heap_.clear();
                if (droppedBefore_ != before)
                    trimmed.push_back(topKey_);
                droppedBefore_ = before;
            }
        }
        return true;
    }

    std::vector<json*> stack_;
    std::string key_;
    std::string topKey_;
    std::string entryKey_;
    json aside_;
    std::vector<Ranked> heap_;
    std::size_t droppedBefore_ = 0;
};

void parseOversized(int fd, Snapshot& snap) {
    std::FILE* file = ::fdopen(::dup(fd), "rb");
    if (!file) {
        snap.kind = Snapshot::Kind::Unreadable;
        snap.why = errorText(errno);
        return;
    }
    TrimmingBuilder builder;
    const bool parsed = nlohmann::json::sax_parse(file, &builder);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        snap.kind = Snapshot::Kind::Unreadable;
        snap.why = "read error";
        return;
    }
    if (!parsed || !builder.root.is_object()) {
        snap.kind = Snapshot::Kind::Corrupt;
        return;
    }
    snap.kind = Snapshot::Kind::Object;
    snap.doc = std::move(builder.root);
    if (builder.dropped > 0) {
        std::string keys;
        for (const auto& key : builder.trimmed)
            keys += (keys.empty() ? "\"" : ", \"") + key + "\"";
        snap.why = std::to_string(snap.size / 1000000) + " MB, over the " +
                   std::to_string(FilePreferences::kMaxBytes >> 20) + " MB limit: left out " +
                   std::to_string(builder.dropped) + " of the lowest entries under " + keys +
                   ", kept the " + std::to_string(FilePreferences::kMaxEntries) + " highest";
    }
}

// Only a file that does not exist reads as empty. One that cannot be read for any other reason
// (permissions, an I/O error, no descriptors left, a folder) is Unreadable and must be left as it
// is: replacing it would lose everything the user had. A file that is still `known` (the same
// bytes; when oversized, the same inode, size and time) is not parsed again: only compared.
Snapshot readOnce(const std::string& path, const Snapshot* known = nullptr) {
    Snapshot snap;
    // O_NONBLOCK: a named pipe at the path must not hang the caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno != ENOENT) {
            snap.kind = Snapshot::Kind::Unreadable;
            snap.why = errorText(errno);
        }
        return snap;
    }

    struct stat st {};

    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        snap.kind = Snapshot::Kind::Unreadable;
        snap.why = S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file";
        ::close(fd);
        return snap;
    }
    const bool comparable =
        known && (known->kind == Snapshot::Kind::Object || known->kind == Snapshot::Kind::Corrupt);
    snap.dev = st.st_dev;
    snap.ino = st.st_ino;
    snap.size = st.st_size;
    snap.mtime = st.st_mtim;
    if (static_cast<std::uint64_t>(st.st_size) > FilePreferences::kMaxBytes) {
        snap.whole = false;
        if (comparable) {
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
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            snap.kind = Snapshot::Kind::Unreadable;
            snap.why = errorText(errno);
            ::close(fd);
            return snap;
        }
        if (n == 0)
            break;
        snap.bytes.append(buffer, static_cast<std::size_t>(n));
        if (snap.bytes.size() > FilePreferences::kMaxBytes) {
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
    snap.doc = nlohmann::json::parse(snap.bytes, nullptr, /*allow_exceptions=*/false);
    snap.kind = snap.doc.is_object() ? Snapshot::Kind::Object : Snapshot::Kind::Corrupt;
    if (snap.kind != Snapshot::Kind::Object)
        snap.doc = nullptr;
    return snap;
}

// A file that does not parse may be an editor's save caught halfway (truncated, then written):
// it is judged broken only once it stays the same through a wait of `settle`.
Snapshot readSettled(const std::string& path, std::chrono::milliseconds settle,
                     const Snapshot* known = nullptr) {
    Snapshot snap = readOnce(path, known);
    for (int round = 0; snap.kind == Snapshot::Kind::Corrupt && settle.count() > 0; ++round) {
        if (round == kSettleRounds) {
            Snapshot busy;
            busy.kind = Snapshot::Kind::Unreadable;
            busy.why = "still being written, and not JSON yet";
            return busy;
        }
        std::this_thread::sleep_for(settle);
        Snapshot again = readOnce(path, known);
        if (again.kind != Snapshot::Kind::Corrupt || sameFile(again, snap))
            return again;
        snap = std::move(again);
    }
    return snap;
}

// Moves `from` to `<target>.corrupt`, shifting the earlier rescues one number up.
bool putAside(const std::string& from, const std::string& target, std::string& why) {
    const std::string aside = target + ".corrupt";
    const auto numbered = [&](int n) { return aside + "." + std::to_string(n); };
    ::unlink(numbered(kRescues - 1).c_str());
    for (int n = kRescues - 1; n >= 1; --n)
        ::rename((n == 1 ? aside : numbered(n - 1)).c_str(), numbered(n).c_str());
    if (::rename(from.c_str(), aside.c_str()) != 0) {
        why = "cannot move it to " + aside + ": " + errorText(errno);
        return false;
    }
    return true;
}

// The temporary's name carries the writer's process id, so that a later start can tell the
// leftovers of a writer killed before its rename from a write in progress.
std::string temporaryPrefix(const std::string& target) {
    return target + ".tmp-";
}

bool writeTemporary(const std::string& target, const std::string& bytes, std::string& temp,
                    std::string& why) {
    temp = temporaryPrefix(target) + std::to_string(::getpid()) + "-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        why = "cannot create a file beside " + target + ": " + errorText(errno);
        return false;
    }
    int error = 0;
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        why = "cannot write " + temp + ": " + errorText(error);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

void removeStaleTemporaries(const std::string& target) {
    const std::string dir = parentOf(target);
    const std::string prefix = nameOf(temporaryPrefix(target));
    const std::string earlier = nameOf(target) + "."; // "<file>.XXXXXX", as earlier versions made
    DIR* folder = ::opendir(dir.c_str());
    if (!folder)
        return;
    const auto now = std::chrono::system_clock::now();
    int removed = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        bool ownerGone = false;
        if (name.starts_with(prefix)) {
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

        if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const auto age = now - std::chrono::system_clock::from_time_t(st.st_mtime);
        if ((ownerGone || age > kStaleAge) && ::unlink(file.c_str()) == 0)
            ++removed;
    }
    ::closedir(folder);
    if (removed > 0)
        dlog("preferences: removed " + std::to_string(removed) +
             " temporary files of writes that never finished beside " + target);
}

// The file can only hold UTF-8, so memory holds a value as it will read back: invalid UTF-8 in a
// string or a key as U+FFFD. Otherwise a count made after a write would go to the raw word while
// the file has the repaired one, and one of the two would be lost at the next write.
nlohmann::json asStored(nlohmann::json value) {
    if (value.is_string()) {
        value = repairUtf8(value.get_ref<const std::string&>());
    } else if (value.is_array()) {
        for (auto& item : value)
            item = asStored(std::move(item));
    } else if (value.is_object()) {
        bool keysValid = true;
        for (auto& [key, item] : value.items()) {
            keysValid = keysValid && isValidUtf8(key);
            item = asStored(std::move(item));
        }
        if (!keysValid) {
            nlohmann::json stored = nlohmann::json::object();
            for (auto& [key, item] : value.items())
                stored[repairUtf8(key)] = std::move(item);
            return stored;
        }
    }
    return value;
}

// An exclusive flock on `path`, held for the object's life; not locked when it could not be had.
class FileLock {
public:
    explicit FileLock(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
            }
        }
        error_ = fd_ < 0 ? errno : 0;
    }

    ~FileLock() {
        if (fd_ >= 0)
            ::close(fd_); // releases the lock
    }

    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool locked() const { return fd_ >= 0; }

    int error() const { return error_; }

private:
    int fd_;
    int error_ = 0;
};

bool unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

} // namespace

FilePreferences::FilePreferences(std::string path, std::chrono::milliseconds coalesce,
                                 std::chrono::milliseconds settle)
    : path_(std::move(path)), coalesce_(coalesce), settle_(settle) {
    load();
}

FilePreferences::~FilePreferences() {
    flush();
}

std::string FilePreferences::defaultPath() {
    // A relative XDG_CONFIG_HOME is invalid and must be ignored, as the XDG base directory rules
    // say.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::string(config) + "/TavrinIME/defaults.json";
    const std::string home = tavrin::homeFolder();
    if (home.empty())
        return {};
    return home + "/.config/TavrinIME/defaults.json";
}

std::optional<nlohmann::json> FilePreferences::value(const std::string& key) const {
    const std::lock_guard lock(mutex_);
    // A key as it was stored; valid keys, the program's own, are looked up without a copy.
    const auto it = isValidUtf8(key) ? values_.find(key) : values_.find(repairUtf8(key));
    if (it == values_.end())
        return std::nullopt;
    return *it;
}

void FilePreferences::setValue(const std::string& rawKey, nlohmann::json value) {
    const std::string key = repairUtf8(rawKey);
    value = asStored(std::move(value));
    const std::lock_guard lock(mutex_);
    values_[key] = value;
    pending_.counts.erase(key);
    pending_.values[key] = std::move(value);
    changed();
}

void FilePreferences::addCount(const std::string& rawKey, const std::string& rawWord,
                               double delta) {
    const std::string key = repairUtf8(rawKey);
    const std::string word = repairUtf8(rawWord);
    const std::lock_guard lock(mutex_);
    if (!values_.contains(key) && delta <= 0)
        return;
    if (!addToCount(values_[key], word, delta))
        return; // left alone in memory, so left alone on disk
    if (const auto it = pending_.values.find(key); it != pending_.values.end())
        addToCount(it->second, word, delta);
    else
        pending_.counts[key][word].push_back(delta);
    changed();
}

void FilePreferences::flush() {
    std::unique_lock lock(mutex_);
    if (!writer_.joinable())
        return; // nothing has changed
    const std::uint64_t mine = ++flushAsked_;
    wake_.notify_all();
    done_.wait(lock, [&] { return flushServed_ >= mine; });
}

void FilePreferences::writeSoon() {
    const std::lock_guard lock(mutex_);
    if (!writer_.joinable() || (!dirty_ && pending_.empty()))
        return;
    soon_ = true;
    wake_.notify_all();
}

int FilePreferences::writes() const {
    const std::lock_guard lock(mutex_);
    return writes_;
}

void FilePreferences::load() {
    if (path_.empty())
        return;
    const std::string target = resolveLinks(path_);
    removeStaleTemporaries(target);
    // No lock needed to read: every writer renames a whole file into place.
    Snapshot snap = readSettled(target, settle_);
    if (snap.kind == Snapshot::Kind::Corrupt) {
        // Under the lock, so that no other process's write lands between the look and the move.
        const FileLock lock(path_ + ".lock");
        std::string why;
        if (!sameFile(readOnce(target, &snap), snap)) {
            snap = readSettled(target, settle_);
        } else if (putAside(target, target, why)) {
            dlog("preferences: " + target + " is not a JSON object; moved to " + target +
                 ".corrupt");
        } else {
            dlog("preferences: " + target + " is not a JSON object, and " + why);
        }
    }
    if (snap.kind == Snapshot::Kind::Unreadable) {
        problem_ = "cannot read " + target + " (" + snap.why +
                   "); it is left as it is, and changes are kept in memory until it can be read";
        dlog("preferences: " + problem_);
    }
    if (snap.kind != Snapshot::Kind::Object)
        return;
    if (!snap.why.empty())
        dlog("preferences: " + target + " is " + snap.why);
    values_ = std::move(snap.doc);
}

void FilePreferences::changed() {
    if (path_.empty())
        return;
    dirty_ = true;
    if (!writer_.joinable())
        writer_ = std::jthread([this](std::stop_token stop) { writeLoop(std::move(stop)); });
    wake_.notify_all();
}

void FilePreferences::writeLoop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    const auto flushWaiting = [&] { return flushAsked_ > flushServed_; };
    const auto asked = [&] { return flushWaiting() || soon_; };
    while (wake_.wait(lock, stop, [&] { return dirty_ || asked(); })) {
        // Let a burst of changes gather; a flush, writeSoon(), or the object ending, cut the wait
        // short.
        if (!asked())
            wake_.wait_for(lock, stop, coalesce_, asked);
        const std::uint64_t serving = flushAsked_;
        Changes batch = std::exchange(pending_, {});
        dirty_ = false;
        soon_ = false;
        nlohmann::json old;
        const bool late = std::exchange(lateSave_, false);
        if (!batch.empty() || late) {
            lock.unlock();
            std::string why;
            const Orphan replaced = std::exchange(orphan_, {});
            const std::string lateSave = "/proc/self/fd/" + std::to_string(replaced.fd);
            std::optional<nlohmann::json> merged =
                writeMerged(batch, why, late && replaced.fd >= 0 ? &lateSave : nullptr);
            if (replaced.fd >= 0)
                ::close(replaced.fd);
            // The log gets a failure once, not at every pick, and the recovery.
            if (why != problem_) {
                dlog("preferences: " + (why.empty() ? "wrote " + path_ + " again" : why));
                problem_ = why;
            }
            lock.lock();
            if (merged) {
                ++writes_;
                old = std::exchange(values_, std::move(*merged));
                pending_.applyTo(values_); // what changed while the file was written
            } else {
                // Kept for the next change or flush to try again, ahead of what came since.
                batch.absorb(std::move(pending_));
                pending_ = std::move(batch);
            }
        }
        flushServed_ = serving;
        done_.notify_all();
        // A map of 20,000 counts takes a while to free: not while the main thread may wait.
        lock.unlock();
        old = nullptr;
        batch = {};
        const bool lateSave = orphan_.fd >= 0 && orphan_.changedAfter(kLateSave);
        lock.lock();
        if (lateSave) {
            lateSave_ = true;
            dirty_ = true;
        }
    }
    if (orphan_.fd >= 0)
        ::close(orphan_.fd);
}

bool FilePreferences::Orphan::changedAfter(std::chrono::milliseconds wait) {
    std::this_thread::sleep_for(wait);

    struct stat st {};

    bool changed =
        ::fstat(fd, &st) == 0 &&
        (st.st_size != size || st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec != mtimeNs);
    if (!changed && !bytes.empty()) {
        std::string now(bytes.size(), '\0');
        changed = ::pread(fd, now.data(), now.size(), 0) != static_cast<ssize_t>(now.size()) ||
                  now != bytes;
    }
    if (!changed) {
        ::close(fd);
        *this = {};
    }
    return changed;
}

std::optional<nlohmann::json> FilePreferences::writeMerged(const Changes& changes, std::string& why,
                                                           const std::string* lateSave) {
    const std::string target = resolveLinks(path_);
    for (const std::string& dir : {parentOf(path_), parentOf(target)}) {
        if (!makeFolders(dir)) {
            why = "cannot make the folder " + dir + " for " + path_;
            return std::nullopt;
        }
    }
    const FileLock fileLock(path_ + ".lock");
    if (!fileLock.locked()) {
        why = "cannot lock " + path_ + ".lock: " + errorText(fileLock.error());
        return std::nullopt;
    }
    // `base` is what the changes go onto; `expected` what the rename must find at the path. They
    // differ once a save that took no lock (a hand edit) has been found and merged.
    Snapshot base = readSettled(target, settle_);
    Snapshot expected = base;
    if (lateSave) {
        // A save into the file the last write replaced goes over what is at the path now, as if
        // it had landed just after that write.
        if (Snapshot late = readSettled(*lateSave, settle_); late.kind == Snapshot::Kind::Object)
            base = std::move(late);
    }
    for (int round = 0; round < 8; ++round) {
        if (base.kind == Snapshot::Kind::Unreadable) {
            why = "cannot read " + target + " (" + base.why + "), so it is not replaced";
            return std::nullopt;
        }
        if (base.kind == Snapshot::Kind::Corrupt) {
            if (!sameFile(readOnce(target, &base), base)) {
                base = readSettled(target, settle_);
                expected = base;
                continue;
            }
            if (!putAside(target, target, why)) {
                why = target + " is not a JSON object, and " + why;
                return std::nullopt;
            }
            dlog("preferences: " + target + " is not a JSON object; moved to " + target +
                 ".corrupt");
            base = expected = Snapshot{};
        }

        nlohmann::json doc =
            base.kind == Snapshot::Kind::Object ? std::move(base.doc) : nlohmann::json::object();
        changes.applyTo(doc);
        // Invalid UTF-8 that reached a value is written as U+FFFD rather than failing the file.
        std::string bytes =
            doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        std::string temp;
        if (!writeTemporary(target, bytes, temp, why))
            return std::nullopt;

        if (expected.kind == Snapshot::Kind::Missing) {
            // Not over a file that a hand edit has created since the read.
            if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) ==
                    0 ||
                (unsupported(errno) && ::rename(temp.c_str(), target.c_str()) == 0))
                return doc;
            const int error = errno;
            ::unlink(temp.c_str());
            if (error != EEXIST) {
                why = "cannot replace " + target + ": " + errorText(error);
                return std::nullopt;
            }
            base = readSettled(target, settle_);
            expected = base;
            continue;
        }

        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
            const int error = errno;
            if (unsupported(error)) {
                // A file system that cannot swap: look once more just before the rename, which
                // leaves a much narrower window to a save that takes no lock.
                if (sameFile(readOnce(target, &expected), expected) &&
                    ::rename(temp.c_str(), target.c_str()) == 0)
                    return doc;
            }
            ::unlink(temp.c_str());
            if (!unsupported(error) && error != ENOENT) {
                why = "cannot replace " + target + ": " + errorText(error);
                return std::nullopt;
            }
            base = readSettled(target, settle_);
            expected = base;
            continue;
        }
        // Swapped: what was at the path is now under the temporary's name, where it can be
        // compared with what the changes went onto.
        Snapshot displaced = readSettled(temp, settle_, &expected);
        if (sameFile(displaced, expected) || displaced.kind == Snapshot::Kind::Missing) {
            // An editor's open(O_TRUNC) that looked the path up just before the swap truncates
            // and writes the file swapped out, after this look: the writer thread looks again.
            orphan_.fd = ::open(temp.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            orphan_.bytes = displaced.whole ? std::move(displaced.bytes) : std::string();
            orphan_.size = displaced.size;
            orphan_.mtimeNs = displaced.mtime.tv_sec * 1000000000LL + displaced.mtime.tv_nsec;
            ::unlink(temp.c_str());
            return doc;
        }
        if (displaced.kind != Snapshot::Kind::Object) {
            std::string failed;
            if (putAside(temp, target, failed))
                dlog("preferences: a broken save to " + target + " during a write; moved to " +
                     target + ".corrupt");
            else
                ::unlink(temp.c_str());
            return doc;
        }
        ::unlink(temp.c_str());
        // A hand edit was saved since the read: the changes go onto it, and the next swap must
        // find this write's file.
        base = std::move(displaced);
        expected = Snapshot{};
        expected.kind = Snapshot::Kind::Object;
        expected.whole = bytes.size() <= kMaxBytes;
        expected.bytes = std::move(bytes);
        if (!expected.whole) {
            struct stat st {};

            ::stat(target.c_str(), &st);
            expected.dev = st.st_dev;
            expected.ino = st.st_ino;
            expected.size = st.st_size;
            expected.mtime = st.st_mtim;
        }
    }
    why = target + " kept changing during the write; it is tried again later";
    return std::nullopt;
}

void FilePreferences::Changes::applyTo(nlohmann::json& doc) const {
    for (const auto& [key, value] : values)
        doc[key] = value;
    for (const auto& [key, words] : counts) {
        auto it = doc.find(key);
        const bool absent = it == doc.end();
        if (absent)
            it = doc.emplace(key, nullptr).first;
        for (const auto& [word, deltas] : words) {
            for (const double delta : deltas)
                addToCount(*it, word, delta);
        }
        if (absent && it->is_null())
            doc.erase(it); // only decrements, of counts no longer there
    }
}

void FilePreferences::Changes::absorb(Changes&& later) {
    for (auto& [key, value] : later.values) {
        counts.erase(key);
        values[key] = std::move(value);
    }
    for (const auto& [key, words] : later.counts) {
        for (const auto& [word, deltas] : words) {
            if (const auto it = values.find(key); it != values.end()) {
                for (const double delta : deltas)
                    addToCount(it->second, word, delta);
            } else {
                auto& steps = counts[key][word];
                steps.insert(steps.end(), deltas.begin(), deltas.end());
            }
        }
    }
}

} // namespace tavrin::ime
