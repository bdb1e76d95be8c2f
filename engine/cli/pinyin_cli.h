#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tavrin::engine {

/// tavrin-pinyin: `[--dict PATH] [--learned FILE] [--terms FILE] MODE [--limit N]`, MODE one of
/// tokens, candidates, sentence, predict, or `--help`. Reads one input per line from `in` and
/// writes exactly one line per input line to `out`. Returns the exit status: 0; 1 after a
/// message on `err` when `out` fails; 2 after a message for a usage error, an unreadable option
/// file or a dictionary named by --dict that does not load. `defaultDictionary` is used without
/// --dict, and when it does not load the letters come back as typed.
int runPinyinCli(const std::vector<std::string>& args, const std::string& defaultDictionary,
                 std::istream& in, std::ostream& out, std::ostream& err);

} // namespace tavrin::engine
