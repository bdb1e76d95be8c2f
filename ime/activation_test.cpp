#include <gtest/gtest.h>

#include "ime/input_controller.h"
#include "ime/languages.h"
#include "ime/testing/controller_fixture.h"
#include "ime/testing/scoped_languages.h"

namespace tavrin::ime {
namespace {

using Json = nlohmann::json;

class ActivationTest : public testing::ControllerFixture {
protected:
    // The bridge file has to be there before activation: without it no request goes out, as the
    // last test shows.
    ActivationTest() {
        loadDictionary("ni\t你\t100\nhao\t好\t90\nni hao\t你好\t50\n");
        home_.writeBridgeFile(R"({"port": 4321, "token": "secret"})");
    }

    // Undoes what an accepted language answer wrote to the global LANG_NAME, from the copy taken
    // when the fixture was built, so that the next test starts from the same names.
    ~ActivationTest() override { LANG_NAME = names_; }

    // Activates and answers the requests it made, by path.
    void activate(const std::optional<Json>& langs, const std::optional<Json>& terms) {
        const std::size_t first = transport_.count();
        ctl_->activateServer(&client_);
        for (std::size_t i = first; i < transport_.count(); ++i) {
            const std::string& url = transport_.request(i).url;
            const auto& answer = url.ends_with("/ime/langs") ? langs : terms;
            if (answer) {
                transport_.send(i, answer->dump());
            }
            transport_.finish(i);
        }
        loop_.runPending();
    }

    std::size_t requestsTo(const std::string& path) const {
        std::size_t n = 0;
        for (std::size_t i = 0; i < transport_.count(); ++i) {
            n += transport_.request(i).url.ends_with(path);
        }
        return n;
    }

    testing::ScopedLanguages langs_{{"ru", "en", "zh"}};
    std::map<std::string, std::string> names_ = LANG_NAME;
};

TEST_F(ActivationTest, LanguagesAnswerReplacesTheTables) {
    activate(Json{{"langs",
                   {{{"code", "en"}, {"tag", "EN"}, {"name", "英语"}},
                    {{"code", "ru"}},
                    {{"code", "zh"}, {"tag", "中"}}}}},
             std::nullopt);
    EXPECT_EQ(LANGS, (std::vector<std::string>{"en", "ru", "zh"}));
    EXPECT_EQ(LANG_TAG["en"], "EN");
    // The "ru" entry carries neither tag nor name, so its code stands in for both.
    EXPECT_EQ(LANG_TAG["ru"], "ru");
    EXPECT_EQ(LANG_NAME["ru"], "ru");
    EXPECT_EQ(LANG_NAME["en"], "英语");
}

TEST_F(ActivationTest, AnAnswerReplacesTheTablesWhole) {
    activate(Json{{"langs", {{{"code", "en"}, {"tag", "EN"}}, {{"code", "zh"}}}}}, std::nullopt);
    EXPECT_EQ(LANGS, (std::vector<std::string>{"en", "zh"}));
    // Comparing the whole map shows that the old "ru" entry went away rather than being merged
    // with the new ones.
    EXPECT_EQ(LANG_TAG, (std::map<std::string, std::string>{{"en", "EN"}, {"zh", "zh"}}));
    // Uses count because operator[] would insert the missing key.
    EXPECT_EQ(LANG_NAME.count("ru"), 0u);
}

TEST_F(ActivationTest, AListWithoutAForeignLanguageIsIgnored) {
    // Nothing could be translated into: Return would wait for ever.
    activate(Json{{"langs", {{{"code", "zh"}}, {{"tag", "中"}}}}}, std::nullopt);
    // The entry with only a tag has no code to translate into, which leaves "zh" alone, so the
    // starting list stays.
    EXPECT_EQ(LANGS, (std::vector<std::string>{"ru", "en", "zh"}));
}

TEST_F(ActivationTest, MalformedOrShortLanguageListsAreIgnored) {
    // In turn: a single language, a tag that is a number, entries without a code, a string in
    // place of the list, and no list.
    const Json kAnswers[] = {
        Json{{"langs", {{{"code", "de"}}}}},
        Json{{"langs", {{{"code", "de"}}, {{"code", "en"}, {"tag", 5}}}}},
        Json{{"langs", {{{"tag", "A"}}, {{"name", "B"}}}}},
        Json{{"langs", "ru,en"}},
        Json{{"other", 1}},
    };
    for (const auto& answer : kAnswers) {
        SCOPED_TRACE(answer.dump());
        activate(answer, std::nullopt);
        EXPECT_EQ(LANGS, (std::vector<std::string>{"ru", "en", "zh"}));
    }
    activate(std::nullopt, std::nullopt);
    EXPECT_EQ(LANGS, (std::vector<std::string>{"ru", "en", "zh"}));
}

TEST_F(ActivationTest, TermsAreFetchedOnceAcrossQuickActivations) {
    ctl_->activateServer(&client_);
    ctl_->activateServer(&client_);
    // Nothing was answered in between: the pending terms request holds back a second one, while
    // the languages are asked for at both activations.
    EXPECT_EQ(requestsTo("/ime/terms"), 1u);
    EXPECT_EQ(requestsTo("/ime/langs"), 2u);
}

TEST_F(ActivationTest, PhrasesWithoutTermsAreInstalledAndTermsAskedAgain) {
    activate(std::nullopt, Json{{"phrases",
                                 {{{"key", "nihao"}, {"text", "您好，欢迎光临"}},
                                  {{"key", "nihao"}, {"text", "second"}},
                                  {{"text", "no key"}}}}});
    EXPECT_EQ(process_.phrases, (std::map<std::string, std::string>{{"nihao", "您好，欢迎光临"}}));
    EXPECT_FALSE(process_.termsLoaded);

    // The phrase leads the candidates of its pinyin, typed with or without separators.
    for (const char* c : {"n", "i", "'", "h", "a", "o"}) {
        ctl_->handle(KeyEvent{kKeyDown, 0, 0, c}, &client_);
    }
    ASSERT_TRUE(panels_.panel());
    EXPECT_EQ(panels_.panel()->cands.at(0), "您好，欢迎光临");

    activate(std::nullopt, Json{{"terms", {"欢迎光临"}}});
    EXPECT_EQ(requestsTo("/ime/terms"), 2u);
    EXPECT_TRUE(process_.termsLoaded);
    // Phrases missing from that answer are kept.
    EXPECT_EQ(process_.phrases.size(), 1u);
}

TEST_F(ActivationTest, WithoutTheCompanionTermsAreAskedAgainLater) {
    home_.removeBridgeFile();
    ctl_->activateServer(&client_);
    EXPECT_FALSE(process_.termsLoaded);
    EXPECT_EQ(transport_.count(), 0u);
    home_.writeBridgeFile(R"({"port": 4321, "token": "secret"})");
    activate(std::nullopt, std::nullopt); // sent, but no answer
    EXPECT_FALSE(process_.termsLoaded);
    // The first activation sent nothing, so this one request comes from the second: a try without
    // the bridge file does not block later ones.
    EXPECT_EQ(requestsTo("/ime/terms"), 1u);
}

} // namespace
} // namespace tavrin::ime
