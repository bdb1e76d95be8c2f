#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::companion {

struct Phrase {
    std::string key;
    std::string text;

    bool operator==(const Phrase&) const = default;
};

struct Vocabulary {
    std::vector<std::string> terms;
    std::vector<Phrase> phrases;

    bool operator==(const Vocabulary&) const = default;
};

/// terms.txt: one term a line. Blank lines and lines starting with "#" are skipped, as are lines
/// that are not valid UTF-8; a term is trimmed and kept once.
std::vector<std::string> parseTerms(std::string_view text);

/// phrases.tsv: key TAB text a line. The key is the pinyin that calls the phrase up: its letters
/// are lowered and "'" separators dropped; a key with anything but a–z, or an empty text, is
/// skipped. The first line of a key wins, as the input method keeps the first.
std::vector<Phrase> parsePhrases(std::string_view text);

/// The "/ime/terms" answer.
nlohmann::json termsAnswer(const Vocabulary& vocabulary);

/// The user's terms.txt and phrases.tsv, read again whenever either file changes (by size,
/// modification time or inode), checked at each `current()`. Thread-safe.
class UserVocabulary {
public:
    UserVocabulary(std::string termsPath, std::string phrasesPath);

    Vocabulary current();

private:
    struct Stamp {
        bool exists = false;
        long long size = 0;
        long long mtimeNs = 0;
        unsigned long long inode = 0;
        bool operator==(const Stamp&) const = default;
    };

    static Stamp stampOf(const std::string& path);

    std::string termsPath_;
    std::string phrasesPath_;
    std::mutex mutex_;
    bool loaded_ = false;
    Stamp termsStamp_;
    Stamp phrasesStamp_;
    Vocabulary vocabulary_;
};

} // namespace tavrin::companion
