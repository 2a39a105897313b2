// The strict scripted peer used by command-layer tests.
#include "mountsim/scripted_peer.h"

#include <gtest/gtest.h>
#include <poll.h>

#include "mountsim/transcript.h"
#include "zanttest/fd.h"

namespace mountsim {

// The reader thread starts in the constructor, once every member in the initializer list is set.
// From here on the script runs against the fd.
ScriptedPeer::ScriptedPeer(int fd, std::vector<Step> steps, std::chrono::milliseconds stepDeadline)
    : fd_(fd), steps_(std::move(steps)), stepDeadline_(stepDeadline) {
    thread_ = std::thread([this] { run(); });
}

ScriptedPeer::~ScriptedPeer() {
    // A test that never calls verify still gets the check and the join before the members are
    // destroyed.
    if (!verified_) verify();
}

void ScriptedPeer::run() {
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        const Step& step = steps_[i];
        expected_ += step.expect;
        // Each step reads exactly as many bytes as it expects, within stepDeadline. A short read
        // marks the failure " (missing bytes)".
        const std::string got = zanttest::readExactly(fd_, step.expect.size(), stepDeadline_);
        sent_ += got;
        // The run stops at the first mismatch. Steps are numbered from 1 in the message, and
        // expected_ holds the script only up to the failing step.
        if (got != step.expect) {
            failure_ = "step " + std::to_string(i + 1) + ": expected \"" + printable(step.expect) +
                       "\", driver sent \"" + printable(got) + "\"" +
                       (got.size() < step.expect.size() ? " (missing bytes)" : "");
            return;
        }
        // The delay comes after the bytes matched and before the reply is written.
        if (step.delay.count() > 0) std::this_thread::sleep_for(step.delay);
        if (!step.reply.empty() && !zanttest::writeAll(fd_, step.reply)) {
            failure_ = "step " + std::to_string(i + 1) + ": cannot write the reply";
            return;
        }
    }
}

bool ScriptedPeer::verify() {
    verified_ = true;
    // Joining first means failure_ and sent_ are read only after the thread has finished writing
    // them.
    if (thread_.joinable()) thread_.join();
    if (failure_.empty()) {
        // Anything the driver sends after the script is an extra byte.
        const std::string extra = zanttest::readFor(fd_, 256, std::chrono::milliseconds(30));
        if (!extra.empty()) {
            sent_ += extra;
            failure_ = "extra bytes after the script: \"" + printable(extra) + "\"";
        }
    }
    if (failure_.empty()) return true;
    // Reported through gtest as a non-fatal failure, with both whole streams made printable.
    ADD_FAILURE() << "scripted peer: " << failure_ << "\n  script expected: \"" << printable(expected_)
                  << "\"\n  driver sent:     \"" << printable(sent_) << "\"";
    return false;
}

}  // namespace mountsim
