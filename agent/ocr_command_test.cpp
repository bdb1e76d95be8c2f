/*
 * Runs recognizeText and warmUp against a recogniser with scripted lines that also records each
 * pass asked of it, so the tests can check both the resulting text and which passes ran.
 */
#include "agent/ocr_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ocr/merge.h"
#include "ocr/testing/fake_recognizer.h"

namespace tavrin::agent {
namespace {

ocr::Bitmap image() {
    ocr::Bitmap b;
    b.width = 4;
    b.height = 4;
    // Three bytes per pixel, 48 in all; the positive width and height get past the early return in
    // recognizeText.
    b.rgb.assign(4 * 4 * 3, 255);
    return b;
}

TEST(RecognizeText, MergesTheChineseAndRussianPasses) {
    // The Chinese pass misreads the Russian line; the Russian pass gives the right reading.
    ocr::testing::FakeRecognizer recognizer({
        {"zh-Hans", {{{0.1, 0.6, 0.8, 0.2}, "你好世界"}, {{0.1, 0.2, 0.8, 0.2}, "IIpnBeT"}}},
        {"ru-RU", {{{0.1, 0.2, 0.8, 0.2}, "Привет"}}},
    });
    EXPECT_EQ(recognizeText(recognizer, image()), "你好世界\nПривет");
    // Both passes, side by side.
    EXPECT_THAT(recognizer.calls(),
                ::testing::UnorderedElementsAre(kAgentChinesePass, ocr::kRussianPass));
}

TEST(RecognizeText, GivesEmptyTextWithoutImageOrLines) {
    ocr::testing::FakeRecognizer recognizer({});
    EXPECT_EQ(recognizeText(recognizer, std::nullopt), "");
    EXPECT_TRUE(recognizer.calls().empty());
    EXPECT_EQ(recognizeText(recognizer, image()), "");
}

TEST(WarmUp, RunsBothPassesOnABlankImage) {
    ocr::testing::FakeRecognizer recognizer({});
    warmUp(recognizer);
    // The order is fixed here, since warmUp runs its passes one after the other.
    EXPECT_THAT(recognizer.calls(), ::testing::ElementsAre(kAgentChinesePass, ocr::kRussianPass));
}

} // namespace
} // namespace tavrin::agent
