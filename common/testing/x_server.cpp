/*
 * Runs a throwaway Xvfb, and on request openbox, as child processes of the test. Starting the
 * server finds the program on PATH, forks it with a pipe and blocks until the display number
 * arrives. Starting the window manager needs that display string, then polls the root window until
 * a property appears. Both process ids stay in the object, whose destructor stops the children and
 * removes the temporary home.
 */
#include "common/testing/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

extern char** environ;

namespace tavrin::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStartDeadline = std::chrono::seconds(30);

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty PATH entry means the current folder, so "/usr/bin::/bin" tries "/usr/bin/Xvfb",
        // then "./Xvfb", then "/bin/Xvfb".
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// fork + exec with stdout and stderr on /dev/null and `keepFd` left open; the child dies with
// the test process. Everything the child needs is prepared before fork.
pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env, int keepFd) {
    // The pointers borrow from the caller's strings, so those must stay unchanged until the fork.
    // Both arrays have to end in a null pointer for execve.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (devNull >= 0) {
            dup2(devNull, STDIN_FILENO);
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        if (keepFd >= 0) {
            // Clears close-on-exec in the child's copy only; the parent's descriptor keeps the
            // flag, so children spawned later do not inherit the pipe.
            fcntl(keepFd, F_SETFD, 0);
        }
        execve(program.c_str(), argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which exit would run and flush a second time.
        _exit(127);
    }
    if (devNull >= 0) {
        close(devNull);
    }
    return pid;
}

void stop(pid_t& pid) {
    // A process never started and a failed fork both leave -1 here, and kill would take -1 as
    // every process it may signal.
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The child has been reaped and its number may be reused, so forgetting it makes a second call
    // do nothing.
    pid = -1;
}

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    return env;
}

} // namespace

std::unique_ptr<XServer> XServer::start(const std::string& geometry, std::string& why) {
    const std::string xvfb = findProgram("Xvfb");
    if (xvfb.empty()) {
        why = "Xvfb is not installed";
        return nullptr;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        why = "pipe failed";
        return nullptr;
    }
    std::unique_ptr<XServer> server(new XServer);
    // -displayfd: Xvfb takes the first free display number and writes it to the pipe once it
    // accepts connections. -noreset: the server keeps its state (monitors, properties) when the
    // last client leaves.
    server->xvfb_ = spawn(xvfb,
                          {"-displayfd", std::to_string(fds[1]), "-screen", "0", geometry,
                           "-nolisten", "tcp", "-noreset"},
                          currentEnvironment(), fds[1]);
    // The parent must drop its write end: otherwise read would not report end of file when Xvfb
    // exits early, and the loop would run to the deadline.
    close(fds[1]);
    std::string number;
    const auto deadline = Clock::now() + kStartDeadline;
    bool done = false;
    while (!done && Clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) {
            continue;
        }
        char buf[32];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        // The number may come in pieces, so characters gather until the newline: "9" and then
        // "9\n" give "99", and the display ":99".
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\n') {
                done = true;
                break;
            }
            number += buf[i];
        }
    }
    close(fds[0]);
    if (!done || number.empty()) {
        why = "Xvfb did not start";
        // Returning drops the server object, whose destructor stops an Xvfb that is still running.
        return nullptr;
    }
    server->display_ = ":" + number;
    return server;
}

XServer::~XServer() {
    // The window manager ends first, while its display still exists; the folder goes last, when
    // openbox can no longer write to it.
    stop(wm_);
    stop(xvfb_);
    if (!home_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }
}

bool XServer::startWindowManager(std::string& why) {
    const std::string openbox = findProgram("openbox");
    if (openbox.empty()) {
        why = "openbox is not installed";
        return false;
    }
    std::string dir = (std::filesystem::temp_directory_path() / "tavrin-wm-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        why = "cannot make a temporary home";
        return false;
    }
    home_ = dir;
    std::vector<std::string> env;
    for (const std::string& e : currentEnvironment()) {
        // Searching at position 0 only makes this a prefix test. Every XDG_ variable is dropped,
        // not just the three set below.
        if (e.rfind("DISPLAY=", 0) != 0 && e.rfind("HOME=", 0) != 0 && e.rfind("XDG_", 0) != 0) {
            env.push_back(e);
        }
    }
    env.push_back("DISPLAY=" + display_);
    env.push_back("HOME=" + home_);
    env.push_back("XDG_CONFIG_HOME=" + home_ + "/config");
    env.push_back("XDG_CACHE_HOME=" + home_ + "/cache");
    env.push_back("XDG_DATA_HOME=" + home_ + "/data");
    wm_ = spawn(openbox, {"--sm-disable"}, env, -1);

    // Ready once it has announced itself on the root window.
    xcb_connection_t* conn = xcb_connect(display_.c_str(), nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    // The 0 creates the atom if it does not exist yet, as openbox may not have named it so far; 24
    // is the length of the name.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        conn, xcb_intern_atom(conn, 0, 24, "_NET_SUPPORTING_WM_CHECK"), nullptr);
    bool ready = false;
    const auto deadline = Clock::now() + kStartDeadline;
    while (atom != nullptr && screen != nullptr && !ready && Clock::now() < deadline) {
        xcb_get_property_reply_t* prop = xcb_get_property_reply(
            conn, xcb_get_property(conn, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 1),
            nullptr);
        // One window id is 4 bytes; an unset property gives a reply of length 0, so the loop tries
        // again.
        ready = prop != nullptr && xcb_get_property_value_length(prop) == 4;
        std::free(prop);
        if (!ready) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::free(atom);
    xcb_disconnect(conn);
    if (!ready) {
        why = "openbox did not start";
    }
    return ready;
}

} // namespace tavrin::testing
