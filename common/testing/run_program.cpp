/*
 * Spawns a program with both outputs sent to temporary files, waits for it, then reads the files
 * into the result. With files instead of pipes, the child cannot stall on a full pipe while this
 * process waits. The helpers build the null-terminated arrays the spawn call takes and a filtered
 * copy of the environment.
 */
#include "common/testing/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/testing/temp_folder.h"

extern char** environ;

namespace tavrin::testing {
namespace {

// A file that cannot be opened reads as empty text.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

std::vector<char*> execPointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    // Numbers the runs, so the first uses 0.out and 0.err. The counter is a plain int: start runs
    // from one thread at a time.
    static int serial = 0;
    const std::string base = tempDir("runs") + "/" + std::to_string(serial++);
    const std::string outPath = base + ".out";
    const std::string errPath = base + ".err";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These opens take place in the child, so this process keeps its own streams.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = argv;
    std::vector<std::string> vars = env;
    auto argp = execPointers(args);
    auto envp = execPointers(vars);
    pid_t pid = -1;
    ProgramRun run;
    // The first argument is used as a path, without a search through PATH, so `argv` must not be
    // empty. If the spawn fails, the status stays -1.
    if (posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) == 0) {
        int status = 0;
        // Without the retry, an interrupted wait would leave `status` at 0, which reads as a
        // successful exit.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = slurp(outPath);
    run.err = slurp(errPath);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return run;
}

std::vector<std::string> environmentWithout(const std::vector<std::string>& drop) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // Cuts at the first '=': "A=b=c" gives "A". An entry without one is taken whole as the
        // name.
        const std::string name = entry.substr(0, entry.find('='));
        if (std::find(drop.begin(), drop.end(), name) == drop.end()) {
            out.push_back(entry);
        }
    }
    return out;
}

} // namespace tavrin::testing
