// The settings dialog's core: the form from the configuration, the edited ostrel.json and its save.
#include "companion/config_editor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/file_text.h"

namespace tavrin::companion {
namespace {

namespace fs = std::filesystem;
using OrderedJson = nlohmann::ordered_json;

// A form that `editedConfigText` accepts: the defaults plus a backend, url and model. Tests start
// from it and change only what they are about, so a refusal comes from that change. Its hotkeys
// are the default ones, among them translate on Ctrl+Alt+E, which later cases collide with.
SettingsForm workingForm() {
    SettingsForm form = formFromConfig(CompanionConfig());
    form.backend = "openai";
    form.url = "http://127.0.0.1:11434/v1";
    form.model = "qwen2.5:7b";
    return form;
}

// Keys in document order. This works because `ordered_json` iterates in insertion order; plain
// `nlohmann::json` would sort them and hide a field that moved.
std::vector<std::string> keysOf(const OrderedJson& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.push_back(key);
    }
    return keys;
}

TEST(ConfigEditor, KeepsWhatTheFormDoesNotShowInItsPlace) {
    const std::string original = R"({
        "timeout_s": 9,
        "backend": "none",
        "x_later": {"nested": [1, "два"]},
        "hotkeys": {"ocr": "Ctrl+Alt+F8", "translate": "Ctrl+Alt+F7"},
        "temperature": 0.7
    })";
    std::string error;
    const auto text = editedConfigText(original, workingForm(), error);
    ASSERT_TRUE(text) << error;
    const OrderedJson doc = OrderedJson::parse(*text);
    EXPECT_EQ(keysOf(doc),
              (std::vector<std::string>{"timeout_s", "backend", "x_later", "hotkeys", "temperature",
                                        "url", "model", "api_key_env", "api_key_file", "langs",
                                        "tone", "watch_selection", "reading"}));
    EXPECT_EQ(doc["timeout_s"], 9);
    EXPECT_EQ(doc["x_later"], OrderedJson::parse(R"({"nested": [1, "два"]})"));
    EXPECT_EQ(doc["temperature"], 0.7);
    // A later version's action stays; the form's actions take the form's combinations.
    EXPECT_EQ(doc["hotkeys"]["ocr"], "Ctrl+Alt+F8");
    EXPECT_EQ(doc["hotkeys"]["translate"], "Ctrl+Alt+E");
    EXPECT_EQ(keysOf(doc["hotkeys"]).front(), "ocr");
}

TEST(ConfigEditor, WhatIsWrittenReadsBackAsTheForm) {
    SettingsForm form = workingForm();
    form.backend = "libretranslate";
    form.url = "https://lt.example/";
    form.model = "";
    form.apiKeyEnv = "LT_KEY";
    form.apiKeyFile = "~/.config/ostrel/lt.key";
    form.langs = {"de", "zh", "uk"};
    form.tone = "formal";
    form.hotkeys["reply"] = "Super+Shift+F3";
    form.hotkeys["settings"] = "Ctrl+Alt+F12";
    form.hotkeys["show"] = "";
    form.watchSelection = true;
    form.reading = false;

    std::string error;
    const auto text = editedConfigText("", form, error);
    ASSERT_TRUE(text) << error;
    EXPECT_EQ(text->substr(0, 5), "{\n  \"");
    EXPECT_EQ(text->back(), '\n');

    const auto parsed = parseConfig(*text);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->warnings.empty());
    EXPECT_EQ(parsed->problem, "");
    SettingsForm want = form;
    // The reader drops the trailing slash a pasted address often has.
    want.url = "https://lt.example";
    EXPECT_EQ(formFromConfig(parsed->config), want);
    // Saving again what was read changes nothing.
    EXPECT_EQ(editedConfigText(*text, formFromConfig(parsed->config), error),
              editedConfigText("", want, error));
}

