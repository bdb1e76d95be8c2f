#include "engine/cli/pinyin_cli.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <streambuf>

#include <gtest/gtest.h>

#include "engine/lm/libime_sentence_model.h"
#include "engine/testing/engine_fixture.h"

namespace tavrin::engine {
namespace {

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

// Keeps answers and messages in separate strings, so a test can require that one of them stays
// empty.
CliRun run(const std::vector<std::string>& args, const std::string& input,
           const std::string& defaultDictionary = "") {
    std::istringstream in(input);
    std::ostringstream out, err;
    const int status = runPinyinCli(args, defaultDictionary, in, out, err);
    return {status, out.str(), err.str()};
}

// Each row is reading, word and frequency, parted by tabs. 你好 (50) and 你很 (10) both match "ni h",
// so their order shows which weight won.
constexpr std::string_view kSmall =
    "ni\t你\t100\nnian\t年\t80\nni hao\t你好\t50\nni hen\t你很\t10\n";

// Offsets are half-open: in "nih", "ni" runs from 0 to 2 and the unfinished "h" from 2 to 3. The
// empty line after it still gets "[]", which keeps output lines paired with input lines. The CR in
// "niq\r\n" must be gone before tokenizing. Keys come out in alphabetical order because
// nlohmann::json sorts them, whatever order the code lists them in.
TEST(PinyinCli, EachModeAnswersOneLinePerInputLine) {
    const std::string dict = testing::writeTempFile("small.dict", kSmall);

    const struct {
        std::vector<std::string> args;
        std::string input;
        std::string want;
    } kCases[] = {
        {{"--dict", dict, "tokens"},
         "nih\n\n",
         "[{\"end\":2,\"full\":true,\"start\":0,\"text\":\"ni\"},"
         "{\"end\":3,\"full\":false,\"start\":2,\"text\":\"h\"}]\n[]\n"},
        {{"--dict", dict, "candidates"},
         "nh\nniq\r\n",
         "[{\"k\":2,\"sentence\":false,\"word\":\"你好\"},{\"k\":2,\"sentence\":false,\"word\":"
         "\"你很\"},"
         "{\"k\":1,\"sentence\":false,\"word\":\"你\"},{\"k\":1,\"sentence\":false,\"word\":\"年\"}"
         "]\n"
         "[{\"k\":2,\"sentence\":true,\"word\":\"你q\"},{\"k\":1,\"sentence\":false,\"word\":"
         "\"你\"}]\n"},
        {{"--dict", dict, "candidates", "--limit", "1"},
         "nh\n",
         "[{\"k\":2,\"sentence\":false,\"word\":\"你好\"}]\n"},
        {{"--dict", dict, "sentence"}, "nihao\nnih\nq\n", "你好\n你好\nq\n"},
        {{"--dict", dict, "predict", "--limit", "3"}, "我\n", "[\"的\",\"了\",\"吗\"]\n"},
        // Without --dict and without the shipped dictionary: an unloaded engine.
        {{"candidates"}, "ni\n", "[]\n"},
        {{"sentence"}, "ni'hao\n", "nihao\n"},
        // A last line without LF is still answered; bytes that are not UTF-8 are replaced.
        {{"--dict", dict, "tokens"},
         "q\xFF",
         "[{\"end\":1,\"full\":false,\"start\":0,\"text\":\"q\"},"
         "{\"end\":2,\"full\":false,\"start\":1,\"text\":\"\xEF\xBF\xBD\"}]\n"},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        const CliRun r = run(c.args, c.input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.want);
        EXPECT_EQ(r.err, "");
    }
}

TEST(PinyinCli, TheSentenceModelIsASetting) {
    // 在运行时: the frequency sentence reads zai shi as 再 and 是; the model knows better.
    const std::string dict = testing::writeTempFile(
        "lm.dict", "shi\t是\t100\nshi\t时\t60\nzai\t再\t100\nzai\t在\t50\nyun xing\t运行\t50\n");
    EXPECT_EQ(run({"--dict", dict, "sentence"}, "zaiyunxingshi\n").out, "再运行是\n");
    EXPECT_EQ(run({"--dict", dict, "--sentence-model", "off", "sentence"}, "zaiyunxingshi\n").out,
              "再运行是\n");
    if (std::filesystem::exists(kLibimeModelPath)) {
        const CliRun on =
            run({"--dict", dict, "--sentence-model", "lm", "sentence"}, "zaiyunxingshi\n");
        EXPECT_EQ(on.out, "在运行时\n");
        EXPECT_EQ(on.err, "");
    }

    // Without the model's data: said once, and the answers as without the setting.
    setenv("TAVRIN_SENTENCE_MODEL", "/nonexistent/zh_CN.lm", 1);
    const CliRun missing =
        run({"--dict", dict, "--sentence-model", "lm", "sentence"}, "zaiyunxingshi\n");
    unsetenv("TAVRIN_SENTENCE_MODEL");
    EXPECT_EQ(missing.status, 0);
    EXPECT_EQ(missing.out, "再运行是\n");
    EXPECT_NE(missing.err.find("libime-data-language-model"), std::string::npos) << missing.err;

    const CliRun bad = run({"--dict", dict, "--sentence-model", "kenlm", "sentence"}, "");
    EXPECT_EQ(bad.status, 2);
}

// 你很 has the lower frequency, 10 against 50, so its coming first shows that the learned count of 1
// was applied. The "x" entry shows that a value that is not a number is passed over without
// failing the file.
TEST(PinyinCli, LearnedWeightsAndTermsComeFromFiles) {
    const std::string dict = testing::writeTempFile("small.dict", kSmall);
    const std::string learned =
        testing::writeTempFile("learned.json", R"({"你很": 1, "x": "bad"})");
    EXPECT_EQ(run({"--dict", dict, "--learned", learned, "sentence"}, "nih\n").out, "你很\n");

    // This dictionary holds just the single characters, so 绿色 as an entry, with "sentence" false,
    // has to come from the terms file. That file's CR and blank line must leave no trace.
    const std::string colours = testing::writeTempFile("c.dict", "lv\t绿\t10\nse\t色\t10\n");
    const std::string terms = testing::writeTempFile("terms.txt", "绿色\r\n\n");
    EXPECT_EQ(
        run({"--dict", colours, "--terms", terms, "candidates", "--limit", "1"}, "lvse\n").out,
        "[{\"k\":2,\"sentence\":false,\"word\":\"绿色\"}]\n");
}

TEST(PinyinCli, UsageErrorsAndUnreadableFilesExitWithTwo) {
    // Cut off before its closing bracket, so it fails as a syntax error.
    const std::string notJson = testing::writeTempFile("bad.json", "[1, 2");
    // The file opens, but its word is not UTF-8: 0xC4 needs a following byte from 0x80 to 0xBF,
    // and 0xE3 is outside that range. A dictionary named by --dict that does not load must fail
    // just as a missing one does.
    const std::string notUtf8 = testing::writeTempFile("bad.dict", "ni\t\xC4\xE3\t1\n");
    const std::vector<std::vector<std::string>> kBad = {
        {"--dict", "/nonexistent.dict", "sentence"},
        {"--dict", notUtf8, "sentence"},
        {"--dict", "", "sentence"},
        {},
        {"translate"},
        {"tokens", "sentence"},
        {"--dict"},
        {"candidates", "--limit", "many"},
        {"--learned", "/nonexistent.json", "sentence"},
        {"--learned", notJson, "sentence"},
        {"--terms", "/nonexistent.txt", "sentence"},
    };
    for (const auto& args : kBad) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const CliRun r = run(args, "ni\n");
        EXPECT_EQ(r.status, 2);
        // No answer may appear, although an input line is waiting: the options are checked before
        // the input is read. The wording of the message is left open.
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err, "");
    }
}

