#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ime/preferences.h"

namespace tavrin::ime {

/// Preferences kept in one JSON object file, shared with any other process that uses the same
/// file (the Fcitx5 addon and tavrin-try, a hand edit).
///
/// The file is read once when constructed. Changes apply in memory at once and reach the file from
/// a writer thread of this object, `coalesce` after the first of them, so that a burst of picks
/// costs one write and no keystroke waits for the disk; flush() and the destructor write what is
/// left. Each write holds an flock on `<path>.lock`, reads the file again and applies only this
/// object's changes since its last write: values it set replace theirs key by key, and its count
/// increments add to the counts on disk word by word, so two processes' picks add up. The result
/// goes to a temporary file beside the path, then is renamed over it, so that a crash or a full
/// disk leaves either the old file or the new one, never half of one; what was merged in from the
/// file becomes this object's values too.
///
/// Keys, words and strings are kept as the file can hold them: invalid UTF-8 becomes U+FFFD when it
/// comes in, so memory and the file always agree.
///
/// A file that is not a JSON object is renamed to `<path>.corrupt`, where the user's settings can
/// still be rescued, and counts as empty. With an empty path nothing is read or written.
/// Preferences calls come from one thread (the main thread) at a time.
class FilePreferences final : public Preferences {
public:
    static constexpr std::chrono::milliseconds kCoalesce{500};

    explicit FilePreferences(std::string path, std::chrono::milliseconds coalesce = kCoalesce);
    /// Flushes.
    ~FilePreferences() override;

    FilePreferences(const FilePreferences&) = delete;
    FilePreferences& operator=(const FilePreferences&) = delete;

    /// "defaults.json" in "TavrinIME" under `$XDG_CONFIG_HOME`, or under `~/.config` when that is
    /// unset, empty or not absolute; empty when no home folder can be found.
    static std::string defaultPath();

    std::optional<nlohmann::json> value(const std::string& key) const override;
    void setValue(const std::string& key, nlohmann::json value) override;
    /// Touches one entry in memory; the write merges the increment into the file.
    void addCount(const std::string& key, const std::string& word, double delta) override;
    /// Writes what has changed now, without waiting out the coalescing delay, and returns when it
    /// is written or the write has failed.
    void flush() override;

    const std::string& path() const { return path_; }

    /// How many times this object has replaced the file.
    int writes() const;

private:
    // What this object has changed since its last write.
    struct Changes {
        std::map<std::string, nlohmann::json> values; // key → its new value
        // key → word → its steps in order: a decrement to 0 removes an entry and creates none,
        // so only the steps replayed on the file's count end as they did in memory.
        std::map<std::string, std::map<std::string, std::vector<double>>> counts;

        bool empty() const { return values.empty() && counts.empty(); }

        void applyTo(nlohmann::json& doc) const;
        // Folds in `later`, made after these.
        void absorb(Changes&& later);
    };

    void load();
    void changed(); // caller holds mutex_
    void writeLoop(std::stop_token stop);
    std::optional<nlohmann::json> writeMerged(const Changes& changes);

    const std::string path_;
    const std::chrono::milliseconds coalesce_;

    mutable std::mutex mutex_;
    std::condition_variable_any wake_; // the writer: something to write
    std::condition_variable done_;     // flush(): a flush has been served
    nlohmann::json values_ = nlohmann::json::object();
    Changes pending_;
    bool dirty_ = false; // pending_ has changes that no write has tried yet
    std::uint64_t flushAsked_ = 0;
    std::uint64_t flushServed_ = 0;
    int writes_ = 0;
    // Started by the first change; last, so that it stops before the state it uses goes.
    std::jthread writer_;
};

} // namespace tavrin::ime
