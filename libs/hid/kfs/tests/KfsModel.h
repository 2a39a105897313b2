// A KFS focuser as the tests see it: takes feature report 3, answers feature report 1, keeps the
// focuser's state, walks towards a target a fixed number of steps per status query, and records
// every report it is sent.
#pragma once
#include <zanttest/fake_hidapi.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using Report = std::vector<unsigned char>;

// What the focuser holds.
struct KfsState {
    int state = 0;         // 0 idle, 6 error, other moving
    int position = 30000;  // after power-up
    int target = 30000;
    int speed = 3000;
    int backlash = 0;
    int flags = 0;         // bit 0 beep, 1 reverse, 2 flag bit 2, 3 hand control, 4-7 max force
    int maxStep = 65000;
    int temperatureValue = 32000;
    std::array<unsigned char, 3> firmware{4, 0, 0};
    bool echo = true;      // status replies carry 7E 5A 03
    int stepsPerQuery = 1000;
};

class KfsModel : public zanttest::fakehid::DeviceModel {
public:
    using State = KfsState;

    explicit KfsModel(State initial = State{}) : s_(initial) {}

    int sendFeatureReport(const unsigned char* data, std::size_t length) override;
    int getFeatureReport(unsigned char* data, std::size_t length) override;

    State state();
    void set(const State& s);
    template <class F>
    void edit(F f) {
        std::lock_guard<std::mutex> lock(mu_);
        f(s_);
    }
    std::vector<Report> sent();
    std::vector<Report> controlReports();  // byte 3 = 3
    void clearSent();

    static bool isStatusQuery(const Report& r);
    static bool isControl(const Report& r);

private:
    std::mutex mu_;  // the test thread reads what the library's threads wrote
    State s_;
    std::vector<Report> sent_;
    enum class Reply { None, Status, Firmware } pending_ = Reply::None;
};

// The device entry for a focuser at `path`.
zanttest::fakehid::DeviceInfo kfsInfo(const std::string& path);
// Plugs in a focuser model at `path` and returns it.
std::shared_ptr<KfsModel> plugKfs(const std::string& path, KfsModel::State initial = KfsModel::State{});
