// A strict peer for command-layer tests: it expects exact bytes in order and answers each with a
// scripted reply. Any unexpected, extra or missing byte fails the test, showing both sides.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mountsim {

class ScriptedPeer {
public:
    struct Step {
        std::string expect;                  // bytes the driver must send next
        std::string reply;                   // written back once they came ("" : silence)
        std::chrono::milliseconds delay{0};  // before the reply
    };

    // Serves the steps on `fd` (a pty master or a connected socket; not owned) from a thread.
    ScriptedPeer(int fd, std::vector<Step> steps,
                 std::chrono::milliseconds stepDeadline = std::chrono::milliseconds(8000));
    // Verifies (reporting any failure to the running test) if the test did not.
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // Waits for the script to end, checks that no byte came after it, and reports any mismatch as
    // a test failure. True when the driver sent exactly the script.
    bool verify();

private:
    void run();
    int fd_;
    std::vector<Step> steps_;
    std::chrono::milliseconds stepDeadline_;
    std::string failure_;
    std::string sent_;      // every byte the driver sent
    std::string expected_;  // every byte the script expected so far
    bool verified_ = false;
    std::thread thread_;
};

}  // namespace mountsim
