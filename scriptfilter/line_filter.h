#pragma once

#include <string>
#include <string_view>

#include "scriptfilter/converter.h"

namespace tavrin::scriptfilter {

/// Splits a byte stream into lines ended by LF or CR LF and answers each line with its
/// converted text and "\n". A line that is not well-formed UTF-8, or that the converter
/// cannot convert, is answered with its own bytes. Holds at most one unfinished line. Used by
/// one thread at a time.
class LineFilter {
public:
    explicit LineFilter(ScriptConverter& converter) : converter_(converter) {}

    /// Takes the next bytes of input and appends the answers to the lines they complete to
    /// `out`. Never fails.
    void feed(std::string_view bytes, std::string& out);

    /// Ends the input: appends the answer to a last line that lacked its terminator, if any.
    void finish(std::string& out);

private:
    void answer(std::string_view line, std::string& out);

    ScriptConverter& converter_;
    std::string pending_; // the start of a line whose terminator has not arrived yet
};

/// Runs a LineFilter from file descriptor `in` to `out` until end of input. Each answer is
/// written before the filter waits for more input, so a caller that sends one line and waits
/// gets its answer at once. Returns at end of input or a read error (after answering what it
/// has), or when `out` can no longer be written.
void filterLines(int in, int out, ScriptConverter& converter);

} // namespace tavrin::scriptfilter
