#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

/// The folders searched for shipped data, in order: `share/` beside the running program's `bin/`
/// (an installation or the build tree), the compiled-in installation folder, then each folder of
/// `$XDG_DATA_DIRS` (default "/usr/local/share:/usr/share"). Thread-safe.
std::vector<std::string> dataDirectories();

/// The first existing regular file `relative` (e.g. "tavrin/pinyin.dict") below one of
/// `dataDirectories()`, or the empty string when there is none.
std::string findDataFile(std::string_view relative);

} // namespace tavrin
