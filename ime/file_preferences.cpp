#include "ime/file_preferences.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "common/support_folder.h"
#include "common/utf8.h"

namespace tavrin::ime {

namespace {

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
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

// A file that is not a JSON object goes aside, where the user can still rescue it, and counts as
// empty. A missing file is empty too.
nlohmann::json readObject(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nlohmann::json::object();
    std::ostringstream text;
    text << in.rdbuf();
    auto parsed = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object())
        return parsed;
    std::rename(path.c_str(), (path + ".corrupt").c_str());
    return nlohmann::json::object();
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

bool writeAtomically(const std::string& path, const nlohmann::json& doc) {
    // Invalid UTF-8 that reached a value is written as U+FFFD rather than failing the whole file.
    const std::string bytes =
        doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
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
    }

    ~FileLock() {
        if (fd_ >= 0)
            ::close(fd_); // releases the lock
    }

    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool locked() const { return fd_ >= 0; }

private:
    int fd_;
};

} // namespace

FilePreferences::FilePreferences(std::string path, std::chrono::milliseconds coalesce)
    : path_(std::move(path)), coalesce_(coalesce) {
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

int FilePreferences::writes() const {
    const std::lock_guard lock(mutex_);
    return writes_;
}

void FilePreferences::load() {
    if (path_.empty())
        return;
    // No lock needed: every writer renames a whole file into place.
    values_ = readObject(path_);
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
    while (wake_.wait(lock, stop, [&] { return dirty_ || flushWaiting(); })) {
        // Let a burst of changes gather; a flush, or the object ending, cuts the wait short.
        if (!flushWaiting())
            wake_.wait_for(lock, stop, coalesce_, flushWaiting);
        const std::uint64_t serving = flushAsked_;
        Changes batch = std::exchange(pending_, {});
        dirty_ = false;
        nlohmann::json old;
        if (!batch.empty()) {
            lock.unlock();
            std::optional<nlohmann::json> merged = writeMerged(batch);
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
        lock.lock();
    }
}

std::optional<nlohmann::json> FilePreferences::writeMerged(const Changes& changes) {
    if (!makeFolders(parentOf(path_)))
        return std::nullopt;
    const FileLock fileLock(path_ + ".lock");
    if (!fileLock.locked())
        return std::nullopt;
    nlohmann::json doc = readObject(path_);
    changes.applyTo(doc);
    if (!writeAtomically(path_, doc))
        return std::nullopt;
    return doc;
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
