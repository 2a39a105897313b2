// What the session tests share: the libgphoto2 and libusb fakes reset, debug logging on, the
// layer's sleeps recorded (and instant unless a test wants them real), RTS changes recorded with
// what the release port's far side had read by then.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gphoto_driver.h"
#include "zant/harness.h"
#include "zant/logger.h"
#include "zanttest/fake_libgphoto2.h"
#include "zanttest/fake_libusb.h"
#include "zanttest/pty.h"

namespace gphototest {

namespace fg = zanttest::fakegphoto;

struct RtsChange {
    bool raised;
    std::string seenBefore;  // bytes the port's far side had received when RTS moved
    std::chrono::steady_clock::time_point at;
};

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        fg::reset();
        zanttest::fakeusb::reset();
        ZANT::Logger::getInstance().setDebug(true);
        context_ = gp_context_new();
        gphoto_set_sleep_hook([this](int ms) {
            {
                std::lock_guard<std::mutex> guard(lock_);
                sleeps_.push_back(ms);
            }
            if (realSleeps_) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        });
        gphoto_set_rts_hook([this](int, bool raise) {
            std::lock_guard<std::mutex> guard(lock_);
            rts_.push_back({raise, drainPeer(), std::chrono::steady_clock::now()});
            return 0;
        });
    }

    void TearDown() override {
        gphoto_set_sleep_hook(nullptr);
        gphoto_set_rts_hook(nullptr);
        gp_context_unref(context_);
        EXPECT_EQ(fg::violations(), 0);
        EXPECT_EQ(fg::counters().camerasAlive, 0);
    }

    // Opens the first plugged camera by autodetection under `name`.
    gphoto_driver* open(const char* name = "Canon DSLR", const char* release = nullptr) {
        gphoto_set_debug(name);
        return gphoto_open(nullptr, context_, nullptr, nullptr, release);
    }

    // Everything the release port's far side has received so far, appended to `peerBytes_`. A pty
    // hands written bytes to its far side a moment later: wait until 50 ms pass without more.
    std::string drainPeer() {
        if (!pty_) return {};
        char buffer[256];
        pollfd p{pty_->master(), POLLIN, 0};
        while (poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = read(pty_->master(), buffer, sizeof buffer);
            if (n <= 0) break;
            peerBytes_.append(buffer, static_cast<size_t>(n));
        }
        return peerBytes_;
    }

    std::vector<int> sleeps() {
        std::lock_guard<std::mutex> guard(lock_);
        return sleeps_;
    }
    std::vector<RtsChange> rts() {
        std::lock_guard<std::mutex> guard(lock_);
        return rts_;
    }
    bool logged(const std::string& needle) const { return harness_.sawMessage(needle); }
    int countLogged(const std::string& needle) const {
        int n = 0;
        for (const auto& m : harness_.messages()) n += m.find(needle) != std::string::npos;
        return n;
    }

    zant::Harness harness_{"zant_gphoto_ccd"};
    GPContext* context_ = nullptr;
    std::unique_ptr<zanttest::PtyPair> pty_;
    std::string peerBytes_;
    bool realSleeps_ = false;
    std::mutex lock_;
    std::vector<int> sleeps_;
    std::vector<RtsChange> rts_;
};

}  // namespace gphototest
