#include "ime/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "common/support_folder.h"

namespace tavrin::ime {

std::string logLine(std::chrono::system_clock::time_point time, const std::string& message) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char stamp[32];
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(stamp, n) + " " + message + "\n";
}

void dlog(const std::string& message) {
    const std::string folder = supportFolder();
    if (folder.empty()) {
        return;
    }
    const std::string line = logLine(std::chrono::system_clock::now(), message);
    // O_APPEND rather than seek-then-write: a line of another writer cannot land in between.
    const int fd =
        ::open((folder + "/ime.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return; // normally: the support folder does not exist
    }
    // One write call for the whole line, retried only for the part not yet written.
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t w = ::write(fd, line.data() + done, line.size() - done);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            break;
        }
        done += static_cast<std::size_t>(w);
    }
    ::close(fd);
}

} // namespace tavrin::ime
