#include <unistd.h>

#include "scriptfilter/icu_converter.h"
#include "scriptfilter/line_filter.h"

// nomet: Traditional to Simplified Chinese, one line of standard input at a time. It reads no
// arguments and ends with status 0 at the end of its input.
int main() {
    const auto converter = tavrin::scriptfilter::makeHantHansConverter();
    tavrin::scriptfilter::filterLines(STDIN_FILENO, STDOUT_FILENO, *converter);
    return 0;
}
