#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace tavrin::companion {

/// Tells when the file at a path was saved, on a thread of its own, for the life of the object.
/// It watches the file's folder, so that editors that save by writing a new file and renaming it
/// over are seen too, and a folder made after the start is found within a second.
class ConfigWatch {
public:
    /// Calls `changed` (on the watch's thread) once the file was written, replaced, created or
    /// removed and nothing more happened to it for `settle`: a save of several steps is told
    /// once, when it is whole.
    ConfigWatch(std::string path, std::chrono::milliseconds settle, std::function<void()> changed);
    /// Stops the thread; `changed` is not called after it returns.
    ~ConfigWatch();
    ConfigWatch(const ConfigWatch&) = delete;
    ConfigWatch& operator=(const ConfigWatch&) = delete;

    /// False when the path is empty or the kernel gave no inotify instance: changes then go
    /// unnoticed.
    bool isWatching() const { return inotify_ >= 0; }

private:
    void run(int watch);
    bool handleEvents(int& watch) const;

    std::string folder_;
    std::string name_;
    std::chrono::milliseconds settle_;
    std::function<void()> changed_;
    int inotify_ = -1;
    int stop_ = -1;
    std::thread thread_;
};

} // namespace tavrin::companion
