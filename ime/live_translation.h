#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/http_transport.h"
#include "bridge/stream_call.h"
#include "common/main_loop.h"
#include "common/scoped_handle.h"

namespace tavrin::ime {

/// The companion's translations of one composition, by language.
struct TranslationResult {
    std::map<std::string, std::string> texts; ///< language code → text
    std::string key;                          ///< the composition key the texts belong to
    bool done = false;                        ///< the companion said the texts are complete

    /// The text for `code`; empty when there is none.
    std::string text(const std::string& code) const;

    bool operator==(const TranslationResult&) const = default;
};

/// Spaces and tabs only, or nothing: no text to translate (a composition of line breaks is).
bool isBlank(std::string_view text);

/// What a stream translates, read from the composition when the stream starts.
struct TranslationSource {
    std::string key;       ///< the composition key
    std::string confirmed; ///< the converted text
    std::string pinyin;    ///< the tokens' letters joined with "'"
    std::string draft;     ///< the converted text followed by the engine's sentence
    std::string target;    ///< the user's target, "zh" included
    std::string tone;

    bool operator==(const TranslationSource&) const = default;
};

/// The side of the input controller a live translation talks to. Main thread only.
class TranslationHost {
public:
    virtual ~TranslationHost() = default;

    /// The composition as it is now.
    virtual TranslationSource translationSource() const = 0;

    /// The translation state changed: the panel must show it.
    virtual void translationChanged() = 0;

    /// A commit that was waiting can be done now: `text` in `lang`. The host ends the
    /// composition, which resets the translation.
    virtual void commitTranslated(const std::string& text, const std::string& lang) = 0;

    /// The companion suggests the next words.
    virtual void suggestNext(std::vector<std::string> words) = 0;
};

/// The live translation of one composition: the debounce timer, the one "/ime/stream" at a
/// time, the result it fills and a commit waiting for it. Main thread only.
///
/// A result is kept by composition key, so going back to an earlier text reuses its complete
/// translation. A complete result serves every target it holds a text for; a target it lacks is
/// asked for again, never waited on: a stream that has said "done" or ended sends nothing more.
class LiveTranslation {
public:
    static constexpr auto kDebounce = std::chrono::milliseconds(150);
    /// The most next-word suggestions taken from the companion.
    static constexpr std::size_t kNextMax = 9;

    LiveTranslation(MainLoop& loop, bridge::HttpTransport& transport, TranslationHost& host);
    ~LiveTranslation();
    LiveTranslation(const LiveTranslation&) = delete;
    LiveTranslation& operator=(const LiveTranslation&) = delete;

    /// The composition changed: any commit that was waiting is off, and a shown error goes.
    void compositionChanged();

    /// Starts a translation of the composition after the debounce, or at once with `now` (a
    /// change of register). Nothing when the text is blank or its translation is at hand (and
    /// then a waiting commit is done).
    void request(bool now);

    /// Return: commits the translation when it is at hand; otherwise waits for it, asking for it
    /// unless a live stream of this very text and language is on its way.
    void commit();

    /// Back to the initial state: the stream and the timer are cancelled, nothing arrives later.
    void reset();

    const TranslationResult& result() const { return result_; }

    /// The text for `code` when the result belongs to `key`; empty otherwise.
    std::string textFor(const std::string& key, const std::string& code) const;

    bool isCurrent(const std::string& key) const { return result_.key == key; }

    const std::string& status() const { return status_; }

    bool isError() const { return isError_; }

    bool pendingCommit() const { return pendingCommit_; }

    /// A stream has been started and not cancelled.
    bool streaming() const { return stream_ != nullptr; }

private:
    /// The language a stream for `target` asks for: the first foreign one for "zh".
    static std::string askedLanguage(const std::string& target);

    /// The complete result of `source.key` holds a text for its target.
    bool atHand(const TranslationSource& source) const;
    void startStream();
    void onEvent(std::uint64_t generation, const nlohmann::json& event);
    void onError(std::uint64_t generation, const std::string& message);
    void onEnd(std::uint64_t generation);
    // A complete result arrived while a commit waits for it.
    void completeOrGiveUp();
    bool isLive(std::uint64_t generation, const std::string& key) const;
    void fail(const std::string& message);

    MainLoop& loop_;
    bridge::HttpTransport& transport_;
    TranslationHost& host_;

    TranslationResult result_;
    std::string status_;
    bool isError_ = false;
    bool pendingCommit_ = false;

    std::unique_ptr<bridge::StreamCall> stream_;
    ScopedHandle timer_;
    std::string streamKey_;
    std::string streamLanguage_;  ///< what the stream asked for
    bool streamFinished_ = false; ///< "done" arrived, or the transfer ended
    bool restarted_ = false;      ///< the waiting commit already outlived one ended stream
    /// Bumped by every stream and reset: a report of an earlier one is dropped.
    std::uint64_t generation_ = 0;
    /// Callbacks hold it weakly: a report the stream cannot cancel (no bridge file) may come
    /// after this object is gone.
    std::shared_ptr<LiveTranslation*> self_;
};

} // namespace tavrin::ime
