// A simulated Korvel camera behind the libusb fake: registers, status register 91 on the
// library's clock (flushing, idle, exposing, done), image counts with the sequence delay, the
// bulk image of each exposure, the string database, and the faults tests inject.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CamHelpers.h"
#include "KorvelUsbModels.h"

namespace krvtest {

// f(i, j) = (i * 131 + j * 7) mod 65536: the test pattern a camera frame carries.
uint16_t pattern(int row, int col);
// One frame as a one-output camera reads it: `shift` latency values 0xFFFF before each row.
std::vector<uint16_t> singleOutputFrame(int rows, int cols, int shift);

// One frame as a two-output camera sends it: each row after `offset` latency values, as pairs
// read from both ends toward the middle (the right end's pixel first); an odd last column is
// not read.
std::vector<uint16_t> dualOutputFrame(int rows, int cols, int offset);
// One frame as a four-output camera sends it: each pair of rows (top i, bottom rows - 1 - i)
// after 2 x offset latency values, as quads from the four corners toward the centre.
std::vector<uint16_t> quadOutputFrame(int rows, int cols, int offset);

// One frame as a four-output camera sends it for a straight copy: each pair of rows after
// 2 x offset latency values.
std::vector<uint16_t> quadCopyFrame(int rows, int cols, int offset);

// The exposure state a camera shows in status register 91, on the library's clock: flushing,
// idle, exposing, done. The simulated cameras of both transports drive it with their register
// writes.
class SimExposureCore {
public:
    SimExposureCore(double exposureTick, double sequenceDelayTick)
        : m_Tick(exposureTick), m_SequenceTick(sequenceDelayTick) {}

    uint16_t status91() const;  // what register 91 shows now
    // Follows a register write; `reg` reads the registers after it. True when an exposure of one
    // frame started (the caller may then set more).
    bool followWrite(uint16_t reg, uint16_t value, const std::function<uint16_t(uint16_t)>& regs);
    void setFrames(int frames) { m_Frames = frames; }
    int readyFrames() const;   // frames complete in the running exposure, 0 outside one
    void waitForData() const;  // until the exposure's data are there, on the library clock
    void imageSent();          // the whole image went out: flushing again

    uint16_t extraStatus = 0;  // ORed into register 91 (0x0080 pattern, 0x0004 data error)
    // The status block's data-available flag: -1 follows the image-done bit 0x0008; 0 or 1 is
    // reported whatever that bit shows (a pipelining camera has data before the image is done).
    int dataAvailFlag = -1;
    bool neverFlushes = false;
    bool neverDone = false;

private:
    enum class Phase { Flushing, Idle, Exposing };
    int64_t nowUs() const;
    int64_t doneAtUs() const;  // when the last frame of the exposure is complete
    int completedFrames() const;

    double m_Tick;
    double m_SequenceTick;
    Phase m_Phase = Phase::Flushing;
    int64_t m_StartUs = 0;
    int64_t m_DurationUs = 0;
    int64_t m_DelayUs = 0;
    int m_Frames = 1;
    bool m_Stopped = false;
    bool m_PreFlash = false;  // a dark frame with the flash bits: discarded, then flushing
};

class KorvelCameraSim : public KorvelCameraModel, public SimExposureCore {
public:
    // rawId in register 100, revision in 101; the exposure tick of the generation.
    KorvelCameraSim(uint16_t productId, uint8_t address, uint16_t rawId, uint16_t revision,
                    double exposureTick = 1.33e-6, double sequenceDelayTick = 0.00037547);

    fu::Reply bulkIn(uint8_t endpoint, uint8_t* data, std::size_t capacity) override;

    // Stores the string database where the camera keeps it.
    void storeStrDb(const CamInfo::StrDb& db);
    // One frame in camera order; each exposure sends as many as its set-up asked for.
    std::vector<uint16_t> frame;
    std::vector<std::pair<uint16_t, uint16_t>> writes;  // every register write, in order

protected:
    bool deviceControl(const fu::Setup& setup, uint8_t* data, std::size_t length, fu::Reply& reply) override;

private:
    void onWrite(uint16_t reg, uint16_t value);
};

}  // namespace krvtest
