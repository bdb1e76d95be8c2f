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
#include "ime/preferences_file.h"

namespace tavrin::ime {

/// Preferences kept in one JSON object file, shared with any other process that uses the same
/// file (the Fcitx5 addon and tavrin-try, a hand edit).
///
/// The file is read once when constructed. Changes apply in memory at once and reach the file from
/// a writer thread of this object, `coalesce` after the first of them, so that a burst of picks
/// costs one write and no keystroke waits for the disk; writeSoon() starts that write at once,
/// flush() and the destructor wait for it. Each write holds an flock on `<path>.lock`, reads the
/// file again and applies only this object's changes since its last write: values it set replace
/// theirs key by key, and its count increments add to the counts on disk word by word, so two
/// processes' picks add up. The result goes to a temporary file beside the path, then takes its
/// place, so that a crash or a full disk leaves either the old file or the new one, never half of
/// one; what was merged in from the file becomes this object's values too. A path that is a
/// symbolic link stays one: the file it points to is the one written.
///
/// What takes no lock, a hand edit, is still kept: a file that does not parse is read again after
/// `settle` and judged broken only when it has not changed meanwhile (an editor that saves in
/// place truncates first), and the new file is swapped in atomically, so that a save that landed
/// during the write is found under the temporary's name and the changes are merged onto it.
///
/// Keys, words and strings are kept as the file can hold them: invalid UTF-8 becomes U+FFFD when it
/// comes in, so memory and the file always agree.
///
/// Only a missing file counts as empty. A file that is not a JSON object is moved to
/// `<path>.corrupt` (the earlier rescues to `.corrupt.1` … `.corrupt.4`), where the user's
/// settings can still be rescued, and counts as empty. A file that cannot be read (permissions, an
/// I/O error, a folder at the path) is never replaced: its values are missing for the process,
/// changes wait in memory until a write can read and merge it, and the log in the support folder
/// says why, as it does for every failed write. A file over kMaxBytes is read only for its
/// settings and the kMaxEntries highest entries of each object in it (the learned counts); the log
/// says what was left out, and the next write leaves the file that size. With an empty path
/// nothing is read or written. Preferences calls come from one thread (the main thread) at a time.
class FilePreferences final : public Preferences {
public:
    static constexpr std::chrono::milliseconds kCoalesce{500};
    static constexpr std::chrono::milliseconds kSettle{100};
    /// The file's limits, described beside the reader that applies them.
    static constexpr std::size_t kMaxBytes = kMaxFileBytes;
    static constexpr std::size_t kMaxEntries = kMaxFileEntries;

    explicit FilePreferences(std::string path, std::chrono::milliseconds coalesce = kCoalesce,
                             std::chrono::milliseconds settle = kSettle);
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
    /// Has the writer thread write what has changed now, and returns at once.
    void writeSoon() override;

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

    static constexpr std::chrono::milliseconds kLateSave{10};

    // The merged document, or nullopt and why not. `lateSave` names a file saved into after the
    // last write replaced it, which then goes under the changes instead of the file at the path.
    std::optional<nlohmann::json> writeMerged(const Changes& changes, std::string& why,
                                              const std::string* lateSave = nullptr);

    const std::string path_;
    const std::chrono::milliseconds coalesce_;
    const std::chrono::milliseconds settle_;

    mutable std::mutex mutex_;
    std::condition_variable_any wake_; // the writer: something to write
    std::condition_variable done_;     // flush(): a flush has been served
    nlohmann::json values_ = nlohmann::json::object();
    Changes pending_;
    bool dirty_ = false; // pending_ has changes that no write has tried yet
    bool soon_ = false;  // writeSoon(): no coalescing wait
    // What the log last said was wrong, empty when nothing: each problem is logged once. Set by
    // load(), then the writer thread's alone.
    std::string problem_;
    OrphanedFile orphan_;   // the writer thread's: what its last write swapped out
    bool lateSave_ = false; // orphan_ changed: the next write goes over what was saved into it
    std::uint64_t flushAsked_ = 0;
    std::uint64_t flushServed_ = 0;
    int writes_ = 0;
    // Started by the first change; last, so that it stops before the state it uses goes.
    std::jthread writer_;
};

} // namespace tavrin::ime
