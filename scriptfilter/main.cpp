#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "scriptfilter/icu_converter.h"
#include "scriptfilter/line_filter.h"

namespace {

constexpr const char* kUsage =
    "usage: nomet < TRADITIONAL > SIMPLIFIED\n"
    "       nomet --help\n"
    "\n"
    "Turns Traditional Chinese into Simplified, one line of standard input at a time: each line\n"
    "is answered before the next is read; everything that is not Traditional Chinese (other\n"
    "scripts, line ends, broken UTF-8) passes byte for byte.\n";

} // namespace

// nomet: Traditional to Simplified Chinese, one line of standard input at a time. It ends with
// status 0 at the end of its input; "--help" alone is the one argument it reads.
int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const auto converter = tavrin::scriptfilter::makeHantHansConverter();
    tavrin::scriptfilter::filterLines(STDIN_FILENO, STDOUT_FILENO, *converter);
    return 0;
}
