#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ocr/recognizer.h"

namespace tesseract {
class TessBaseAPI;
}

namespace tavrin::ocr {

/// The folder of Tesseract's traineddata files: $TESSDATA_PREFIX when it names a folder, else the
/// folder configured at build time.
std::string defaultTessdataDir();

/// Recognition with Tesseract's LSTM engine. Language tags map to traineddata models
/// (`tesseractLanguages`); a loaded model set is kept and reused, one engine per thread that
/// needs it at the same time. Tesseract's own messages are discarded. Thread-safe.
class TesseractRecognizer final : public Recognizer {
public:
    explicit TesseractRecognizer(std::string tessdataDir = defaultTessdataDir());
    ~TesseractRecognizer() override;

    TesseractRecognizer(const TesseractRecognizer&) = delete;
    TesseractRecognizer& operator=(const TesseractRecognizer&) = delete;

    std::vector<RecognizedLine> recognize(const Bitmap& image,
                                          const LanguagePass& languages) override;

    /// The Tesseract language string that `pass` runs with, e.g. "chi_sim+eng".
    std::string languagesFor(const LanguagePass& pass) const;

    /// How many engines have been loaded so far (each load costs a model initialisation).
    std::size_t enginesLoaded() const;

private:
    using Engine = std::unique_ptr<tesseract::TessBaseAPI>;

    Engine acquire(const std::string& languages);
    void release(const std::string& languages, Engine engine);

    const std::string tessdataDir_;
    const std::set<std::string> installed_;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Engine>> idle_; // by language string
    std::size_t loaded_ = 0;
};

} // namespace tavrin::ocr
