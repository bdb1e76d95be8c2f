#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "companion/companion_config.h"

namespace tavrin::companion {

/// What "/ime/stream" asks: the text being typed, its already confirmed start, the pinyin of its
/// unconfirmed tail, the language and the register.
struct TranslationJob {
    std::string draft;
    std::string confirmed;
    std::string pinyin;
    std::string tone = "biz";
    Language target;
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

/// A model's translation as the user should see it: without a reasoning block ("<think>…</think>",
/// dropped whole, or everything after an unclosed one), surrounding white space and one pair of
/// quotes the model put around it.
std::string cleanTranslation(std::string_view raw);

/// The "/ime/reply" answer made of a model's JSON: {"meaning", "lang", "replies": [{lang, "zh"}]}.
/// Nothing when the content (after a reasoning block and a code fence) is not such an object or
/// holds no usable reply.
std::optional<nlohmann::json> replyAnswerFromModel(std::string_view content,
                                                   const std::string& fallbackLang);

/// The short Chinese messages the panel shows in red.
namespace message {
inline constexpr const char* kNotConfigured = "Ostrel 未配置翻译服务：请运行 ostrel --init";
inline constexpr const char* kUnreachable = "连不上翻译服务，请确认它在运行";
inline constexpr const char* kTimedOut = "翻译服务没有响应（超时）";
inline constexpr const char* kUnreadable = "翻译服务的回答无法解析";
inline constexpr const char* kEmpty = "翻译服务没有给出译文";
inline constexpr const char* kBusy = "翻译服务正忙，请稍后再试";
inline constexpr const char* kReplyNeedsChat =
    "回复建议需要对话模型：把 ostrel.json 的 backend 设为 openai";
inline constexpr const char* kReplyMalformed = "模型没有给出可用的回复，请重试";
std::string serverError(long status);
} // namespace message

} // namespace tavrin::companion
