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
    // Splicing relinks the node without copying it, so the iterator held in the index stays valid.
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->translation;
}

void TranslationMemory::store(const std::string& text, const std::string& tone,
                              const std::string& lang, const std::string& translation) {
    std::string key = keyOf(text, tone, lang);
    // An entry too large to fit alone is refused; letting it in would push out all the others and
    // then itself.
    if (capacity_ == 0 || key.size() + translation.size() > maxBytes_) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (const auto it = index_.find(key); it != index_.end()) {
        // The key is already counted, so only the translation changes: 100 bytes held, with 30
        // replaced by 50, make 120.
        bytes_ = bytes_ - it->second->translation.size() + translation.size();
        it->second->translation = translation;
        entries_.splice(entries_.begin(), entries_, it->second);
    } else {
        bytes_ += key.size() + translation.size();
        entries_.push_front({key, translation});
        // The key is moved only now, after the list has taken its copy and the size has been
        // counted.
        index_.emplace(std::move(key), entries_.begin());
    }
    dropOldestBeyondBounds();
}

void TranslationMemory::dropOldestBeyondBounds() {
    while (entries_.size() > capacity_ || bytes_ > maxBytes_) {
        bytes_ -= entries_.back().key.size() + entries_.back().translation.size();
        // Goes before pop_back(), as the key it reads lives in that entry.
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

void TranslationMemory::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    index_.clear();
    bytes_ = 0;
}

std::size_t TranslationMemory::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::size_t TranslationMemory::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

} // namespace tavrin::companion
