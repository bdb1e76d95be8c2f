#include "ocr/lookalike.h"

#include <gtest/gtest.h>

namespace tavrin::ocr {
namespace {

TEST(LookAlike, HoldsTheSeventeenPairs) {
    const auto& table = lookAlike();
    EXPECT_EQ(table.size(), 17u);
    const std::u32string cyrillic = U"\u0410\u0412\u0415\u041A\u041C\u041D\u041E\u0420\u0421"
                                    U"\u0422\u0425\u0430\u0435\u043E\u0440\u0441\u0445";
    const std::u32string latin = U"ABEKMHOPCTXaeopcx";
    for (std::size_t i = 0; i < cyrillic.size(); ++i) {
        ASSERT_TRUE(table.contains(cyrillic[i])) << i;
        EXPECT_EQ(table.at(cyrillic[i]), latin[i]) << i;
    }
}

TEST(FixModelNumbers, RepairsOnlyPiecesWithDigitsAndLookAlikeLetters) {
    // Cyrillic that imitates Latin is spelled as escapes; an escape takes exactly four digits.
    const struct {
        std::string in;
        std::string want;
    } kCases[] = {
        {"Модель \u0410\u0412-12", "Модель AB-12"},
        {"\u0425\u0420-5", "XP-5"},
        {"\u0425-5\u0411", "\u0425-5\u0411"},         // Б has no Latin twin
        {"\u041212\u0431", "\u041212\u0431"},         // В12б: б neither
        {"\u042234\u043A", "\u042234\u043A"},         // Т34к: lower-case к is not in the table
        {"  \u04101  ", "  A1  "},                    // spacing kept exactly
        {"\u0410\u0412\u0421", "\u0410\u0412\u0421"}, // no digit
        {"12-34", "12-34"},                           // no letter
        {"\u0441\u0435\u0440. \u0421\u0415-7\u0445 ok", "\u0441\u0435\u0440. CE-7x ok"},
        {"A1\u0410", "A1A"},         // ASCII letters may stay beside the look-alikes
        {"\u0410\u0660", "A\u0660"}, // any Unicode digit counts (Arabic-Indic zero)
        {"\u0410\u2167", "A\u2167"}, // and any number (Roman numeral eight)
        {"\u0410\u0301"
         "1",
         "\u0410\u0301"
         "1"}, // А with an accent is another character
        {"", ""},
        {" ", " "},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(fixModelNumbers(c.in), c.want);
    }
}

TEST(FixModelNumbers, LeavesBytesThatAreNotUtf8Alone) {
    const std::string text = "\u0410\xFF"
                             "1 \xC0";
    EXPECT_EQ(fixModelNumbers(text), "A\xFF"
                                     "1 \xC0");
}

TEST(IsLatinWithStrayCyrillic, TellsEnglishWithLookAlikesFromRussian) {
    // Readings of the Russian pass (rus+eng) on rendered, JPEG-compressed lines.
    const struct {
        std::string reading;
        bool want;
    } kCases[] = {
        {"ships оп Friday", true},
        {"The package ships оп ог before Monday", true},
        {"Туре а message or press the mic", true}, // four letters at most
        {"Hope to ее уоц оп the ocean", true},
        {"Your trial ends т 3 days", true},
        {"ТОР OFFER", true}, // as many Cyrillic words as Latin ones
        {"Price рег month: 9.99 ог99 per year", true},
        {"СТАРТ", false},
        {"Здравствуйте", false},
        {"Заказ iPhone 15 Pro доставлен", false},
        {"Купить Samsung Galaxy S24", false},
        {"Мы на Ozon", false},
        {"Да, HaiPhone", false}, // Д has no Latin shape
        {"Все о Python", false}, // more Cyrillic words than Latin ones
        {"Нет Wi-Fi", true},     // the price of the tie
        {"Модель \u0410\u0412-12", false},
        {"Hello world", false}, // no Cyrillic at all
        {"", false},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.reading);
        EXPECT_EQ(isLatinWithStrayCyrillic(c.reading), c.want);
    }
}

} // namespace
} // namespace tavrin::ocr
