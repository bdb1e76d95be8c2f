#include "companion/ostrel_check.h"

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace tavrin::companion {

namespace {

constexpr const char* kDraft = "你好，我们明天发货。";
constexpr const char* kCustomerMessage = "Здравствуйте, когда вы отправите мой заказ?";

// Never asks the backend to stop, so a trial lasts until the backend itself returns.
class ForeverWatch : public Watch {
public:
    bool keepGoing() override { return true; }
};

/// One try: what it was, how long it took, and the text or the error.
struct Trial {
    std::string name;
    // Wall time of this trial alone, taken inside its thread; the trials overlap, so the sum can
    // exceed the length of the whole check.
    long long ms = 0;
    std::string text;
    std::string error;
};

std::string stringAt(const nlohmann::json& object, const std::string& key) {
    // A value that is no object, a missing key and a value that is no string all give an empty
    // string, so callers can read a model's answer without checking its shape first.
    if (!object.is_object()) {
        return {};
    }
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

/// The meaning and the first reply in the customer's language.
std::string replyText(const nlohmann::json& answer) {
    std::string text = "意思 meaning: " + stringAt(answer, "meaning");
    const auto replies = answer.find("replies");
    // Each reply is an object keyed by language code: with "lang" as "ru" and "replies" as [{"ru":
    // "R"}], the text ends in "R". Without replies only the meaning is shown.
    if (replies != answer.end() && replies->is_array() && !replies->empty()) {
        text += " | 回复 reply: " + stringAt((*replies)[0], stringAt(answer, "lang"));
    }
    return text;
}

void tryTranslation(Backend& backend, const Language& lang, Trial& trial) {
    TranslationJob job;
    job.draft = kDraft;
    job.target = lang;
    ForeverWatch watch;
    // Partial text is dropped here; only the final outcome is reported.
    const TranslationOutcome outcome = backend.translate(
        job, [](const std::string&) {}, watch);
    trial.text = outcome.text;
    trial.error = outcome.error;
}

void tryReply(Backend& backend, const Language& lang, Trial& trial) {
    ReplyJob job;
    job.message = kCustomerMessage;
    job.target = lang;
    ForeverWatch watch;
    const nlohmann::json answer = backend.reply(job, watch);
    // A failed reply is reported inside the JSON, under "error"; a missing or empty one counts as
    // success.
    trial.error = stringAt(answer, "error");
    if (trial.error.empty()) {
        trial.text = replyText(answer);
    }
}

/// Runs every try at once, each on its own thread, as the input method's requests would.
std::vector<Trial> tryEverything(const CompanionConfig& config, Backend& backend) {
    std::vector<Trial> trials;
    std::vector<std::function<void(Trial&)>> works;
    for (const Language& lang : config.langs) {
        if (lang.code != "zh") {
            trials.emplace_back().name = lang.code;
            works.push_back([&backend, lang](Trial& t) { tryTranslation(backend, lang, t); });
        }
    }
    // LibreTranslate translates but does not chat: it has no replies to try.
    if (config.backend == BackendKind::OpenAi) {
        trials.emplace_back().name = "reply";
        works.push_back(
            [&backend, &config](Trial& t) { tryReply(backend, config.langs.front(), t); });
    }
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < trials.size(); ++i) {
        threads.emplace_back([&trial = trials[i], &work = works[i]] {
            const auto started = std::chrono::steady_clock::now();
            work(trial);
            trial.ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return trials;
}

} // namespace

int runCheck(const std::string& path, const LoadedConfig& loaded, const std::string& apiKey,
             const std::string& keyProblem, Backend& backend, std::ostream& out) {
    const CompanionConfig& config = loaded.config;
    out << "配置 config: " << path << (loaded.found ? "" : " (missing)") << "\n";
    for (const std::string& warning : loaded.warnings) {
        out << "注意 warning: " << warning << "\n";
    }
    out << "后端 backend: " << backendName(config.backend) << "\n";
    if (!config.url.empty()) {
        out << "地址 url: " << redactedUrl(config.url) << "\n";
    }
    if (config.backend == BackendKind::OpenAi) {
        out << "模型 model: " << (config.model.empty() ? "(none)" : config.model) << "\n";
    }
    // The key itself is never printed, only whether there is one.
    out << "密钥 api key: " << (apiKey.empty() ? "none" : "set")
        << (keyProblem.empty() ? "" : " (" + keyProblem + ")") << "\n";
    if (!loaded.problem.empty()) {
        out << "问题 problem: " << loaded.problem << "\n";
        return 1;
    }
    if (config.backend == BackendKind::None) {
        out << "问题 problem: no translation server configured: run ostrel --init, then edit the "
               "file\n";
        return 1;
    }
    int failures = 0;
    // Lines come in the order the trials were added, not in the order they finished.
    for (const Trial& trial : tryEverything(config, backend)) {
        const bool ok = trial.error.empty();
        failures += ok ? 0 : 1;
        out << (ok ? "ok   " : "FAIL ") << trial.name << " (" << trial.ms
            << " ms): " << (ok ? trial.text : trial.error) << "\n";
    }
    return failures == 0 ? 0 : 1;
}

} // namespace tavrin::companion
