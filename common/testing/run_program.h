#pragma once

#include <string>
#include <vector>

namespace tavrin::testing {

struct ProgramRun {
    int status = -1; ///< exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

/// Runs `argv` (argv[0] is the program's path) with exactly the environment `env` ("NAME=value"
/// entries), standard input from /dev/null, and collects both outputs.
ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env);

/// Pointers to the strings of `strings` followed by a null one: the argv or envp of exec and
/// posix_spawn. Valid while `strings` is unchanged.
std::vector<char*> execPointers(std::vector<std::string>& strings);

/// This process's environment without the variables named in `drop`.
std::vector<std::string> environmentWithout(const std::vector<std::string>& drop);

} // namespace tavrin::testing
