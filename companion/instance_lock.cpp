/*
 * Opens the lock file, tries flock on it without blocking, and keeps the descriptor only on
 * success; closing it releases the lock.
 */
#include "companion/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavrin::companion {

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

InstanceLock::Outcome InstanceLock::take(const std::string& path, std::string& error) {
    // O_CLOEXEC keeps an exec'd child from inheriting the descriptor and holding the lock after
    // this process ends.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return Outcome::Failed;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        // Read errno before close(), which may overwrite it.
        const bool held = errno == EWOULDBLOCK;
        error = "cannot lock " + path + ": " + std::strerror(errno);
        ::close(fd);
        return held ? Outcome::HeldElsewhere : Outcome::Failed;
    }
    // An earlier lock is dropped only once the new one is held; retaking the same path yields
    // HeldElsewhere.
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
    return Outcome::Taken;
}

} // namespace tavrin::companion
