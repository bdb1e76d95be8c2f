#include "companion/user_vocabulary.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "common/file_text.h"
#include "common/utf8.h"

namespace tavrin::companion {

namespace {

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        out.push_back(line);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return out;
}

// UTF-8 is checked line by line, so a bad line costs only itself.
bool skipped(std::string_view line) {
    const std::string_view trimmed = trimWhitespace(line);
    return trimmed.empty() || trimmed.front() == '#' || !isValidUtf8(line);
}

// A vocabulary is the user's own list of words: far below this, and a FIFO is never waited on.
std::string readFile(const std::string& path) {
    return readFileText(path, {.maxBytes = 16 * 1024 * 1024}).value_or(std::string{});
}

} // namespace

std::vector<std::string> parseTerms(std::string_view text) {
    std::vector<std::string> terms;
    std::set<std::string> seen;
    for (const std::string_view line : lines(text)) {
        if (skipped(line)) {
            continue;
        }
        std::string term(trimWhitespace(line));
        if (seen.insert(term).second) {
            terms.push_back(std::move(term));
        }
    }
    return terms;
}

std::vector<Phrase> parsePhrases(std::string_view text) {
    std::vector<Phrase> phrases;
    std::set<std::string> seen;
    for (const std::string_view line : lines(text)) {
        const std::size_t tab = line.find('\t');
        if (skipped(line) || tab == std::string_view::npos) {
            continue;
        }
        std::string key;
        bool valid = true;
        for (const char c : trimWhitespace(line.substr(0, tab))) {
            if (c == '\'') {
                continue;
            }
            const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            valid = valid && lower >= 'a' && lower <= 'z';
            key.push_back(lower);
        }
        const std::string phraseText(trimWhitespace(line.substr(tab + 1)));
        if (!valid || key.empty() || phraseText.empty() || !seen.insert(key).second) {
            continue;
        }
        phrases.push_back({std::move(key), phraseText});
    }
    return phrases;
}

nlohmann::json termsAnswer(const Vocabulary& vocabulary) {
    nlohmann::json phrases = nlohmann::json::array();
    for (const Phrase& phrase : vocabulary.phrases) {
        phrases.push_back({{"key", phrase.key}, {"text", phrase.text}});
    }
    return {{"terms", vocabulary.terms}, {"phrases", std::move(phrases)}};
}

UserVocabulary::UserVocabulary(std::string termsPath, std::string phrasesPath)
    : termsPath_(std::move(termsPath)), phrasesPath_(std::move(phrasesPath)) {}

// A missing path, a directory or a FIFO gives the default stamp, whose `exists` is false, so
// current() does not open it.
UserVocabulary::Stamp UserVocabulary::stampOf(const std::string& path) {
    struct stat info {};

    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return {};
    }
    return {true, static_cast<long long>(info.st_size),
            static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec,
            static_cast<unsigned long long>(info.st_ino)};
}

Vocabulary UserVocabulary::current() {
    // Stamped before reading: a file changed in between is kept under its older stamp, so the next
    // call reads it again. A stamp taken after the read could pair old text with a new stamp.
    const Stamp terms = stampOf(termsPath_);
    const Stamp phrases = stampOf(phrasesPath_);
    std::lock_guard lock(mutex_);
    // A file that disappears changes its stamp too, which empties its list.
    if (!loaded_ || !(terms == termsStamp_)) {
        vocabulary_.terms =
            terms.exists ? parseTerms(readFile(termsPath_)) : std::vector<std::string>{};
        termsStamp_ = terms;
    }
    if (!loaded_ || !(phrases == phrasesStamp_)) {
        vocabulary_.phrases =
            phrases.exists ? parsePhrases(readFile(phrasesPath_)) : std::vector<Phrase>{};
        phrasesStamp_ = phrases;
    }
    loaded_ = true;
    return vocabulary_;
}

} // namespace tavrin::companion
