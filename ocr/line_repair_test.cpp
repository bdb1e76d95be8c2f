#include "ocr/line_repair.h"

#include <gtest/gtest.h>

namespace tavrin::ocr {
namespace {

struct RepairCase {
    std::string in;
    std::string want;
};

TEST(FixChinesePunctuation, WidensMarksBesideHanAndDropsTheStraySpaces) {
    // The left sides are what Tesseract's Chinese model gave for the right sides' images.
    const RepairCase kCases[] = {
        {"您好，请问这个产品还有货吗?", "您好，请问这个产品还有货吗？"},
        {"您好, 请问这个产品还有货吗 ?", "您好，请问这个产品还有货吗？"},
        {"太好了! 我们明天见。", "太好了！我们明天见。"},
        {"注意: 会议改到10:30; 请准时。", "注意：会议改到10:30；请准时。"},
        {"真的吗? ! 太棒了! !", "真的吗？！太棒了！！"},
        {"价格 (含税) 是3.5万元。", "价格（含税）是3.5万元。"},
        {"价格 〈含税) 是3.5万元。", "价格（含税）是3.5万元。"}, // 〈 for （
        {"书名是《三体》 ，作者是刘慈欣。", "书名是《三体》，作者是刘慈欣。"},
        {"下载地址: example.com，密码: 1234.", "下载地址：example.com，密码：1234."},
        {"版本3.5已经发布.", "版本3.5已经发布。"},
        {"时间: 10:30, 地点: 三楼", "时间：10:30，地点：三楼"},
        {"共1,280元", "共1,280元"},
        {"请稍等...马上就好", "请稍等...马上就好"}, // an ellipsis is no full stop
        {"我用的是iPhone 15. 很好用", "我用的是iPhone 15. 很好用"},
        {"OK, 好的", "OK，好的"},
        {"售价 NT$1,280", "售价 NT$1,280"},
        {"Hello, world: 3.5 (ok)!", "Hello, world: 3.5 (ok)!"}, // no Han: untouched
        {"Привет, мир!", "Привет, мир!"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(fixChinesePunctuation(c.in), c.want);
    }
}

TEST(FixChinesePunctuation, SetsDoubleQuotesByTheirPlace) {
    const RepairCase kCases[] = {
        {"她问: “你来吗?“", "她问：“你来吗？”"}, // a closing quote read as an opening one
        {"她问: 你来吗?“", "她问：你来吗？”"},
        {"他说: “好的，没问题。”", "他说：“好的，没问题。”"},
        {"他说\"好的\"然后走了", "他说“好的”然后走了"},
        {"\"好的\" 他说", "“好的”他说"},
        {"屏幕15.6\" 的电脑", "屏幕15.6\"的电脑"}, // one straight quote: no pair to set
        {"”好的”", "“好的”"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(fixChinesePunctuation(c.in), c.want);
    }
}

TEST(FixChinesePunctuation, KeepsBytesThatAreNotUtf8) {
    EXPECT_EQ(fixChinesePunctuation("\xFF好 ?\xC0"), "\xFF好？\xC0");
}

TEST(FixCurrencySigns, MendsTheDollarSignAfterNtUsAndHk) {
    // What Tesseract made of NT$, US$ and HK$ in rendered, JPEG-compressed lines.
    const RepairCase kCases[] = {
        {"Price: NTS1,280", "Price: NT$1,280"},
        {"Total NTS 1,280", "Total NT$ 1,280"},
        {"售价 NTS$1,280", "售价 NT$1,280"},
        {"运费HKS$20", "运费HK$20"},
        {"运费 HK5$20", "运费 HK$20"},
        {"From US9$9.99", "From US$9.99"},
        {"Pay USS1,500 now", "Pay US$1,500 now"},
        {"HKS88 per person", "HK$88 per person"},
        {"NT$1,280 US$25 HK$300", "NT$1,280 US$25 HK$300"},
        {"HK920", "HK920"},     // a sign read as a digit cannot be told
        {"NTS", "NTS"},         // no amount follows
        {"NTS  12", "NTS  12"}, // nor after one space
        {"CENTS5", "CENTS5"},   // inside a word
        {"2NTS5", "2NTS5"},     // after a digit
        {"NTSB 12", "NTSB 12"},
        {"Модель HKS1", "Модель HK$1"},
        {"\u2116T$1,280", "NT$1,280"}, // № for N
        {"\u2116T 5", "\u2116T 5"},
        {"\u2116 5", "\u2116 5"},
        {"", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(fixCurrencySigns(c.in), c.want);
    }
}

} // namespace
} // namespace tavrin::ocr
