// What the spectrograph benchmarks share: a device that stamps the moment its integration
// completes, and the runs of one program at its receiver's top rate, printed as receiver time
// over wall time, without and then with the framework's FITS write and send.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "benchcommon/runs.h"
#include "outbox.h"

namespace spectrobench {

using Clock = std::chrono::steady_clock;

// The program's device, stamped when it calls IntegrationComplete (with `deliver`, after the
// framework has written and sent the spectrum).
template <class Device>
class Timed : public Device {
public:
    using Device::Device;
    bool deliver = false;

    bool IntegrationComplete() override {
        const bool ok = deliver ? Device::IntegrationComplete() : true;
        {
            std::lock_guard<std::mutex> lock(lock_);
            done_ = Clock::now();
            completed_ = true;
        }
        wake_.notify_all();
        return ok;
    }
    Clock::time_point waitDone() {
        std::unique_lock<std::mutex> lock(lock_);
        wake_.wait(lock, [this] { return completed_; });
        completed_ = false;
        return done_;
    }
    void connect() {
        this->ISGetProperties(nullptr);
        char connect[] = "CONNECT";
        char* names[] = {connect};
        ISState on[] = {SWITCH_ON};
        this->ISNewSwitch(this->getDeviceName(), "CONNECTION", on, names, 1);
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool completed_ = false;
    Clock::time_point done_;
};

// Every message goes to its wire form and is dropped, as a program's output would be written.
inline void quietOutput() {
    zant::setEventSink([](const zant::Event& ev) {
        const std::string line = zant::toWire(ev);
        if (line.size() == 1) std::abort();  // keeps the encoding from being optimised away
    });
}

// `runs` timed integrations of `receiverSeconds` after one warm-up (fresh pages), each giving
// its wall seconds from `one`; printed without, then with the FITS write and send.
template <class Device, class One>
int report(const char* program, Timed<Device>& device, int runs, double receiverSeconds, double target, One one) {
    benchcommon::printAtLeastHeader();
    for (bool deliver : {false, true}) {
        device.deliver = deliver;
        std::vector<double> ratios;
        for (int i = 0; i <= runs; ++i) {
            const double wall = one();
            if (wall <= 0) {
                std::fprintf(stderr, "%s: an integration failed\n", program);
                return 1;
            }
            if (i > 0) ratios.push_back(receiverSeconds / wall);
        }
        const std::string label = std::string(program) + (deliver ? " with FITS and send" : "");
        benchcommon::printAtLeast(label.c_str(), ratios, deliver ? 0 : target);
    }
    return 0;
}

inline int runsArgument(int argc, char** argv) {
    return argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
}

}  // namespace spectrobench
