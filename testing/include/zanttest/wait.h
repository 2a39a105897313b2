// Wait for an asynchronous condition with a deadline, in place of fixed sleeps.
#pragma once
#include <chrono>
#include <thread>

namespace zanttest {

// True as soon as `pred()` holds; false if it still does not at the deadline.
template <class Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds deadline = std::chrono::milliseconds(5000),
               std::chrono::milliseconds step = std::chrono::milliseconds(2)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return pred();
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace zanttest
