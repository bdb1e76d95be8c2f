#include "ocr/image_loader.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "ocr/image_loader_internal.h"
#include "ocr/testing/text_image.h"

namespace tavrin::ocr {
namespace {

std::string path(const std::string& name) {
    return testing::tempDir("loader") + "/" + name;
}

// White, with a black 16 x 16 square in the top-left corner: its place and the image's shape
// tell all eight orientations apart.
PixPtr markedImage(int width = 64, int height = 32) {
    PixPtr pix(pixCreate(width, height, 32));
    pixSetAllArbitrary(pix.get(), 0xffffff00);
    // PIX_CLR sets the bits to 0, which is black at 32 bpp, and takes no source, hence the null
    // pointer.
    pixRasterop(pix.get(), 0, 0, 16, 16, PIX_CLR, nullptr, 0, 0);
    return pix;
}

// The mean of the three channels. Rows follow each other without padding, so with a width of 64
// the pixel (8, 8) starts at byte (8 * 64 + 8) * 3 = 1560. The caller keeps x and y inside the
// image.
int brightness(const Bitmap& b, int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * b.width + x) * 3;
    return (b.rgb[at] + b.rgb[at + 1] + b.rgb[at + 2]) / 3;
}

// The size checks come first and are fatal because the brightness lookups index the buffer without
// a bounds check.
void expectMarkedUpright(const std::optional<Bitmap>& bitmap, int width = 64, int height = 32) {
    ASSERT_TRUE(bitmap);
    ASSERT_EQ(bitmap->width, width);
    ASSERT_EQ(bitmap->height, height);
    ASSERT_EQ(bitmap->rgb.size(), static_cast<std::size_t>(width) * height * 3);
    // Samples lie 8 pixels in from the edges, so the first hits the middle of the square. The
    // limits 64 and 192 leave a quarter of the range at either end for the noise of lossy JPEG and
    // WebP.
    EXPECT_LT(brightness(*bitmap, 8, 8), 64);                   // the square, top left
    EXPECT_GT(brightness(*bitmap, width - 8, 8), 192);          // nothing top right
    EXPECT_GT(brightness(*bitmap, 8, height - 8), 192);         // nor bottom left
    EXPECT_GT(brightness(*bitmap, width - 8, height - 8), 192); // nor bottom right
}

void writeBytes(const std::string& file, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are on file before the
    // caller loads it.
    std::ofstream(file, std::ios::binary) << bytes;
}

// PNG stores its sizes this way: 100000 is 0x000186A0 and gives the bytes 00 01 86 A0.
std::string bigEndian32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// For GIF sizes, so v must lie in 0 to 65535: 5000 is 0x1388 and gives 88 13.
std::string littleEndian16(int v) {
    return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}

// The figure is the highest the process has reached so far and never falls, so the difference of
// two readings is how far the peak rose in between. Linux reports it in kilobytes.
long peakResidentKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(LoadImage, TurnsImagesUprightByTheirExifOrientation) {
    const PixPtr upright = markedImage();
    const std::pair<int, const char*> kFormats[] = {
        {IFF_JFIF_JPEG, ".jpg"}, {IFF_PNG, ".png"}, {IFF_WEBP, ".webp"}};
    for (const auto& [format, extension] : kFormats) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            const std::string file = path("oriented" + std::to_string(orientation) + extension);
            SCOPED_TRACE(file);
            ASSERT_TRUE(testing::writeWithOrientation(upright.get(), file, orientation, format));
            // Checked apart from the pixels, so a failure shows whether the tag was misread or the
            // turn was wrong. Orientations 5 to 8 swap the sides, so leaving out that turn would
            // also fail the size check.
            EXPECT_EQ(exifOrientation(file), orientation);
            expectMarkedUpright(loadImage(file));
        }
    }
}

TEST(LoadImage, ReadsTheCommonFormats) {
    const PixPtr image = markedImage();

    const struct {
        const char* name;
        int format;
    } kFormats[] = {
        {"image.png", IFF_PNG},   {"image.jpg", IFF_JFIF_JPEG}, {"image.bmp", IFF_BMP},
        {"image.gif", IFF_GIF},   {"image.tif", IFF_TIFF_ZIP},  {"image.pnm", IFF_PNM},
        {"image.webp", IFF_WEBP}, {"image.jp2", IFF_JP2},
    };

    for (const auto& f : kFormats) {
        SCOPED_TRACE(f.name);
        const std::string file = path(f.name);
        ASSERT_EQ(pixWrite(file.c_str(), image.get(), f.format), 0);
        // This covers both ways to a header: BMP and GIF are parsed by the loader itself, the rest
        // by Leptonica.
        const auto header = readImageHeader(file);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->width, 64);
        EXPECT_EQ(header->height, 32);
        expectMarkedUpright(loadImage(file));
    }
}

