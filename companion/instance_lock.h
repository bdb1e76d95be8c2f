#pragma once

#include <string>

namespace tavrin::companion {

/// Keeps one Ostrel per user: an exclusive lock on a file, held for the life of the object (and
/// let go by the kernel when the process ends, however it ends).
class InstanceLock {
public:
    enum class Outcome { Taken, HeldElsewhere, Failed };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    /// Takes the lock on `path` (made 0600 when missing) without waiting. `error` says why on
    /// Failed.
    Outcome take(const std::string& path, std::string& error);

private:
    int fd_ = -1;
};

} // namespace tavrin::companion
