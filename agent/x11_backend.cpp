#include "agent/x11_backend.h"

#include <chrono>
#include <thread>

namespace tavrin::agent {

void ThreadSleeper::sleepMs(std::uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace tavrin::agent
