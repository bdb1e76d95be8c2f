/*
 * Adapts libime's language model to the engine's SentenceModel interface and turns failures to
 * open it into a null pointer with a message. A path comes from the environment or the default, is
 * checked to be a regular file, and is then handed to the adapter's constructor. Word scores and
 * the sentence end go through one conversion, which copies the state bytes across and changes the
 * logarithm's base.
 */
#include "engine/lm/libime_sentence_model.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>

#include <libime/core/languagemodel.h>
#include <libime/core/lattice.h>

namespace tavrin::engine {
namespace {

// The copies below move sizeof(libime::State) bytes into the engine's state, so a larger libime
// state would write past its end.
static_assert(sizeof(libime::State) <= sizeof(SentenceModel::State),
              "libime's state must fit the engine's");

// libime scores in base-10 logarithms; the engine adds natural ones.
constexpr double kLn10 = 2.302585092994046;

class LibimeModel final : public SentenceModel {
public:
    explicit LibimeModel(const std::string& path) : model_(path.c_str()) {
        std::memcpy(begin_.data(), model_.beginState().data(), sizeof(libime::State));
        end_ = model_.endSentence();
    }

    State begin() const override { return begin_; }

    std::uint32_t index(std::string_view word) const override {
        const libime::WordIndex index = model_.index(word);
        // libime's own unknown number becomes kUnknown here, and score() turns it back before
        // calling libime.
        return model_.isUnknown(index, word) ? kUnknown : index;
    }

    double score(const State& from, std::uint32_t index, std::string_view word,
                 State& to) const override {
        const libime::WordNode node(word, index == kUnknown ? model_.unknown() : index);
        return convert(from, node, to);
    }

    double end(const State& from) const override {
        // The end of the sentence is scored as a word with no text, and the state after it is
        // dropped because nothing follows.
        const libime::WordNode node("", end_);
        State ignored{};
        return convert(from, node, ignored);
    }

private:
    double convert(const State& from, const libime::WordNode& node, State& to) const {
        libime::State in;
        libime::State out{};
        std::memcpy(in.data(), from.data(), sizeof(libime::State));
        const float log10 = model_.score(in, node, out);
        // Clearing the whole state first keeps any bytes beyond libime's part at zero, so equal
        // libime states stay equal as engine states.
        to = State{};
        std::memcpy(to.data(), out.data(), sizeof(libime::State));
        // A libime score of -2 becomes about -4.605.
        return log10 * kLn10;
    }

    libime::LanguageModel model_;
    State begin_{};
    libime::WordIndex end_ = 0;
};

} // namespace

std::string libimeModelPath() {
    const char* chosen = std::getenv("TAVRIN_SENTENCE_MODEL");
    // A variable that is set but empty counts as unset.
    return chosen && *chosen ? chosen : kLibimeModelPath;
}

std::shared_ptr<const SentenceModel> openLibimeModel(const std::string& path, std::string* error) {
    std::error_code ec;
    // With the error_code overload a failed lookup gives false instead of throwing, and a
    // directory is turned away here too.
    if (!std::filesystem::is_regular_file(path, ec)) {
        if (error) {
            *error = path + " is not installed (Debian package libime-data-language-model)";
        }
        return nullptr;
    }
    // A regular file that libime cannot load as a model makes the constructor throw; the catch
    // turns that into null so callers have one failure to handle.
    try {
        return std::make_shared<const LibimeModel>(path);
    } catch (const std::exception& e) {
        if (error) {
            *error = path + ": " + e.what();
        }
        return nullptr;
    }
}

std::shared_ptr<const SentenceModel> openChosenSentenceModel(std::string& notice) {
    std::string why;
    auto model = openLibimeModel(libimeModelPath(), &why);
    if (!model) {
        // The notice is written only on failure; on success the caller's string is left as it was.
        notice = "no sentence model: " + why + "; sentences come from word frequencies";
    }
    return model;
}

} // namespace tavrin::engine
