#include "ocr/image_loader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string_view>

#include <leptonica/allheaders.h>
#include <libexif/exif-data.h>

#include "ocr/image_loader_internal.h"
#include "ocr/pix_ptr.h"

namespace tavrin::ocr {
namespace {

bool isRegularFile(const std::string& path) {
    // Every file call below takes a C string, which would end the path at a NUL and name
    // another file.
    if (path.find('\0') != std::string::npos) {
        return false;
    }
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

std::uint32_t littleEndian(const unsigned char* p, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | p[i];
    }
    return value;
}

// Leptonica decodes a whole BMP or GIF just to report its size, so their headers are read here.
std::optional<ImageHeader> readBmpHeader(std::ifstream& in) {
    std::array<unsigned char, 26> bytes{};
    if (!in.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) {
        return std::nullopt;
    }
    ImageHeader header;
    header.format = IFF_BMP;
    if (littleEndian(&bytes[14], 4) == 12) { // OS/2 core header: 16-bit sizes
        header.width = littleEndian(&bytes[18], 2);
        header.height = littleEndian(&bytes[20], 2);
    } else { // a negative height means rows stored top-down
        header.width = static_cast<std::int32_t>(littleEndian(&bytes[18], 4));
        header.height =
            std::abs(std::int64_t{static_cast<std::int32_t>(littleEndian(&bytes[22], 4))});
    }
    header.allPixels = header.width * header.height;
    return header;
}

bool skipSubBlocks(std::ifstream& in) {
    for (int size; (size = in.get()) > 0;) {
        in.ignore(size);
    }
    return static_cast<bool>(in);
}

// The GIF decoder holds every frame at once, so the budget counts them all.
std::optional<ImageHeader> readGifHeader(std::ifstream& in) {
    std::array<unsigned char, 13> screen{}; // signature and logical screen descriptor
    if (!in.read(reinterpret_cast<char*>(screen.data()), screen.size())) {
        return std::nullopt;
    }
    if (screen[10] & 0x80) {
        in.ignore(3 << ((screen[10] & 7) + 1));
    }
    ImageHeader header;
    header.format = IFF_GIF;
    int frames = 0;
    for (bool more = true; more && in;) {
        switch (in.get()) {
        case 0x21: // extension: label, then data sub-blocks
            in.get();
            more = skipSubBlocks(in);
            break;
        case 0x2C: { // image descriptor
            std::array<unsigned char, 9> image{};
            if (!in.read(reinterpret_cast<char*>(image.data()), image.size())) {
                return std::nullopt;
            }
            const std::int64_t width = littleEndian(&image[4], 2);
            const std::int64_t height = littleEndian(&image[6], 2);
            if (frames++ == 0) {
                header.width = width;
                header.height = height;
            }
            header.allPixels += width * height;
            if (image[8] & 0x80) {
                in.ignore(3 << ((image[8] & 7) + 1));
            }
            in.get(); // LZW code size
            more = skipSubBlocks(in);
            break;
        }
        default: // trailer, end of file or damage: the decoder stops here too
            more = false;
        }
    }
    if (frames == 0) {
        return std::nullopt;
    }
    return header;
}

std::uint32_t bigEndian32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

// Orientation sits in the first directory of an EXIF block; a larger one is not worth reading.
constexpr std::uint32_t kMaxExifBlock = 1 << 20;

std::string readBlock(std::ifstream& in, std::uint32_t size) {
    std::string block(size, '\0');
    return in.read(block.data(), size) ? block : std::string();
}

// The EXIF block of a PNG: the payload of its eXIf chunk, wherever that stands.
std::string pngExif(std::ifstream& in) {
    in.seekg(8);
    std::array<unsigned char, 8> chunk{}; // length, type
    while (in.read(reinterpret_cast<char*>(chunk.data()), chunk.size())) {
        const std::uint32_t size = bigEndian32(chunk.data());
        const std::string_view type(reinterpret_cast<const char*>(chunk.data()) + 4, 4);
        if (type == "eXIf") {
            return size <= kMaxExifBlock ? readBlock(in, size) : std::string();
        }
        if (type == "IEND") {
            break;
        }
        in.seekg(std::streamoff{size} + 4, std::ios::cur); // data and CRC
    }
    return {};
}

// The EXIF block of a WebP: the payload of its EXIF chunk.
std::string webpExif(std::ifstream& in) {
    in.seekg(12);
    std::array<unsigned char, 8> chunk{}; // type, length
    while (in.read(reinterpret_cast<char*>(chunk.data()), chunk.size())) {
        const std::uint32_t size = littleEndian(&chunk[4], 4);
        if (std::string_view(reinterpret_cast<const char*>(chunk.data()), 4) == "EXIF") {
            return size <= kMaxExifBlock ? readBlock(in, size) : std::string();
        }
        in.seekg(std::streamoff{size} + (size & 1), std::ios::cur); // chunks are padded to even
    }
    return {};
}

// libexif reads a block only behind the "Exif\0\0" header of a JPEG segment; PNG and WebP store
// the bare TIFF structure, though some WebP writers keep the header.
ExifData* exifFromBlock(std::string block) {
    static const std::string_view kHeader("Exif\0\0", 6);
    if (block.empty()) {
        return nullptr;
    }
    if (block.compare(0, kHeader.size(), kHeader) != 0) {
        block.insert(0, kHeader);
    }
    return exif_data_new_from_data(reinterpret_cast<const unsigned char*>(block.data()),
                                   static_cast<unsigned int>(block.size()));
}

// Any depth or colour map → 32 bpp RGB; transparent parts composited on white.
PixPtr opaqueRgb(PixPtr pix) {
    // Depth conversion ignores a colour map (a 1-bit GIF would come out inverted), so the map
    // goes first.
    if (pixGetColormap(pix.get())) {
        pix.reset(pixRemoveColormap(pix.get(), REMOVE_CMAP_WITH_ALPHA));
    }
    if (pix && pixGetDepth(pix.get()) != 32) {
        pix.reset(pixConvertTo32(pix.get()));
    }
    if (pix && pixGetSpp(pix.get()) == 4) {
        pix.reset(pixAlphaBlendUniform(pix.get(), 0xffffff00));
    }
    return pix;
}

PixPtr fitted(PixPtr pix) {
    const int w = pixGetWidth(pix.get());
    const int h = pixGetHeight(pix.get());
    const int longer = std::max(w, h);
    if (longer <= kMaxImageSide) {
        return pix;
    }
    const double f = static_cast<double>(kMaxImageSide) / longer;
    const int wd = w == longer ? kMaxImageSide : std::max(1, static_cast<int>(std::lround(w * f)));
    const int hd = h == longer ? kMaxImageSide : std::max(1, static_cast<int>(std::lround(h * f)));
    // No sharpening: it adds halos around glyph edges that the recogniser does not need.
    return PixPtr(pixScaleGeneral(pix.get(), static_cast<float>(wd) / static_cast<float>(w),
                                  static_cast<float>(hd) / static_cast<float>(h), 0.0f, 0));
}

PixPtr upright(PixPtr pix, int orientation) {
    const auto rotated = [](PIX* p, int quarterTurnsClockwise) {
        return PixPtr(pixRotateOrth(p, quarterTurnsClockwise));
    };
    switch (orientation) {
    case 2: // mirrored
        return PixPtr(pixFlipLR(nullptr, pix.get()));
    case 3:
        return rotated(pix.get(), 2);
    case 4: // mirrored top to bottom
        return PixPtr(pixFlipTB(nullptr, pix.get()));
    case 5: { // transposed
        PixPtr turned = rotated(pix.get(), 1);
        return turned ? PixPtr(pixFlipLR(nullptr, turned.get())) : nullptr;
    }
    case 6:
        return rotated(pix.get(), 1);
    case 7: { // transversed
        PixPtr turned = rotated(pix.get(), 1);
        return turned ? PixPtr(pixFlipTB(nullptr, turned.get())) : nullptr;
    }
    case 8:
        return rotated(pix.get(), 3);
    default:
        return pix;
    }
}

Bitmap toBitmap(PIX* pix) {
    Bitmap bitmap;
    bitmap.width = pixGetWidth(pix);
    bitmap.height = pixGetHeight(pix);
    bitmap.rgb.resize(static_cast<std::size_t>(bitmap.width) * bitmap.height * 3);
    const l_uint32* words = pixGetData(pix);
    const int wpl = pixGetWpl(pix);
    std::uint8_t* out = bitmap.rgb.data();
    for (int y = 0; y < bitmap.height; ++y) {
        const l_uint32* row = words + static_cast<std::ptrdiff_t>(y) * wpl;
        for (int x = 0; x < bitmap.width; ++x) { // 0xRRGGBBAA
            *out++ = static_cast<std::uint8_t>(row[x] >> 24);
            *out++ = static_cast<std::uint8_t>(row[x] >> 16);
            *out++ = static_cast<std::uint8_t>(row[x] >> 8);
        }
    }
    return bitmap;
}

} // namespace

std::optional<ImageHeader> readImageHeader(const std::string& path) {
    if (!isRegularFile(path)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::array<unsigned char, 12> magic{};
    if (!in.read(reinterpret_cast<char*>(magic.data()), magic.size())) {
        return std::nullopt;
    }
    in.seekg(0);
    std::optional<ImageHeader> header;
    l_int32 format = IFF_UNKNOWN;
    findFileFormatBuffer(magic.data(), &format);
    if (format == IFF_BMP) {
        header = readBmpHeader(in);
    } else if (format == IFF_GIF) {
        header = readGifHeader(in);
    } else if (format != IFF_UNKNOWN && format != IFF_PS && format != IFF_LPDF) {
        l_int32 w = 0, h = 0;
        if (pixReadHeader(path.c_str(), &format, &w, &h, nullptr, nullptr, nullptr) == 0) {
            header = ImageHeader{format, w, h, std::int64_t{w} * h};
        }
    }
    if (!header || header->width <= 0 || header->height <= 0) {
        return std::nullopt;
    }
    return header;
}

int decodeReduction(const ImageHeader& header) {
    if (header.format != IFF_JFIF_JPEG) {
        return header.allPixels <= kMaxDecodedPixels ? 1 : 0;
    }
    const auto reduced = [](std::int64_t side, int reduction) {
        return (side + reduction - 1) / reduction;
    };
    // As far down as the longest side kept allows, further when the budget demands it.
    const std::int64_t longer = std::max(header.width, header.height);
    int reduction = 1;
    while (reduction < 8 && reduced(longer, 2 * reduction) >= kMaxImageSide) {
        reduction *= 2;
    }
    while (reduction <= 8 && reduced(header.width, reduction) * reduced(header.height, reduction) >
                                 kMaxDecodedPixels) {
        reduction *= 2;
    }
    return reduction <= 8 ? reduction : 0;
}

int exifOrientation(const std::string& path) {
    if (!isRegularFile(path)) {
        return 1;
    }
    std::ifstream in(path, std::ios::binary);
    std::array<char, 12> magic{};
    if (!in.read(magic.data(), magic.size())) {
        return 1;
    }
    ExifData* data = nullptr;
    if (std::memcmp(magic.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
        data = exifFromBlock(pngExif(in));
    } else if (std::memcmp(magic.data(), "RIFF", 4) == 0 &&
               std::memcmp(magic.data() + 8, "WEBP", 4) == 0) {
        data = exifFromBlock(webpExif(in));
    } else if (static_cast<unsigned char>(magic[0]) == 0xFF &&
               static_cast<unsigned char>(magic[1]) == 0xD8) {
        data = exif_data_new_from_file(path.c_str()); // finds the APP1 segment itself
    }
    if (!data) {
        return 1;
    }
    int orientation = 1;
    if (ExifEntry* entry = exif_data_get_entry(data, EXIF_TAG_ORIENTATION);
        entry && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->size >= 2) {
        orientation = exif_get_short(entry->data, exif_data_get_byte_order(data));
    }
    exif_data_unref(data);
    return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

std::optional<Bitmap> loadImage(const std::string& path) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { setMsgSeverity(L_SEVERITY_NONE); });

    const std::optional<ImageHeader> header = readImageHeader(path);
    if (!header) {
        return std::nullopt;
    }
    const int reduction = decodeReduction(*header);
    if (reduction == 0) {
        return std::nullopt;
    }
    const bool jpeg = header->format == IFF_JFIF_JPEG;
    PixPtr pix(jpeg ? pixReadJpeg(path.c_str(), 0, reduction, nullptr, 0) : pixRead(path.c_str()));
    if (pix) {
        pix = opaqueRgb(std::move(pix));
    }
    if (pix) {
        pix = fitted(std::move(pix));
    }
    if (pix) {
        pix = upright(std::move(pix), exifOrientation(path));
    }
    if (!pix) {
        return std::nullopt;
    }
    return toBitmap(pix.get());
}

} // namespace tavrin::ocr
