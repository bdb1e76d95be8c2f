/*
 * Maps words to dense ids through a linear-probing index: slots_ refers to entries of words_ and
 * hashes_, two parallel arrays indexed by id. intern makes room before it probes, because slotOf
 * ends only at a match or an empty slot. Slot counts are powers of two, so a mask can wrap the
 * probe.
 */
#include "engine/word_table.h"

namespace tavrin::engine {

void WordTable::reserve(std::size_t words) {
    words_.reserve(words);
    hashes_.reserve(words);
    std::size_t slots = 16;
    // For 20 words, 32 slots are still below 40, so this settles on 64.
    while (slots < words * 2) {
        slots *= 2;
    }
    if (slots > slots_.size()) {
        grow(slots);
    }
}

std::size_t WordTable::slotOf(std::string_view word, std::size_t h) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = h & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t entry = slots_[slot];
        if (entry == 0) {
            return slot;
        }
        if (hashes_[entry - 1] == static_cast<std::uint32_t>(h) && words_[entry - 1] == word) {
            return slot;
        }
    }
}

void WordTable::grow(std::size_t slots) {
    slots_.assign(slots, 0);
    // Words are already distinct, so rebuilding needs no text comparison, just the stored hashes.
    for (std::uint32_t id = 0; id < words_.size(); ++id) {
        const std::size_t mask = slots - 1;
        std::size_t slot = hashes_[id] & mask;
        while (slots_[slot] != 0) {
            slot = (slot + 1) & mask;
        }
        slots_[slot] = id + 1;
    }
}

std::uint32_t WordTable::intern(std::string_view word, bool& added) {
    // Keep the load factor at or below one half.
    if ((words_.size() + 1) * 2 > slots_.size()) {
        grow(slots_.empty() ? 16 : slots_.size() * 2);
    }
    const std::size_t h = hash(word);
    const std::size_t slot = slotOf(word, h);
    added = slots_[slot] == 0;
    if (!added) {
        return slots_[slot] - 1;
    }
    const auto id = static_cast<std::uint32_t>(words_.size());
    words_.push_back(word);
    hashes_.push_back(static_cast<std::uint32_t>(h));
    slots_[slot] = id + 1;
    return id;
}

std::uint32_t WordTable::find(std::string_view word) const {
    // With no slots, the mask in slotOf would wrap around and the probe would read outside the
    // array.
    if (slots_.empty()) {
        return kMissing;
    }
    const std::uint32_t entry = slots_[slotOf(word, hash(word))];
    return entry == 0 ? kMissing : entry - 1;
}

} // namespace tavrin::engine
