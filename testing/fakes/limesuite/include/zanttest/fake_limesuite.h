// Link-time fake of LimeSuite: tests link `fake_limesuite` in place of the real library and plug
// in board models; the 16 calls the spectrograph program makes are answered by them.
//
//   auto board = zanttest::fakelime::plug(std::make_shared<zanttest::fakelime::Board>());
//   ... code under test calls LMS_GetDeviceList, LMS_Open, LMS_Set*, LMS_SetupStream ...
//   board->setFill(1000000);       // or board->runFor(0.5): the FIFO fills at the set sample rate
//   EXPECT_TRUE(zanttest::fakelime::misuses().empty());
//
// Behaviour kept from the real library: LMS_GetDeviceList answers the count, and with a list
// fills one lms_info_str_t entry a board; LMS_Open opens the board whose entry it is given (the
// first with none) and answers -1 otherwise; every call answers 0, the model's result, or -1 on
// a closed device. LMS_RecvStream writes exactly count x 8 bytes (a sample is an I and a Q
// 32-bit float) and answers the samples moved: the count, fewer when the FIFO holds fewer, or -1.
// Sample k of a board's receive stream, counted across receives, is I = (k mod 4096) / 4096,
// Q = -I, so a test can check every value the code kept.
// Misuse the real library does not report (a close with a live stream, calls on a destroyed or
// unknown stream, calls on a closed or unknown device) is written to misuses().
#pragma once
#include <lime/LimeSuite.h>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zanttest::fakelime {

constexpr int NONE = -1;  // a call without a direction or a channel
constexpr int RX = 0, TX = 1;
constexpr uint64_t PATTERN_PERIOD = 4096;

// The value of sample k's I (its Q is the negative).
inline float patternI(uint64_t k) {
    return static_cast<float>(k % PATTERN_PERIOD) / static_cast<float>(PATTERN_PERIOD);
}

// One set-up call as the board received it.
struct Call {
    std::string name;  // without the prefix: "SetAntenna"
    int direction = NONE;
    int channel = NONE;
    std::vector<double> values;
    bool operator==(const Call& o) const {
        return name == o.name && direction == o.direction && channel == o.channel && values == o.values;
    }
};
void PrintTo(const Call& call, std::ostream* os);

// One stream as it was set up, and what became of it.
struct Stream {
    bool isTx = false;
    uint32_t channel = 0;
    uint32_t fifoSize = 0;
    float throughputVsLatency = 0;
    int dataFmt = 0;
    bool started = false, stopped = false, destroyed = false;
    uint64_t fill = 0;      // samples waiting in the FIFO
    uint64_t received = 0;  // samples handed out by LMS_RecvStream
    bool live() const { return !destroyed; }
};

class Board {
public:
    std::string info;  // its device-list entry; plug() gives one when empty
    bool openFails = false;
    // Result of a call by its name without the prefix ("Calibrate", "SetupStream", "RecvStream"...);
    // default 0.
    std::vector<std::pair<std::string, int>> results;
    int maxRecv = 0;  // > 0: a receive moves at most this many samples

    std::vector<Call> calls() const;      // every set-up call, in order
    std::vector<Stream> streams() const;  // every stream set up, in order
    double sampleRate() const;
    // The FIFO of the newest live stream: set its fill (it may exceed the FIFO size, as a test's
    // misbehaving board), or let a started stream fill for `seconds` at the sample rate set, up to
    // the FIFO size.
    void setFill(uint64_t samples);
    void runFor(double seconds);

private:
    friend struct Access;
    std::vector<Call> calls_;
    std::vector<Stream> streams_;
    double rate_ = 0;
    uint64_t next_ = 0;  // index of the next sample of the board's receive stream
};

// Boards by list index, in plug order.
void plugBoard(std::shared_ptr<Board> model);
template <class T>
std::shared_ptr<T> plug(std::shared_ptr<T> model) {
    plugBoard(model);
    return model;
}
// Leaves the device list (an open device keeps working).
void unplug(const Board& model);
void reset();
std::vector<std::string> misuses();
int openDevices();
int openCalls();  // LMS_Open calls since reset, failed ones too

}  // namespace zanttest::fakelime
