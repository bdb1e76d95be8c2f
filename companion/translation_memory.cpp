#include "companion/translation_memory.h"

namespace tavrin::companion {

std::string TranslationMemory::keyOf(const std::string& text, const std::string& tone,
                                     const std::string& lang) {
    // NUL cannot occur in the JSON strings these come from, so the key is unambiguous.
    std::string key = lang;
    key.push_back('\0');
    key += tone;
    key.push_back('\0');
    key += text;
    return key;
}

std::optional<std::string> TranslationMemory::find(const std::string& text, const std::string& tone,
                                                   const std::string& lang) {
    std::lock_guard lock(mutex_);
    const auto it = index_.find(keyOf(text, tone, lang));
    if (it == index_.end()) {
        return std::nullopt;
    }
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->translation;
}

void TranslationMemory::store(const std::string& text, const std::string& tone,
                              const std::string& lang, const std::string& translation) {
    if (capacity_ == 0) {
        return;
    }
    std::lock_guard lock(mutex_);
    std::string key = keyOf(text, tone, lang);
    if (const auto it = index_.find(key); it != index_.end()) {
        it->second->translation = translation;
        entries_.splice(entries_.begin(), entries_, it->second);
        return;
    }
    entries_.push_front({key, translation});
    index_.emplace(std::move(key), entries_.begin());
    while (entries_.size() > capacity_) {
        index_.erase(entries_.back().key);
        entries_.pop_back();
    }
}

void TranslationMemory::recordCommit(const std::string& text, const std::string& lang) {
    std::lock_guard lock(mutex_);
    for (const char* tone : {"biz", "formal", "casual"}) {
        const auto it = index_.find(keyOf(text, tone, lang));
        if (it != index_.end()) {
            entries_.splice(entries_.begin(), entries_, it->second);
        }
    }
}

size_t TranslationMemory::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

} // namespace tavrin::companion