TEST(LoadImage, PutsTransparencyOnWhite) {
    // Black everywhere, transparent except for the square: a viewer shows the square on white.
    PixPtr pix(pixCreate(64, 32, 32));
    pixSetSpp(pix.get(), 4);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 64; ++x) {
            pixSetPixel(pix.get(), x, y, x < 16 && y < 16 ? 0x000000ff : 0x00000000);
        }
    }
    const std::string file = path("transparent.png");
    ASSERT_EQ(pixWrite(file.c_str(), pix.get(), IFF_PNG), 0);
    expectMarkedUpright(loadImage(file));
}

TEST(LoadImage, ScalesTheLongerSideDownToTheLimit) {
    // The shorter side is rounded to the nearest pixel: 2000 * 6000 / 9000 = 1333.3 gives 1333,
    // and 3 * 6000 / 12000 = 1.5 gives 2. The JPEG is decoded to 6400 x 200, and 200 * 6000 / 6400
    // = 187.5 gives 188.
    const struct {
        int width;
        int height;
        int format;
        int wantWidth;
        int wantHeight;
    } kCases[] = {
        {8000, 4000, IFF_PNG, 6000, 3000},
        {2000, 9000, IFF_PNG, 1333, 6000},
        {12000, 3, IFF_PNG, 6000, 2},
        {6000, 100, IFF_PNG, 6000, 100},        // at the limit: untouched
        {1080, 12000, IFF_PNG, 540, 6000},      // a scrolling screenshot
        {12800, 400, IFF_JFIF_JPEG, 6000, 188}, // decoded at half size, then scaled
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        PixPtr pix(pixCreate(c.width, c.height, 8));
        pixSetAll(pix.get());
        // The names have no extension, as the loader tells the format from the first bytes.
        const std::string file =
            path("large" + std::to_string(c.width) + "x" + std::to_string(c.height));
        ASSERT_EQ(pixWrite(file.c_str(), pix.get(), c.format), 0);
        const auto bitmap = loadImage(file);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->width, c.wantWidth);
        EXPECT_EQ(bitmap->height, c.wantHeight);
    }
}

TEST(DecodeReduction, KeepsDecodingWithinBudget) {
    // For JPEG, halving goes on while the longer side stays at 6000 or more: 30000 passes 15000
    // and 7500 and stops at 4, since 3750 is too short. At 11998 half is 5999, so the first rule
    // keeps 1, but 107,982,000 pixels exceed the budget and force 2. Other formats can't be
    // reduced, so they get 1 or 0.
    const struct {
        int format;
        std::int64_t width;
        std::int64_t height;
        int want;
    } kCases[] = {
        {IFF_PNG, 10000, 10000, 1},       {IFF_PNG, 10000, 10001, 0},
        {IFF_PNG, 1080, 92592, 1}, // a very long scrolling screenshot, just within the budget
        {IFF_PNG, 100000, 100000, 0},     {IFF_JFIF_JPEG, 4000, 3000, 1},
        {IFF_JFIF_JPEG, 7000, 5000, 1},  // half would fall below 6000
        {IFF_JFIF_JPEG, 11998, 9000, 2}, // so would this, but the budget wants it
        {IFF_JFIF_JPEG, 12000, 9000, 2},  {IFF_JFIF_JPEG, 30000, 20000, 4},
        {IFF_JFIF_JPEG, 65535, 65535, 8}, // the largest JPEG still fits at an eighth
    };

    for (const auto& c : kCases) {
        const ImageHeader header{c.format, c.width, c.height, c.width * c.height};
        EXPECT_EQ(decodeReduction(header), c.want) << c.width << "x" << c.height;
    }
    // GIF frames are all held at once.
    EXPECT_EQ(decodeReduction({IFF_GIF, 6000, 6000, 3 * 6000 * 6000}), 0);
}

