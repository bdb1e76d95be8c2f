#include "ime/live_translation.h"

#include "common/map_lookup.h"
#include "common/utf8.h"
#include "ime/languages.h"

namespace tavrin::ime {

bool isBlank(std::string_view text) {
    return text.find_first_not_of(" \t") == std::string_view::npos;
}

namespace {

bool isTrue(const nlohmann::json& event, const char* name) {
    const auto it = event.find(name);
    return it != event.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

std::string TranslationResult::text(const std::string& code) const {
    return lookup(texts, code);
}

LiveTranslation::LiveTranslation(MainLoop& loop, bridge::HttpTransport& transport,
                                 TranslationHost& host)
    : loop_(loop), transport_(transport), host_(host),
      self_(std::make_shared<LiveTranslation*>(this)) {}

LiveTranslation::~LiveTranslation() = default;

std::string LiveTranslation::askedLanguage(const std::string& target) {
    return target == "zh" ? FIRST_FOREIGN() : target;
}

std::string LiveTranslation::textFor(const std::string& key, const std::string& code) const {
    return result_.key == key ? result_.text(code) : std::string();
}

bool LiveTranslation::atHand(const TranslationSource& source) const {
    return result_.key == source.key && result_.done &&
           !result_.text(askedLanguage(source.target)).empty();
}

void LiveTranslation::compositionChanged() {
    pendingCommit_ = false;
    restarted_ = false;
    status_.clear();
    isError_ = false;
}

void LiveTranslation::reset() {
    ++generation_;
    stream_.reset();
    timer_.reset();
    result_ = TranslationResult();
    status_.clear();
    isError_ = false;
    pendingCommit_ = false;
    streamKey_.clear();
    streamLanguage_.clear();
    streamFinished_ = false;
    restarted_ = false;
}

void LiveTranslation::request(bool now) {
    timer_.reset();
    const TranslationSource source = host_.translationSource();
    if (isBlank(source.draft)) {
        return;
    }
    if (atHand(source)) {
        // The result at hand may lack the language a waiting commit now wants (the target
        // changed while it waited): the same rule as for a result that has just arrived.
        if (pendingCommit_) {
            completeOrGiveUp();
        }
        return;
    }
    if (now) {
        startStream();
        return;
    }
    std::weak_ptr<LiveTranslation*> weak = self_;
    timer_ = loop_.after(kDebounce, [weak] {
        if (auto self = weak.lock()) {
            (*self)->startStream();
        }
    });
}

void LiveTranslation::commit() {
    const TranslationSource source = host_.translationSource();
    if (const std::string text = textFor(source.key, source.target);
        result_.done && !text.empty()) {
        pendingCommit_ = false;
        host_.commitTranslated(text, source.target);
        return;
    }
    const bool failed = isError_;
    pendingCommit_ = true;
    restarted_ = false;
    status_.clear();
    isError_ = false;
    host_.translationChanged();
    // Only a live stream of this very text, asked for this language, can still complete it.
    const bool onItsWay = stream_ && streamKey_ == source.key &&
                          streamLanguage_ == askedLanguage(source.target) && !streamFinished_ &&
                          !failed;
    if (!onItsWay) {
        startStream();
    }
}

void LiveTranslation::startStream() {
    timer_.reset();
    const TranslationSource source = host_.translationSource();
    const std::uint64_t generation = ++generation_;
    streamKey_ = source.key;
    streamLanguage_ = askedLanguage(source.target);
    streamFinished_ = false;
    stream_.reset();
    const nlohmann::json body = {
        {"confirmed", source.confirmed}, {"pinyin", source.pinyin}, {"draft", source.draft},
        {"target", streamLanguage_},     {"tone", source.tone},
    };
    std::weak_ptr<LiveTranslation*> weak = self_;
    stream_ = bridge::StreamCall::create(
        transport_, "/ime/stream", body,
        [weak, generation](const nlohmann::json& event) {
            if (auto self = weak.lock()) {
                (*self)->onEvent(generation, event);
            }
        },
        [weak, generation](const std::string& message) {
            if (auto self = weak.lock()) {
                (*self)->onError(generation, message);
            }
        });
    if (stream_) {
        stream_->setEndHandler([weak, generation] {
            if (auto self = weak.lock()) {
                (*self)->onEnd(generation);
            }
        });
    }
}

bool LiveTranslation::isLive(std::uint64_t generation, const std::string& key) const {
    // Reports of an older stream, or of an older composition, are dropped: the user has typed on.
    return generation == generation_ && key == host_.translationSource().key;
}

void LiveTranslation::fail(const std::string& message) {
    status_ = message;
    isError_ = true;
    pendingCommit_ = false;
    host_.translationChanged();
}

void LiveTranslation::onEvent(std::uint64_t generation, const nlohmann::json& event) {
    const std::string key = streamKey_;
    if (!event.is_object() || !isLive(generation, key)) {
        return;
    }
    if (const auto err = event.find("error"); err != event.end() && err->is_string()) {
        fail(err->get<std::string>());
        return;
    }
    if (result_.key != key) {
        result_ = TranslationResult{{}, key, false};
    }
    // The texts may end up in the document: controls a companion sends never do.
    for (const auto& code : LANGS) {
        if (const auto it = event.find(code); it != event.end() && it->is_string()) {
            if (std::string text = withoutControlCharacters(it->get_ref<const std::string&>());
                !text.empty()) {
                result_.texts[code] = std::move(text);
            }
        }
    }
    if (isTrue(event, "done") || isTrue(event, "translated")) {
        result_.done = true;
        streamFinished_ = true;
    }
    if (const auto next = event.find("next"); next != event.end() && next->is_array()) {
        std::vector<std::string> words;
        for (const auto& w : *next) {
            if (w.is_string()) {
                words.push_back(w.get<std::string>());
            }
        }
        // An array with anything but strings is not a list of suggestions. The panel shows what
        // a digit can pick, nine at most.
        if (!words.empty() && words.size() == next->size()) {
            if (words.size() > kNextMax) {
                words.resize(kNextMax);
            }
            host_.suggestNext(std::move(words));
        }
    }
    if (pendingCommit_ && result_.done) {
        completeOrGiveUp();
    } else {
        host_.translationChanged();
    }
}

void LiveTranslation::completeOrGiveUp() {
    const TranslationSource source = host_.translationSource();
    if (const std::string text = result_.text(source.target); !text.empty()) {
        pendingCommit_ = false;
        host_.commitTranslated(text, source.target);
        return;
    }
    if (streamLanguage_ != askedLanguage(source.target)) {
        // The target changed while this stream ran: ask for the one now wanted.
        startStream();
    } else {
        // Complete without the language it was asked for: waiting would be for ever. Return
        // asks again.
        pendingCommit_ = false;
    }
    host_.translationChanged();
}

void LiveTranslation::onError(std::uint64_t generation, const std::string& message) {
    if (isLive(generation, streamKey_)) {
        fail(message);
    }
}

void LiveTranslation::onEnd(std::uint64_t generation) {
    if (generation != generation_) {
        return;
    }
    streamFinished_ = true;
    if (!pendingCommit_ || !isLive(generation, streamKey_)) {
        return;
    }
    // Ended without a complete answer: nothing more comes from it. One more try, then the
    // commit stops waiting and Return asks again.
    if (restarted_) {
        pendingCommit_ = false;
        host_.translationChanged();
        return;
    }
    restarted_ = true;
    startStream();
}

} // namespace tavrin::ime
