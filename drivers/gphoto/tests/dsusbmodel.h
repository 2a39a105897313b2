// A DSUSB shutter-release adapter on the libusb fake: one bulk IN endpoint answering its state
// byte, one bulk OUT endpoint taking command bytes, each write recorded with its time.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "zanttest/fake_libusb.h"

namespace gphototest {

class DsusbModel : public zanttest::fakeusb::Device {
public:
    using Clock = std::chrono::steady_clock;
    struct Write {
        uint8_t byte;
        Clock::time_point at;
    };

    explicit DsusbModel(uint16_t product = 0x9021, uint8_t state = 0x30)
        : Device(0x134A, product), state_(state) {}

    std::vector<libusb_endpoint_descriptor> firstInterfaceEndpoints() override {
        return {endpoint(0x81), endpoint(0x02)};
    }

    zanttest::fakeusb::Reply bulkIn(uint8_t endpoint, uint8_t* data, std::size_t capacity) override {
        if (endpoint != 0x81 || capacity < 1) return zanttest::fakeusb::Reply::stall();
        std::lock_guard<std::mutex> guard(lock_);
        data[0] = state_;
        return zanttest::fakeusb::Reply::done(1);
    }

    zanttest::fakeusb::Reply bulkOut(uint8_t endpoint, const uint8_t* data, std::size_t length) override {
        if (endpoint != 0x02) return zanttest::fakeusb::Reply::stall();
        std::lock_guard<std::mutex> guard(lock_);
        for (std::size_t i = 0; i < length; ++i) {
            writes_.push_back({data[i], Clock::now()});
            state_ = data[i];  // the adapter keeps the last state it was sent
        }
        return zanttest::fakeusb::Reply::done(length);
    }

    std::vector<Write> writes() const {
        std::lock_guard<std::mutex> guard(lock_);
        return writes_;
    }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out;
        for (const auto& w : writes()) out.push_back(w.byte);
        return out;
    }

private:
    mutable std::mutex lock_;
    uint8_t state_;
    std::vector<Write> writes_;
};

}  // namespace gphototest