TEST(LoadImage, RefusesHeadersThatClaimHugeImages) {
    const std::string ihdr =
        bigEndian32(100000) + bigEndian32(100000) + std::string("\x08\0\0\0\0", 5);
    const std::string png =
        std::string("\x89PNG\r\n\x1a\n", 8) + testing::pngChunk("IHDR", ihdr) +
        testing::pngChunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) +
        testing::pngChunk("IEND", "");
    const std::string bmp = std::string("BM") + std::string(12, '\0') +
                            std::string("\x28\0\0\0", 4) +               // info header
                            std::string("\x50\xc3\0\0\x50\xc3\0\0", 8) + // 50000 x 50000
                            std::string("\x01\0\x18\0", 4) + std::string(24, '\0');
    const auto gif = [](std::vector<std::pair<int, int>> frames) {
        std::string out = "GIF89a" + littleEndian16(frames[0].first) +
                          littleEndian16(frames[0].second) + std::string("\0\0\0", 3);
        for (const auto& [w, h] : frames) {
            out += "\x2c" + std::string(4, '\0') + littleEndian16(w) + littleEndian16(h) +
                   std::string("\0\x02\x01\x44\0", 5);
        }
        return out + "\x3b";
    };

    const struct {
        const char* name;
        std::string bytes;
        std::int64_t pixels;
    } kCases[] = {
        {"bomb.png", png, 10'000'000'000},
        {"bomb.bmp", bmp, 2'500'000'000},
        {"bomb.gif", gif({{30000, 30000}}), 900'000'000},
        {"frames.gif", gif({{5000, 5000}, {6000, 6000}}), 61'000'000},
        {"more-frames.gif", gif({{5000, 5000}, {6000, 6000}, {6000, 6000}, {6000, 6000}}),
         133'000'000},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(c.name);
        writeBytes(file, c.bytes);
        const auto header = readImageHeader(file);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->allPixels, c.pixels);
        if (c.pixels > kMaxDecodedPixels) {
            EXPECT_FALSE(loadImage(file));
        }
    }
}

TEST(LoadImage, ARealDecompressionBombCostsNoMemory) {
    // 20000 x 20000 blank pixels pack into a few kilobytes of PNG; decoding them to colour would
    // take 1.6 GB.
    const std::string file = path("real-bomb.png");
    {
        PixPtr pix(pixCreate(20000, 20000, 1));
        ASSERT_EQ(pixWrite(file.c_str(), pix.get(), IFF_PNG), 0);
    }
    // Shows that the file really is small, while its header promises 400 million pixels, four
    // times the budget.
    ASSERT_LT(std::filesystem::file_size(file), 1'000'000u);
    const long before = peakResidentKb();
    EXPECT_FALSE(loadImage(file));
    // The limit is 64 MB, in the kilobytes that the readings use.
    EXPECT_LT(peakResidentKb() - before, 64 * 1024);
}

TEST(LoadImage, AnythingElseIsNoImage) {
    const std::string text = path("note.txt");
    writeBytes(text, "This is not an image, only some text that is long enough.\n");
    const std::string empty = path("empty.png");
    writeBytes(empty, "");
    const std::string pdf = path("doc.pdf");
    writeBytes(pdf, "%PDF-1.4\n%more bytes\n");
    const std::string truncated = path("truncated.png");
    {
        const PixPtr image = markedImage();
        const std::string full = path("full.png");
        ASSERT_EQ(pixWrite(full.c_str(), image.get(), IFF_PNG), 0);
        std::ifstream in(full, std::ios::binary);
        // 40 bytes hold the signature and the complete IHDR chunk (33 bytes) but no pixel data.
        std::string head(40, '\0');
        in.read(head.data(), 40);
        writeBytes(truncated, head);
    }
    const std::string fifo = path("fifo.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0); // opening it would block: it must not be opened
    const std::string folder = testing::tempDir("loader");
    // A path cannot hold a NUL; cut there, it would name the image before it.
    const std::string image = path("image-before-nul.png");
    // The image has to exist and be valid; otherwise a path cut at the NUL would fail to load
    // anyway and the case would prove nothing.
    ASSERT_EQ(pixWrite(image.c_str(), markedImage().get(), IFF_PNG), 0);
    const std::string nul = image + std::string("\0junk", 5);

    for (const auto& file :
         {text, empty, pdf, truncated, fifo, folder, nul, path("missing.png"), std::string()}) {
        SCOPED_TRACE(file);
        EXPECT_FALSE(loadImage(file));
    }
    EXPECT_EQ(exifOrientation(text), 1);
    // An EXIF chunk claiming more than the file holds, or more than is worth reading, is none.
    for (const std::uint32_t claimed : {100u, 0xfffffff0u}) {
        const std::string file = path("exif" + std::to_string(claimed) + ".png");
        // Only three bytes follow the chunk type. A claim of 100 passes the size limit and fails
        // when the read comes up short; the huge one is turned down before a buffer of that size
        // is allocated.
        writeBytes(file, std::string("\x89PNG\r\n\x1a\n", 8) + bigEndian32(claimed) + "eXIfII*");
        EXPECT_EQ(exifOrientation(file), 1);
    }
}

} // namespace
} // namespace tavrin::ocr
