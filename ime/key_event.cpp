#include "ime/key_event.h"

#include <array>
#include <utility>

namespace tavrin::ime {

std::optional<std::string> KeyEvent::ch() const {
    if (characters.empty())
        return std::nullopt;
    const auto lead = static_cast<unsigned char>(characters[0]);
    std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 4;
    // A malformed lead or a truncated sequence is taken one byte at a time.
    if ((lead & 0xC0) == 0x80 || lead >= 0xF8 || len > characters.size())
        len = 1;
    return characters.substr(0, len);
}

std::optional<std::string_view> punctuationFor(std::string_view ch) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kMap{{
        {",", "，"},
        {".", "。"},
        {"?", "？"},
        {"!", "！"},
        {";", "；"},
        {":", "："},
        {"\\", "、"},
        {"(", "（"},
        {")", "）"},
        // Always the opening mark: the composition does not track quote pairs.
        {"\"", "“"},
        {"~", "～"},
    }};
    for (const auto& [typed, text] : kMap)
        if (typed == ch)
            return text;
    return std::nullopt;
}

} // namespace tavrin::ime
