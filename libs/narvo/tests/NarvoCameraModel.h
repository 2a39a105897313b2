// A Narvo camera on the fake USB bus: the raw controller that takes its firmware by control
// requests and leaves the bus, and the programmed camera that takes S-records and command
// frames on bulk OUT 2 and answers on bulk IN 0x86.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zanttest/fake_libusb.h"

namespace narvotest {

namespace fu = zanttest::fakeusb;

// A command frame as the camera received it.
struct ReceivedFrame {
    std::vector<std::uint16_t> words;  // every word, checksum included
    bool valid = false;                // header, length and checksum all right
    std::uint16_t command() const { return words.size() > 1 ? words[1] : 0xFFFF; }
    std::uint16_t param(std::size_t i) const { return words.size() > 3 + i ? words[3 + i] : 0xFFFF; }
};

// What a failing transfer does.
enum class Failure { None, Error, Short, Timeout };

class FinalCamera : public fu::Device {
public:
    FinalCamera(std::uint16_t product, std::uint16_t release, bool expectSrec);

    fu::Reply bulkOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length) override;
    fu::Reply bulkIn(std::uint8_t endpoint, std::uint8_t* data, std::size_t capacity) override;

    // Camera behaviour, set by tests.
    std::array<std::uint16_t, 40> info{};
    std::map<std::uint16_t, std::uint16_t> registers;
    std::array<std::uint16_t, 3> temperatureWords{};
    std::uint16_t pedestal = 0;
    int busyPolls = 0;                       // state polls answered busy before idle (negative: always busy)
    std::vector<std::uint8_t> frame;         // answer to command 20; empty: the pattern below
    std::vector<std::uint16_t> columnBlack;  // pattern: per-column black level (by column index)
    Failure nextIn = Failure::None;          // applied to the next bulk IN, then cleared
    Failure nextOut = Failure::None;
    std::size_t shortBytes = 2;  // bytes of a short reply

    // What the camera saw.
    std::string srecText;
    bool srecDone = false;
    std::vector<ReceivedFrame> frames;
    int frameReads = 0;  // transfers that answered command 20

    // Pixel of the pattern frame at (row, column) of the transmitted (possibly widened) region.
    std::uint16_t patternPixel(int row, int column) const;
    // Frames of one command number.
    std::vector<ReceivedFrame> framesOf(std::uint16_t command) const;

private:
    std::vector<std::uint8_t> reply_;
    bool frameNext_ = false;
    std::uint16_t roi_[4] = {0, 0, 1279, 1023};
};

// The raw controller: RAM written by vendor request 0xA0; after 1 then 0 at 0xE600 it leaves the
// bus and, once `failedOpens` reopen attempts have failed, comes back as the final device whose
// product and release are read from RAM at 0x0700 + 10..13.
class RawCamera : public fu::Device {
public:
    explicit RawCamera(std::uint16_t release, std::uint16_t rawProduct = 2);

    fu::Reply control(const fu::Setup& setup, std::uint8_t* data, std::size_t length) override;

    // Counts one failed reopen attempt (the library sleeps 400 ms after each).
    void reopenAttemptFailed();

    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x10000, 0);
    std::vector<std::uint16_t> cpuWrites;  // values written to 0xE600, in order
    std::vector<fu::Setup> writes;         // every memory write, in order
    int failedOpens = 0;
    bool started = false;
    std::shared_ptr<FinalCamera> final;  // set when the programmed camera appears
    std::function<void(FinalCamera&)> configureFinal;

private:
    void appear();
    bool held_ = false;
};

}  // namespace narvotest
