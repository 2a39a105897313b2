// A WQX filter wheel as the tests see it: takes feature report 3 and answers feature report 1 in
// either status layout, turns for a chosen number of polls after a move, can come to rest on a
// wrong slot or sit in its error state, and records every report it is sent.
#pragma once
#include <zanttest/fake_hidapi.h>

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using Report = std::vector<unsigned char>;

struct WqxState {
    int slots = 7;
    bool secondLayout = false;  // firmware reply byte 4 above 15
    int firstGroup = 5;         // second layout: byte 9 (byte 13 = slots - firstGroup + 1)
    int position = 0;           // slot the wheel rests on
    int state = 1;              // 1 idle, 6 error, other busy
    int errorCode = 0;          // byte 5 in state 6
    int busyPolls = 1;          // status queries that show it turning after a move
    int wrongSlot = -1;         // >= 0: every move ends here
    std::optional<std::array<unsigned char, 3>> rawBytes678;  // overrides bytes 6-8 of the status
    bool clearable = true;      // the clear-error command ends state 6
};

class WqxModel : public zanttest::fakehid::DeviceModel {
public:
    explicit WqxModel(WqxState initial = WqxState{}) : s_(initial) {}

    int sendFeatureReport(const unsigned char* data, std::size_t length) override;
    int getFeatureReport(unsigned char* data, std::size_t length) override;

    template <class F>
    void edit(F f) {
        std::lock_guard<std::mutex> lock(mu_);
        f(s_);
    }
    WqxState state();
    std::vector<Report> sent();
    std::vector<Report> moves();  // 03 7E 5A 01 02|03 ...
    void clearSent();

    static bool isStatusQuery(const Report& r);
    static bool isMove(const Report& r);
    static bool isClearError(const Report& r);

private:
    std::mutex mu_;
    WqxState s_;
    std::vector<Report> sent_;
    int busyLeft_ = 0;
    int moveTo_ = -1;
    bool firmwareNext_ = false;
};

std::shared_ptr<WqxModel> plugWqx(const std::string& path, WqxState initial = WqxState{},
                                  unsigned short product = 0x1F01);
