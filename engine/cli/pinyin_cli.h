#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tavrin::engine {

/// tavrin-pinyin: `[--dict PATH] [--learned FILE] [--terms FILE] MODE [--limit N]`, MODE one of
/// tokens, candidates, sentence, predict. Reads one input per line from `in` and writes exactly
/// one line per input line to `out`. Returns the exit status: 0, or 2 after a message on `err`
/// for a usage error or an unreadable option file. `defaultDictionary` is used without --dict.
int runPinyinCli(const std::vector<std::string>& args, const std::string& defaultDictionary,
                 std::istream& in, std::ostream& out, std::ostream& err);

} // namespace tavrin::engine
