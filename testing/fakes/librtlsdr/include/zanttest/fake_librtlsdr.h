// Link-time fake of librtlsdr: tests link `fake_librtlsdr` in place of the real library and plug
// in receiver models; the 14 calls the spectrograph program makes are answered by them.
//
//   auto rx = zanttest::fakertlsdr::plug(std::make_shared<zanttest::fakertlsdr::Receiver>());
//   rx->pace = zanttest::fakertlsdr::Pace::Held;      // reads wait for rx->release()
//   ... code under test calls rtlsdr_open, rtlsdr_set_*, rtlsdr_read_sync ...
//   EXPECT_TRUE(zanttest::fakertlsdr::misuses().empty());
//
// Behaviour kept from the real library: rtlsdr_open fails with a negative result for an index
// with no receiver; set calls answer 0 or the model's result; getters answer what the receiver
// holds (the tuner gain snapped to the nearest supported gain; frequency and rate as set unless
// the model adjusts them); calls on a closed or unknown handle answer -1 (getters 0).
// rtlsdr_read_sync serves one byte stream per receiver: byte k is k mod 256, counted across
// reads, so a test can check every byte the code kept.
// Misuse the real library does not report (two reads at once on one handle, a close during a
// read, calls on a closed handle) is written to misuses().
#pragma once
#include <rtl-sdr.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zanttest::fakertlsdr {

enum class Pace {
    Unpaced,  // at memory speed
    Paced,    // at 2 x sample rate bytes per second
    Held,     // each read waits until the test calls release() (or the receiver is unplugged)
};

class Receiver {
public:
    virtual ~Receiver() = default;

    bool openFails = false;
    // Result of a set call by its name without the prefix ("set_center_freq"...); default 0.
    std::vector<std::pair<std::string, int>> results;
    // Supported tuner gains in tenths of a dB (the R820T table by default).
    std::vector<int> gains = {0,   9,   14,  27,  37,  77,  87,  125, 144, 157, 166, 197, 207, 229, 254,
                              280, 297, 328, 338, 364, 372, 386, 402, 421, 434, 439, 445, 480, 496};
    // Read-back adjustment of what was set (default: as set).
    virtual uint32_t adjustFrequency(uint32_t hz) { return hz; }
    virtual uint32_t adjustRate(uint32_t rate) { return rate; }
    Pace pace = Pace::Unpaced;
    int maxRead = 0;     // > 0: each read moves at most this many bytes (short reads)
    int readError = 0;   // < 0: reads fail with it

    // Held reads may go on (one release lets every read that waits now, and later ones, proceed).
    void release();
    // Every set call in order: name without prefix and value.
    std::vector<std::pair<std::string, int64_t>> settings() const;
    uint64_t bytesServed() const;

private:
    friend struct Access;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool released_ = false;
    bool unplugged_ = false;
    std::vector<std::pair<std::string, int64_t>> settings_;
    uint64_t served_ = 0;
    uint32_t frequency_ = 0, rate_ = 0;
    int gain_ = 0;
};

// Receivers by index, in plug order.
void plugReceiver(std::shared_ptr<Receiver> model);
template <class T>
std::shared_ptr<T> plug(std::shared_ptr<T> model) {
    plugReceiver(model);
    return model;
}
// Its handles answer -1 from now on; a held read ends with -1.
void unplug(Receiver& model);
void reset();
std::vector<std::string> misuses();
int openHandles();

}  // namespace zanttest::fakertlsdr
