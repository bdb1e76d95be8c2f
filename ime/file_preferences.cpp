#include "ime/file_preferences.h"

#include <unistd.h>

#include <thread>
#include <utility>

#include "common/support_folder.h"
#include "common/utf8.h"
#include "ime/log.h"
#include "ime/preferences_file.h"

namespace tavrin::ime {

namespace {

// The file can only hold UTF-8, so memory holds a value as it will read back: invalid UTF-8 in a
// string or a key as U+FFFD. Otherwise a count made after a write would go to the raw word while
// the file has the repaired one, and one of the two would be lost at the next write.
nlohmann::json asStored(nlohmann::json value) {
    if (value.is_string()) {
        value = repairUtf8(value.get_ref<const std::string&>());
    } else if (value.is_array()) {
        for (auto& item : value) {
            item = asStored(std::move(item));
        }
    } else if (value.is_object()) {
        bool keysValid = true;
        for (auto& [key, item] : value.items()) {
            keysValid = keysValid && isValidUtf8(key);
            item = asStored(std::move(item));
        }
        if (!keysValid) {
            nlohmann::json stored = nlohmann::json::object();
            for (auto& [key, item] : value.items()) {
                stored[repairUtf8(key)] = std::move(item);
            }
            return stored;
        }
    }
    return value;
}

enum class Rescue { Moved, Changed, Failed };

// A file read as broken is moved aside only while it is still the very file read; one that changed
// meanwhile is read again into `snap`. The caller holds the file's lock.
Rescue rescueBroken(const std::string& target, FileSnapshot& snap, std::chrono::milliseconds settle,
                    std::string& why) {
    if (!sameFile(readOnce(target, &snap), snap)) {
        snap = readSettled(target, settle);
        return Rescue::Changed;
    }
    if (!putAside(target, target, why)) {
        why = target + " is not a JSON object, and " + why;
        return Rescue::Failed;
    }
    dlog("preferences: " + target + " is not a JSON object; moved to " + target + ".corrupt");
    return Rescue::Moved;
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
    const std::string config = tavrin::configFolder();
    if (config.empty()) {
        return {};
    }
    return config + "/TavrinIME/defaults.json";
}

std::optional<nlohmann::json> FilePreferences::value(const std::string& key) const {
    const std::lock_guard lock(mutex_);
    // A key as it was stored; valid keys, the program's own, are looked up without a copy.
    const auto it = isValidUtf8(key) ? values_.find(key) : values_.find(repairUtf8(key));
    if (it == values_.end()) {
        return std::nullopt;
    }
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
    if (!values_.contains(key) && delta <= 0) {
        return;
    }
    if (!addToCount(values_[key], word, delta)) {
        return; // left alone in memory, so left alone on disk
    }
    if (const auto it = pending_.values.find(key); it != pending_.values.end()) {
        addToCount(it->second, word, delta);
    } else {
        pending_.counts[key][word].push_back(delta);
    }
    changed();
}

void FilePreferences::flush() {
    std::unique_lock lock(mutex_);
    if (!writer_.joinable()) {
        return; // nothing has changed
    }
    const std::uint64_t mine = ++flushAsked_;
    wake_.notify_all();
    done_.wait(lock, [&] { return flushServed_ >= mine; });
}

void FilePreferences::writeSoon() {
    const std::lock_guard lock(mutex_);
    if (!writer_.joinable() || (!dirty_ && pending_.empty())) {
        return;
    }
    soon_ = true;
    wake_.notify_all();
}

int FilePreferences::writes() const {
    const std::lock_guard lock(mutex_);
    return writes_;
}

void FilePreferences::load() {
    if (path_.empty()) {
        return;
    }
    const std::string target = resolveLinks(path_);
    if (const int removed = removeStaleTemporaries(target); removed > 0) {
        dlog("preferences: removed " + std::to_string(removed) +
             " temporary files of writes that never finished beside " + target);
    }
    // No lock needed to read: every writer renames a whole file into place.
    FileSnapshot snap = readSettled(target, settle_);
    if (snap.kind == FileSnapshot::Kind::Corrupt) {
        // Under the lock, so that no other process's write lands between the look and the move.
        const FileLock lock(path_ + ".lock");
        if (std::string why; rescueBroken(target, snap, settle_, why) == Rescue::Failed) {
            dlog("preferences: " + why);
        }
    }
    if (snap.kind == FileSnapshot::Kind::Unreadable) {
        problem_ = "cannot read " + target + " (" + snap.why +
                   "); it is left as it is, and changes are kept in memory until it can be read";
        dlog("preferences: " + problem_);
    }
    if (snap.kind != FileSnapshot::Kind::Object) {
        return;
    }
    if (!snap.why.empty()) {
        dlog("preferences: " + target + " is " + snap.why);
    }
    values_ = std::move(snap.doc);
}

void FilePreferences::changed() {
    if (path_.empty()) {
        return;
    }
    dirty_ = true;
    if (!writer_.joinable()) {
        writer_ = std::jthread([this](std::stop_token stop) { writeLoop(std::move(stop)); });
    }
    wake_.notify_all();
}

void FilePreferences::writeLoop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    const auto flushWaiting = [&] { return flushAsked_ > flushServed_; };
    const auto asked = [&] { return flushWaiting() || soon_; };
    while (wake_.wait(lock, stop, [&] { return dirty_ || asked(); })) {
        // Let a burst of changes gather; a flush, writeSoon(), or the object ending, cut the wait
        // short.
        if (!asked()) {
            wake_.wait_for(lock, stop, coalesce_, asked);
        }
        const std::uint64_t serving = flushAsked_;
        Changes batch = std::exchange(pending_, {});
        dirty_ = false;
        soon_ = false;
        nlohmann::json old;
        const bool late = std::exchange(lateSave_, false);
        if (!batch.empty() || late) {
            lock.unlock();
            std::string why;
            const OrphanedFile replaced = std::exchange(orphan_, {});
            const std::string lateSave = "/proc/self/fd/" + std::to_string(replaced.fd);
            std::optional<nlohmann::json> merged =
                writeMerged(batch, why, late && replaced.fd >= 0 ? &lateSave : nullptr);
            if (replaced.fd >= 0) {
                ::close(replaced.fd);
            }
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
    if (orphan_.fd >= 0) {
        ::close(orphan_.fd);
    }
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
        why = "cannot lock " + path_ + ".lock: " + fileLock.why();
        return std::nullopt;
    }
    // `base` is what the changes go onto; `expected` what the rename must find at the path. They
    // differ once a save that took no lock (a hand edit) has been found and merged.
    FileSnapshot base = readSettled(target, settle_);
    FileSnapshot expected = base;
    if (lateSave) {
        // A save into the file the last write replaced goes over what is at the path now, as if
        // it had landed just after that write.
        if (FileSnapshot late = readSettled(*lateSave, settle_);
            late.kind == FileSnapshot::Kind::Object) {
            base = std::move(late);
        }
    }
    for (int round = 0; round < 8; ++round) {
        if (base.kind == FileSnapshot::Kind::Unreadable) {
            why = "cannot read " + target + " (" + base.why + "), so it is not replaced";
            return std::nullopt;
        }
        if (base.kind == FileSnapshot::Kind::Corrupt) {
            switch (rescueBroken(target, base, settle_, why)) {
            case Rescue::Failed:
                return std::nullopt;
            case Rescue::Changed:
                expected = base;
                continue;
            case Rescue::Moved:
                base = expected = FileSnapshot{};
                break;
            }
        }

        nlohmann::json doc = base.kind == FileSnapshot::Kind::Object ? std::move(base.doc)
                                                                     : nlohmann::json::object();
        changes.applyTo(doc);
        // Invalid UTF-8 that reached a value is written as U+FFFD rather than failing the file.
        std::string bytes =
            doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        Replacement replaced = replaceFile(target, std::move(bytes), expected, settle_, why);
        switch (replaced.outcome) {
        case Replacement::Outcome::Written:
            if (replaced.rescued) {
                dlog("preferences: a broken save to " + target + " during a write; moved to " +
                     target + ".corrupt");
            }
            orphan_ = std::move(replaced.orphan);
            return doc;
        case Replacement::Outcome::Failed:
            return std::nullopt;
        case Replacement::Outcome::Changed:
            base = std::move(replaced.found);
            expected = std::move(replaced.expected);
            break;
        }
    }
    why = target + " kept changing during the write; it is tried again later";
    return std::nullopt;
}

void FilePreferences::Changes::applyTo(nlohmann::json& doc) const {
    for (const auto& [key, value] : values) {
        doc[key] = value;
    }
    for (const auto& [key, words] : counts) {
        auto it = doc.find(key);
        const bool absent = it == doc.end();
        if (absent) {
            it = doc.emplace(key, nullptr).first;
        }
        for (const auto& [word, deltas] : words) {
            for (const double delta : deltas) {
                addToCount(*it, word, delta);
            }
        }
        if (absent && it->is_null()) {
            doc.erase(it); // only decrements, of counts no longer there
        }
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
                for (const double delta : deltas) {
                    addToCount(it->second, word, delta);
                }
            } else {
                auto& steps = counts[key][word];
                steps.insert(steps.end(), deltas.begin(), deltas.end());
            }
        }
    }
}

} // namespace tavrin::ime
