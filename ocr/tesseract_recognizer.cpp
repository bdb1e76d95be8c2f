#include "ocr/tesseract_recognizer.h"

#include <cstdlib>
#include <filesystem>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include "ocr/language_map.h"

namespace tavrin::ocr {
namespace {

// Screen text; the value only steers Tesseract's size heuristics, and without one it guesses
// from the text and warns.
constexpr int kSourceDpi = 96;

std::set<std::string> installedModels(const std::string& dir) {
    std::set<std::string> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        const auto& path = entry.path();
        if (path.extension() == ".traineddata") {
            out.insert(path.stem().string());
        }
    }
    return out;
}

bool isBlankText(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

} // namespace

std::string defaultTessdataDir() {
    const char* prefix = std::getenv("TESSDATA_PREFIX");
    std::error_code error;
    if (prefix && *prefix && std::filesystem::is_directory(prefix, error)) {
        return prefix;
    }
    return TAVRIN_TESSDATA_DIR;
}

// installed_ is built from the member tessdataDir_, not the moved-from parameter, so tessdataDir_
// must stay declared before it in the class. The folder is listed once; models added later go
// unnoticed.
TesseractRecognizer::TesseractRecognizer(std::string tessdataDir)
    : tessdataDir_(std::move(tessdataDir)), installed_(installedModels(tessdataDir_)) {
    setMsgSeverity(L_SEVERITY_NONE);
    // Tesseract prints through one process-wide file setting; pointing it at /dev/null once,
    // before any engine exists, keeps its warnings off our stderr without racing engines.
    tesseract::TessBaseAPI quiet;
    quiet.SetVariable("debug_file", "/dev/null");
}

// Defined here because destroying the pooled engines needs the full TessBaseAPI type, which the
// header only forward-declares.
TesseractRecognizer::~TesseractRecognizer() = default;

std::string TesseractRecognizer::languagesFor(const LanguagePass& pass) const {
    return tesseractLanguages(pass, installed_);
}

std::size_t TesseractRecognizer::enginesLoaded() const {
    std::lock_guard lock(mutex_);
    return loaded_;
}

TesseractRecognizer::Engine TesseractRecognizer::acquire(const std::string& languages) {
    {
        std::lock_guard lock(mutex_);
        auto& idle = idle_[languages];
        if (!idle.empty()) {
            Engine engine = std::move(idle.back());
            idle.pop_back();
            return engine;
        }
    }
    auto engine = std::make_unique<tesseract::TessBaseAPI>();
    if (engine->Init(tessdataDir_.c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
        return nullptr;
    }
    engine->SetPageSegMode(tesseract::PSM_AUTO);
    std::lock_guard lock(mutex_);
    ++loaded_;
    return engine;
}

void TesseractRecognizer::release(const std::string& languages, Engine engine) {
    engine->Clear();
    std::lock_guard lock(mutex_);
    idle_[languages].push_back(std::move(engine));
}

std::vector<RecognizedLine> TesseractRecognizer::recognize(const Bitmap& image,
                                                           const LanguagePass& languages) {
    const std::size_t needed =
        static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3;
    if (image.width <= 0 || image.height <= 0 || image.rgb.size() < needed) {
        return {};
    }
    std::vector<RecognizedLine> lines;
    try {
        const std::string models = languagesFor(languages);
        Engine engine = acquire(models);
        if (!engine) {
            return {};
        }
        engine->SetImage(image.rgb.data(), image.width, image.height, 3, image.width * 3);
        engine->SetSourceResolution(kSourceDpi);
        if (engine->Recognize(nullptr) == 0) {
            const double w = image.width;
            const double h = image.height;
            std::unique_ptr<tesseract::ResultIterator> it(engine->GetIterator());
            if (it) {
                do {
                    int left, top, right, bottom;
                    if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) {
                        continue;
                    }
                    const std::unique_ptr<char[]> utf8(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                    std::string text = utf8 ? utf8.get() : "";
                    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
                        text.pop_back();
                    }
                    // Tesseract also reports specks and rules as lines without any text.
                    if (isBlankText(text)) {
                        continue;
                    }
                    lines.push_back(
                        {{left / w, (h - bottom) / h, (right - left) / w, (bottom - top) / h},
                         std::move(text)});
                } while (it->Next(tesseract::RIL_TEXTLINE));
            }
        }
        release(models, std::move(engine));
    } catch (...) { // out of memory inside Tesseract: this run found nothing
        return {};
    }
    return lines;
}

} // namespace tavrin::ocr