TEST(PinyinCli, HelpPrintsTheUsageAndSucceeds) {
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        const CliRun r = run({flag}, "ni\n");
        EXPECT_EQ(r.status, 0);
        // rfind with position 0 can match only at the very start, so this tests a prefix without
        // fixing the rest of the usage text.
        EXPECT_EQ(r.out.rfind("usage: tavrin-pinyin ", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

// Takes nothing: every write fails, as on a full disk.
class FullWriter : public std::streambuf {
protected:
    // No buffer is ever set, so the first character already lands here, and the eof result makes
    // the stream set its badbit.
    int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST(PinyinCli, AFailedWriteExitsWithOne) {
    const std::string dict = testing::writeTempFile("small.dict", kSmall);
    std::istringstream in("ni\nhao\n");
    FullWriter full;
    std::ostream out(&full);
    std::ostringstream err;
    EXPECT_EQ(runPinyinCli({"--dict", dict, "sentence"}, "", in, out, err), 1);
    // There are two input lines but one message, so the loop must stop at the first answer it
    // cannot write.
    EXPECT_EQ(err.str(), "tavrin-pinyin: cannot write the answers\n");
}

// The installed program, end to end, on the small dictionaries of engine/testdata.
std::string runProgram(const std::string& args, const std::string& input) {
    const std::string inputFile = testing::writeTempFile("input.txt", input);
    const std::string command =
        std::string(TAVRIN_BIN_DIR) + "/tavrin-pinyin " + args + " < " + inputFile + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "popen failed";
    }
    std::string out;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, got);
    }
    const int status = ::pclose(pipe);
    return status == 0 ? out : out + "[exit status " + std::to_string(status) + "]";
}

// An apostrophe takes up an offset but joins no token: "xi'an" gives "xi" from 0 to 2 and "an"
// from 3 to 5, while "x'ian" is forced apart into "x", "i" and "an". Without --limit a prediction
// has nine words. 中国 is asked again after 爱国 and must give the same answer, so a line leaves
// nothing behind that changes a later one.
TEST(PinyinProgram, GivesTheWorkedExamplesOnTheirDictionaries) {
    const std::string data = TAVRIN_TESTDATA_DIR;

    const struct {
        std::string args;
        std::string input;
        std::string want;
    } kCases[] = {
        {"--dict " + data + "/syllables.dict tokens", "xi'an\nx'ian\nfangan\n",
         R"([{"end":2,"full":true,"start":0,"text":"xi"},{"end":5,"full":true,"start":3,"text":"an"}])"
         "\n"
         R"([{"end":1,"full":false,"start":0,"text":"x"},{"end":3,"full":false,"start":2,"text":"i"},)"
         R"({"end":5,"full":true,"start":3,"text":"an"}])"
         "\n"
         R"([{"end":4,"full":true,"start":0,"text":"fang"},{"end":6,"full":true,"start":4,"text":"an"}])"
         "\n"},
        {"--dict " + data + "/small.dict candidates", "nh\n",
         R"([{"k":2,"sentence":false,"word":"你好"},{"k":2,"sentence":false,"word":"你很"},)"
         R"({"k":1,"sentence":false,"word":"你"},{"k":1,"sentence":false,"word":"年"}])"
         "\n"},
        {"--dict " + data + "/small.dict sentence", "nih\nnian\nniq\n", "你好\n年\n你q\n"},
        {"--dict " + data + "/small.dict --learned " + data + "/learned.json sentence", "nih\n",
         "你很\n"},
        {"--dict " + data + "/prediction.dict predict", "中国\n爱国\n中国\n",
         "[\"人\",\"人民\",\"的\",\"了\",\"吗\",\"是\",\"在\",\"和\",\"我们\"]\n"
         "[\"的\",\"了\",\"吗\",\"是\",\"在\",\"和\",\"我们\",\"可以\",\"请\"]\n"
         "[\"人\",\"人民\",\"的\",\"了\",\"吗\",\"是\",\"在\",\"和\",\"我们\"]\n"},
        {"--dict " + data + "/colours.dict --terms " + data + "/colour_terms.txt candidates",
         "lvse\nlushai\n",
         R"([{"k":2,"sentence":false,"word":"绿色"},{"k":1,"sentence":false,"word":"绿"}])"
         "\n"
         R"([{"k":2,"sentence":false,"word":"绿色"},{"k":1,"sentence":false,"word":"绿"}])"
         "\n"},
        {"--terms /nonexistent sentence", "ni\n",
         "tavrin-pinyin: cannot read terms from /nonexistent\n[exit status 512]"},
        {"--dict /nonexistent sentence", "ni\n",
         "tavrin-pinyin: cannot load the dictionary /nonexistent\n[exit status 512]"},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(runProgram(c.args, c.input), c.want);
    }
}

TEST(PinyinProgram, AnswersThatCannotBeWrittenExitWithOne) {
    const std::string inputFile = testing::writeTempFile("input.txt", "nihao\n");
    // /dev/full opens normally and refuses each write for lack of space, so the redirection
    // succeeds and the failure meets the program itself.
    const std::string command = std::string(TAVRIN_BIN_DIR) + "/tavrin-pinyin --dict " +
                                TAVRIN_TESTDATA_DIR + "/small.dict sentence < " + inputFile +
                                " > /dev/full 2> /dev/null";
    const int status = std::system(command.c_str());
    // system() also returns a wait status; WEXITSTATUS has a meaning only after a normal exit,
    // hence the ASSERT first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(PinyinProgram, FindsTheShippedDictionaryBesideItself) {
    // Without a loaded dictionary the letters would come back as "nihao", so 你好 shows that the
    // default one was found and read.
    EXPECT_EQ(runProgram("sentence", "nihao\n"), "你好\n");
}

} // namespace
} // namespace tavrin::engine
