#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tavrin::companion {

/// Complete translations by (Chinese text, tone, language), the least recently used dropped
/// beyond the capacity in entries or in bytes. A text asked for again is answered from here
/// without the model server. Thread-safe.
class TranslationMemory {
public:
    /// The default bound in bytes of keys and translations together.
    static constexpr std::size_t kDefaultMaxBytes = 16 * 1024 * 1024;

    explicit TranslationMemory(std::size_t capacity, std::size_t maxBytes = kDefaultMaxBytes)
        : capacity_(capacity), maxBytes_(maxBytes) {}

    std::optional<std::string> find(const std::string& text, const std::string& tone,
                                    const std::string& lang);
    void store(const std::string& text, const std::string& tone, const std::string& lang,
               const std::string& translation);
    /// The user committed the translation of `text` into `lang`: those entries (any tone) are
    /// the last to go.
    void recordCommit(const std::string& text, const std::string& lang);
    /// Forgets every translation.
    void clear();
    std::size_t size() const;
    /// Bytes of keys and translations held.
    std::size_t bytes() const;

private:
    struct Entry {
        std::string key;
        std::string translation;
    };

    static std::string keyOf(const std::string& text, const std::string& tone,
                             const std::string& lang);

    void dropOldestBeyondBounds();

    std::size_t capacity_;
    std::size_t maxBytes_;
    std::size_t bytes_ = 0;
    mutable std::mutex mutex_;
    std::list<Entry> entries_; // most recent first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

} // namespace tavrin::companion