TEST(ConfigEditor, RefusesAFormTheCompanionWouldNotTakeAndSaysWhichField) {
    struct Case {
        const char* name;
        std::function<void(SettingsForm&)> change;
        const char* inError;
    };

    // `inError` is a part of the message, enough to show which field is blamed. "no url" expects
    // 缺少, which the "url" text of `dialogError` lacks, so a missing address is told apart from a
    // malformed one. In "one key twice" the lower-case spelling still counts as translate's
    // Ctrl+Alt+E.
    const Case kCases[] = {
        {"backend", [](SettingsForm& f) { f.backend = "gpt"; }, "\"backend\""},
        {"url", [](SettingsForm& f) { f.url = "127.0.0.1:11434"; }, "\"url\""},
        {"no url", [](SettingsForm& f) { f.url = ""; }, "缺少 \"url\""},
        {"no model", [](SettingsForm& f) { f.model = ""; }, "缺少 \"model\""},
        {"one language", [](SettingsForm& f) { f.langs = {"ru"}; }, "\"langs\""},
        {"only Chinese",
         [](SettingsForm& f) {
             // Two entries are not enough: one has to be a language other than Chinese.
             f.langs = {"zh", "zh"};
         },
         "\"langs\""},
        {"bad code",
         [](SettingsForm& f) {
             f.langs = {"ru", "English"};
         },
         "\"langs\""},
        {"tone", [](SettingsForm& f) { f.tone = "polite"; }, "\"tone\""},
        {"no tone", [](SettingsForm& f) { f.tone = ""; }, "\"tone\""},
        {"key", [](SettingsForm& f) { f.hotkeys["reply"] = "Ctrl+Alt+Ё"; }, "快捷键 \"reply\""},
        {"no modifier", [](SettingsForm& f) { f.hotkeys["show"] = "Shift+O"; }, "\"show\""},
        {"action", [](SettingsForm& f) { f.hotkeys["ocr"] = "Ctrl+Alt+F8"; }, "\"ocr\""},
        {"one key twice", [](SettingsForm& f) { f.hotkeys["replace"] = "ctrl+alt+e"; },
         "快捷键 \"replace\""},
        // The form leaves translate out, but its default key goes to reply.
        {"a default's key",
         [](SettingsForm& f) {
             // With "{}" as the original, the written text has no translate entry either, so the
             // reader falls back to its default key. The form's hotkeys do not hold the action, so
             // `isFormField` counts the warning only through `isHotkeyAction`.
             f.hotkeys.erase("translate");
             f.hotkeys["reply"] = "Ctrl+Alt+E";
         },
         "快捷键 \"translate\""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh form for each case, so changes do not add up.
        SettingsForm form = workingForm();
        c.change(form);
        std::string error;
        EXPECT_FALSE(editedConfigText("{}", form, error));
        EXPECT_NE(error.find(c.inError), std::string::npos) << error;
    }
    // Warnings about fields the form does not set are the file's own business.
    std::string error;
    // Neither field is in `kFields`, so the loop over `ignored` passes them by and the text is
    // still returned.
    EXPECT_TRUE(editedConfigText(R"({"colour": "red", "timeout_s": 0})", workingForm(), error))
        << error;
}

TEST(ConfigEditor, AMissingOrBrokenFileStartsFromAnEmptyObject) {
    for (const char* original : {"", "   ", "{\"backend\": ", "[1, 2]", "\"text\"", "\xff{}"}) {
        SCOPED_TRACE(original);
        std::string error;
        const auto text = editedConfigText(original, workingForm(), error);
        ASSERT_TRUE(text) << error;
        EXPECT_EQ(
            keysOf(OrderedJson::parse(*text)),
            (std::vector<std::string>{"backend", "url", "model", "api_key_env", "api_key_file",
                                      "langs", "tone", "watch_selection", "reading", "hotkeys"}));
    }
}

TEST(ConfigEditor, SavesPrivatelyOverTheOldFile) {
    // The process id keeps test runs at the same time out of each other's folder.
    const fs::path folder =
        fs::temp_directory_path() / ("config-editor-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    // The "ostrel" folder does not exist yet, so the first save has to make it.
    const std::string path = folder / "ostrel" / "ostrel.json";
    std::string error;
    ASSERT_TRUE(saveConfigText(path, "{}\n", error)) << error;
    ::chmod(path.c_str(), 0644);
    // The old file is now 0644; this save must bring back 0600 instead of taking over the mode it
    // finds.
    ASSERT_TRUE(saveConfigText(path, "{\"tone\": \"casual\"}\n", error)) << error;
    EXPECT_EQ(readFileText(path), "{\"tone\": \"casual\"}\n");

    struct stat info {};

    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A folder that cannot be made: the dialog gets words to show.
    EXPECT_FALSE(saveConfigText(path + "/under-a-file.json", "{}\n", error));
    // The path goes through a regular file, so its folder cannot be made whatever rights the test
    // runs with. `rfind` with position 0 matches only at the start of the message.
    EXPECT_EQ(error.rfind("无法保存 ostrel.json：", 0), 0u) << error;
    fs::remove_all(folder);
}

} // namespace
} // namespace tavrin::companion
