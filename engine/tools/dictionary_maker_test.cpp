#include "engine/tools/dictionary_maker.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <streambuf>

#include <gtest/gtest.h>

#include "engine/pinyin_engine.h"
#include "engine/testing/engine_fixture.h"

namespace tavrin::engine {
namespace {

// A word list as Debian ships them: a YAML header, then the body.
constexpr std::string_view kHeader = "# Rime dictionary\n---\nname: pinyin_simp\n...\n\n";

// Binary mode keeps line endings as they are in the file. A file that cannot be opened reads as an
// empty string.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(MakeDictionary, SortsByWeightAndLeavesOutWhatTheEngineCannotUse) {
    const std::string list = std::string(kHeader) +
                             "你\tni\t100\n"
                             "# a comment\n"
                             "好\thao\t300\r\n"
                             "你好\tni hao\t300\n" // equal weights keep the list's order
                             "嗯\tn\t50\n"
                             "哼\thm\t50\n"
                             "二\ter2\t50\n"
                             "啊\ta\n"
                             "吧\tba\tmany\n"
                             "吗\tma\t-1\n"
                             "\tma\t1\n";
    std::istringstream in(list);
    std::ostringstream out, err;
    const auto counts = makeDictionary(in, out, err);
    ASSERT_TRUE(counts) << err.str();
    // Both entries of weight 300 come before 100, hao first because it stands first in the list.
    // The syllables move ahead of the word, and the carriage return after hao's weight is gone.
    EXPECT_EQ(out.str(), "hao\t好\t300\nni hao\t你好\t300\nni\t你\t100\n");
    // The five inexpressible entries are er2, the missing weight, "many", -1 and the empty word;
    // the two interjections are n and hm. The comment line is in no count.
    EXPECT_EQ(*counts, (WordListCounts{3, 5, 2}));
    EXPECT_EQ(err.str(), "");
}

TEST(MakeDictionary, SpellsLueAndNueWithV) {
    // The engine's readings of user terms spell ü as v, so the file must too.
    std::istringstream in(std::string(kHeader) + "略\tlue\t50\n谋略\tmou lue\t40\n虐\tnue\t30\n" +
                          "路\tlu\t20\n绿\tlv\t10\n");
    std::ostringstream out, err;
    ASSERT_TRUE(makeDictionary(in, out, err));
    // Only the syllables lue and nue change, wherever they stand in a word: lu keeps its u, and lv
    // is already spelt as wanted.
    EXPECT_EQ(out.str(), "lve\t略\t50\nmou lve\t谋略\t40\nnve\t虐\t30\nlu\t路\t20\nlv\t绿\t10\n");
}

TEST(MakeDictionary, SkipsAndCountsLinesThatAreNotUtf8) {
    // One such line would make the engine refuse the whole dictionary.
    const std::string list = std::string(kHeader) + "你\tni\t100\n" +
                             "\xC4\xE3\tni\t90\n" // GBK, not UTF-8
                             "好\thao\t80\n" +
                             "\xE5\xA5\tni hao\t70\n"; // cut short
    std::istringstream in(list);
    std::ostringstream out, err;
    const auto counts = makeDictionary(in, out, err);
    ASSERT_TRUE(counts);
    EXPECT_EQ(out.str(), "ni\t你\t100\nhao\t好\t80\n");
    // A bad line counts as not UTF-8 alone, even though its syllables and weight are well formed.
    EXPECT_EQ(*counts, (WordListCounts{2, 0, 0, 2}));
    EXPECT_EQ(err.str(), "tavrin-make-dictionary: skipped 2 lines that are not UTF-8, the first "
                         "at line 7\n");
}

// Hands out `text`, then fails the way a file stream does on a read error.
class FailingReader : public std::streambuf {
public:
    // The read area points into the member, so text_ must stay unchanged while a stream reads from
    // this buffer.
    explicit FailingReader(std::string text) : text_(std::move(text)) {
        setg(text_.data(), text_.data(), text_.data() + text_.size());
    }

protected:
    // Called once the text is used up. The stream catches the exception and sets badbit, whereas
    // returning eof would look like an ordinary end of the list.
    int_type underflow() override { throw std::ios_base::failure("read error"); }

private:
    std::string text_;
};

// Takes `room` bytes, then refuses more.
class FullWriter : public std::streambuf {
public:
    explicit FullWriter(std::size_t room) : room_(room) {}

protected:
    int_type overflow(int_type c) override {
        if (room_ == 0) {
            return traits_type::eof();
        }
        --room_;
        return traits_type::not_eof(c);
    }

private:
    std::size_t room_;
};

TEST(MakeDictionary, FailsOnReadAndWriteErrors) {
    const std::string list = std::string(kHeader) + "你\tni\t100\n好\thao\t80\n";
    {
        // Both entries are complete and valid before the failure, so success here would pass off a
        // possibly shortened list as whole.
        FailingReader reader(list);
        std::istream in(&reader);
        std::ostringstream out, err;
        EXPECT_FALSE(makeDictionary(in, out, err));
        EXPECT_EQ(err.str(), "tavrin-make-dictionary: cannot read the word list to its end\n");
    }
    {
        std::istringstream in(list);
        // The first output line, ni, 你 and 100 with two TABs and a newline, is 11 bytes in UTF-8,
        // so the writer refuses in the middle of it.
        FullWriter writer(8);
        std::ostream out(&writer);
        std::ostringstream err;
        EXPECT_FALSE(makeDictionary(in, out, err));
        EXPECT_EQ(err.str(), "tavrin-make-dictionary: cannot write the dictionary\n");
    }
}

TEST(MakeDictionary, ProgramWritesTheOutputAndSaysWhatItKept) {
    const std::string list =
        testing::writeTempFile("list.yaml", std::string(kHeader) + "你\tni\t100\n嗯\tn\t1\n");
    // The old content must be replaced, not added to.
    const std::string output = testing::writeTempFile("pinyin.dict", "old");
    std::ostringstream out, err;
    EXPECT_EQ(runMakeDictionary({list, output}, out, err), 0) << err.str();
    EXPECT_EQ(readAll(output), "ni\t你\t100\n");
    EXPECT_FALSE(std::filesystem::exists(output + ".partial"));
    // The summary names the output without its folder, and the number left out is the sum of the
    // three in brackets.
    EXPECT_EQ(out.str(), "pinyin.dict: kept 1 entries, left out 1 (0 inexpressible, 1 with "
                         "m/n/ng/hm, 0 not UTF-8)\n");
}

TEST(MakeDictionary, ProgramOutputLoadsDespiteBadLines) {
    const std::string list =
        testing::writeTempFile("list.yaml", std::string(kHeader) + "你\tni\t100\n\xFF\tni\t1\n");
    const std::string output = testing::writeTempFile("pinyin.dict", "");
    std::ostringstream out, err;
    // Skipped lines do not make the run fail; the byte 0xFF never occurs in UTF-8.
    ASSERT_EQ(runMakeDictionary({list, output}, out, err), 0) << err.str();
    PinyinEngine engine;
    engine.load(output);
    EXPECT_TRUE(engine.loaded());
}

TEST(MakeDictionary, ProgramFailsWhenTheOutputCannotBeWritten) {
    // A device is written in place: nothing may be renamed over it.
    const std::string list =
        testing::writeTempFile("list.yaml", std::string(kHeader) + "你\tni\t100\n好\thao\t80\n");
    std::ostringstream out, err;
    // On Linux /dev/full opens normally but refuses writes for lack of space. Output this short
    // may wait in a buffer, so an error on the final flush has to count too.
    EXPECT_EQ(runMakeDictionary({list, "/dev/full"}, out, err), 1);
    EXPECT_NE(err.str().find("cannot write"), std::string::npos) << err.str();
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(std::filesystem::exists("/dev/full.partial"));

    std::ostringstream out2, err2;
    // The folder does not exist, so a temporary file beside the output cannot be created either.
    EXPECT_EQ(runMakeDictionary({list, "/nonexistent/pinyin.dict"}, out2, err2), 1);
    EXPECT_NE(err2.str(), "");
}

TEST(MakeDictionary, ProgramFailsOnUsageAndUnusableLists) {
    // Without a "..." line the list has no body, although its second line looks like an entry.
    const std::string noBody = testing::writeTempFile("nobody.yaml", "name: x\n你\tni\t1\n");
    const std::string output = testing::writeTempFile("out.dict", "");

    // A wrong number of arguments gives 2; a list that is absent or has no body gives 1.
    const struct {
        std::vector<std::string> args;
        int status;
    } kCases[] = {
        {{}, 2},
        {{noBody}, 2},
        {{"/nonexistent.yaml", output}, 1},
        {{noBody, output}, 1},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::ostringstream out, err;
        EXPECT_EQ(runMakeDictionary(c.args, out, err), c.status);
        EXPECT_NE(err.str(), "");
        EXPECT_EQ(out.str(), "");
        EXPECT_FALSE(std::filesystem::exists(output + ".partial"));
    }
}

} // namespace
} // namespace tavrin::engine
