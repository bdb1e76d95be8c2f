/*
 * Checks the mapping of language tags to Tesseract model names, first for single tags, then for
 * whole passes. Both tests walk a table with non-fatal checks, so a failing row does not hide
 * later ones.
 */
#include "ocr/language_map.h"

#include <gtest/gtest.h>

namespace tavrin::ocr {
namespace {

// A script subtag outranks the region: "zh-HK" gives "chi_tra", but "zh-Hans-HK" gives "chi_sim".
TEST(TraineddataFor, MapsTagsToModels) {
    const struct {
        const char* tag;
        const char* want;
    } kCases[] = {
        {"zh-Hans", "chi_sim"},
        {"zh-Hant", "chi_tra"},
        {"zh", "chi_sim"},
        {"zh-CN", "chi_sim"},
        {"zh-TW", "chi_tra"},
        {"zh-HK", "chi_tra"},
        {"zh-Hans-HK", "chi_sim"},
        {"zh_Hant_TW", "chi_tra"},
        {"ZH-HANT", "chi_tra"},
        {"yue", "chi_tra"},
        {"yue-Hans", "chi_sim"},
        {"en-US", "eng"},
        {"en-GB", "eng"},
        {"EN", "eng"},
        {"ru-RU", "rus"},
        {"ru", "rus"},
        {"uk-UA", "ukr"},
        {"ja-JP", "jpn"},
        {"ko-KR", "kor"},
        {"ar-SA", "ara"},
        {"ars-SA", "ara"},
        {"th-TH", "tha"},
        {"vi-VT", "vie"},
        {"de-DE", "deu"},
        {"fr-FR", "fra"},
        {"pt-BR", "por"},
        {"nb-NO", "nor"},
        {"sr-Latn", "srp_latn"},
        {"sr", "srp"},
        {"xx-YY", ""},
        {"", ""},
        {"-", ""},
    };

    for (const auto& c : kCases) {
        EXPECT_EQ(traineddataFor(c.tag), c.want) << c.tag;
    }
}

TEST(TesseractLanguages, KeepsInstalledModelsInOrderOnce) {
    // Leaving out "jpn" is what makes the "ja-JP" rows exercise a missing model; adding it would
    // break their expected strings.
    const std::set<std::string> installed = {"chi_sim", "chi_tra", "eng", "rus"};

    // Repeats are judged by model, not by tag: "zh-Hant" and "zh-TW" both map to "chi_tra", which
    // appears once.
    const struct {
        LanguagePass pass;
        const char* want;
    } kCases[] = {
        {{"zh-Hans", "en-US"}, "chi_sim+eng"},
        {{"ru-RU", "en-US"}, "rus+eng"},
        {{"en-US", "zh-Hant", "zh-TW", "en-GB"}, "eng+chi_tra"},
        {{"ja-JP"}, "eng"}, // no Japanese model installed
        {{"ja-JP", "ru"}, "rus"},
        {{}, "eng"}, // no languages at all
        {{"xx"}, "eng"},
    };

    for (const auto& c : kCases) {
        EXPECT_EQ(tesseractLanguages(c.pass, installed), c.want);
    }
}

} // namespace
} // namespace tavrin::ocr
