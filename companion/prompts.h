#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "companion/companion_config.h"
#include "companion/upstream.h"

namespace tavrin::companion {

/// What "/ime/stream" asks: the text being typed, its already confirmed start, the pinyin of its
/// unconfirmed tail, the language and the register. The desktop asks the same for a text someone
/// selected, which may be a customer's message in any language.
struct TranslationJob {
    std::string draft;
    std::string confirmed;
    std::string pinyin;
    std::string tone = "biz";
    Language target;
    /// The code of the draft's language: empty (or "zh") for Chinese the user writes, "auto" when
    /// nobody knows.
    std::string source;

    bool fromChinese() const { return source.empty() || source == "zh"; }
};

struct ReplyJob {
    std::string message;
    /// The language the user writes to customers in, for a message whose language is unclear.
    Language target;
    std::string tone = "biz";
};

/// The chat messages (system, user) that ask a model for the translation of `job`.
nlohmann::json translationMessages(const TranslationJob& job);

/// The chat messages that ask a model for the meaning of a customer's message and three replies.
nlohmann::json replyMessages(const ReplyJob& job);

/// A model's translation as the user should see it: without a reasoning block ("<think>…</think>"
/// dropped whole; everything after an unclosed one; everything up to a closing tag that has no
/// opening one, which models whose chat template opened the block send), surrounding white space
/// and one pair of quotes the model put around it.
std::string cleanTranslation(std::string_view raw);

/// The part of a growing answer that may be shown now. While the answer may have begun inside a
/// reasoning block opened by the chat template (`mayBeginInReasoning`), nothing until that block's
/// closing tag came; never a trailing "<", "</th"… that may still become a tag.
std::string partialTranslation(std::string_view raw, bool mayBeginInReasoning);

/// The answer holds a closing reasoning tag without an opening one before it.
bool closesReasoningItNeverOpened(std::string_view raw);

/// The most replies an answer holds: the panel numbers them 1–9.
inline constexpr std::size_t kMaxReplies = 9;

/// The "/ime/reply" answer made of a model's JSON: {"meaning", "lang", "replies": [{lang, "zh"}]}.
/// Nothing when the content (after a reasoning block and a code fence) is not such an object or
/// holds no usable reply.
std::optional<nlohmann::json> replyAnswerFromModel(std::string_view content,
                                                   const std::string& fallbackLang);

/// The short Chinese messages the panel shows in red.
namespace message {
inline constexpr const char* kNotConfigured = "Ostrel 未配置翻译服务：请运行 ostrel --init";
inline constexpr const char* kTimedOut = "翻译服务没有响应（超时）";
inline constexpr const char* kUnreadable = "翻译服务的回答无法解析";
inline constexpr const char* kEmpty = "翻译服务没有给出译文";
inline constexpr const char* kBusy = "翻译服务正忙，请稍后再试";
inline constexpr const char* kReplyNeedsChat =
    "回复建议需要对话模型：把 ostrel.json 的 backend 设为 openai";
inline constexpr const char* kReplyMalformed = "模型没有给出可用的回复，请重试";

/// What the user reads about a failed request to the server at `url`: a short Chinese lead for
/// the kind of failure, then the server's own words when it gave any. Empty for success and abort.
std::string describe(const UpstreamResult& result, std::string_view url);
} // namespace message

} // namespace tavrin::companion
