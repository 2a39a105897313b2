/*
 * Test support for a simulated camera: helper functions build synthetic pixel frames in several
 * readout layouts, and KorvelCameraSim pairs a register-level device model with SimExposureCore,
 * which tracks exposure timing. Register writes handled by deviceControl are passed to onWrite.
 * onWrite logs them, and when followWrite reports a started exposure it fills the byte image with
 * the frame repeated once per frame. Status reads report bits derived from the exposure phase and
 * the KrvClock time. bulkIn on endpoint 0x86 sleeps until the computed end of the exposure, and
 * once the whole image has been read the core moves to Flushing.
 */
#include "KorvelCameraSim.h"

#include <algorithm>
#include <cstring>

#include "KrvClock.h"

namespace krvtest {

// Deterministic value per pixel; for example row 1, column 2 gives 131 + 14 = 145.
uint16_t pattern(int row, int col) {
    return static_cast<uint16_t>((row * 131 + col * 7) % 65536);
}

// Each row is prefixed with shift fill words of 0xFFFF, so the result holds rows * (shift + cols)
// values.
std::vector<uint16_t> singleOutputFrame(int rows, int cols, int shift) {
    std::vector<uint16_t> values;
    for (int i = 0; i < rows; ++i) {
        values.insert(values.end(), static_cast<std::size_t>(shift), 0xFFFF);
        for (int j = 0; j < cols; ++j) values.push_back(pattern(i, j));
    }
    return values;
}

std::vector<uint16_t> dualOutputFrame(int rows, int cols, int offset) {
    // Odd column counts are rounded down, so with cols 5 the last column is dropped.
    const int width = cols / 2 * 2;
    std::vector<uint16_t> values;
    for (int i = 0; i < rows; ++i) {
        values.insert(values.end(), static_cast<std::size_t>(offset), 0xFFFF);
        // Pairs read inward from both ends; for width 4 a row comes out as columns 3, 0, 2, 1.
        for (int m = 0; m < width / 2; ++m) {
            values.push_back(pattern(i, width - 1 - m));
            values.push_back(pattern(i, m));
        }
    }
    return values;
}

// Each step emits the top-left, top-right, bottom-right and bottom-left pixels, moving toward the
// centre; with an odd row or column count the middle line is never emitted.
std::vector<uint16_t> quadOutputFrame(int rows, int cols, int offset) {
    std::vector<uint16_t> values;
    for (int i = 0; i < rows / 2; ++i) {
        values.insert(values.end(), static_cast<std::size_t>(2 * offset), 0xFFFF);
        for (int j = 0; j < cols / 2; ++j) {
            values.push_back(pattern(i, j));
            values.push_back(pattern(i, cols - 1 - j));
            values.push_back(pattern(rows - 1 - i, cols - 1 - j));
            values.push_back(pattern(rows - 1 - i, j));
        }
    }
    return values;
}

std::vector<uint16_t> quadCopyFrame(int rows, int cols, int offset) {
    std::vector<uint16_t> values;
    // For even rows this is exact: rows/2 blocks of 2*offset + 2*cols values.
    values.reserve(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols + offset));
    for (int i = 0; i < rows; i += 2) {
        values.insert(values.end(), static_cast<std::size_t>(2 * offset), 0xFFFF);
        for (int r = i; r < i + 2; ++r) {
            for (int j = 0; j < cols; ++j) values.push_back(pattern(r, j));
        }
    }
    return values;
}

KorvelCameraSim::KorvelCameraSim(uint16_t productId, uint8_t address, uint16_t rawId, uint16_t revision,
                                 double exposureTick, double sequenceDelayTick)
    : KorvelCameraModel(productId, address), SimExposureCore(exposureTick, sequenceDelayTick) {
    // Seeds registers 100 and 101 so reads of them return the ID and revision.
    registers[100] = rawId;
    registers[101] = revision;
}

void KorvelCameraSim::storeStrDb(const CamInfo::StrDb& db) {
    auto& bank = eeprom[{0, 0}];
    // Grows bank {0,0} to 0x8000 bytes with new bytes set to 0xFF; bytes already present are kept.
    bank.resize(0x8000, 0xFF);
    const std::vector<uint8_t> image = CamStrDb::PackStrings(CamInfo::MkStrVectFromStrDb(db));
    std::copy(image.begin(), image.end(), bank.begin() + 0x5000);
}

int64_t SimExposureCore::nowUs() const {
    const KrvClock::TimeOfDay t = KrvClock::Get().Now();
    return t.seconds * 1000000 + t.microseconds;
}

int64_t SimExposureCore::doneAtUs() const {
    // N exposures with N-1 delays between them; start 0, 3 frames, duration 100 and delay 10 give
    // 320.
    return m_StartUs + m_Frames * m_DurationUs + (m_Frames - 1) * m_DelayUs;
}

int SimExposureCore::completedFrames() const {
    if (m_Stopped) return m_Frames;
    const int64_t elapsed = nowUs() - m_StartUs;
    const int64_t per = m_DurationUs + m_DelayUs;
    // Adding one delay counts a frame as finished as soon as its exposure ends; with duration 100
    // and delay 10, elapsed 100 gives 110/110 = 1. A zero period counts every frame as done.
    const int64_t done = per > 0 ? (elapsed + m_DelayUs) / per : m_Frames;
    return static_cast<int>(std::min<int64_t>(done, m_Frames));
}

int SimExposureCore::readyFrames() const {
    return m_Phase == Phase::Exposing ? completedFrames() : 0;
}

// extraStatus is always ORed in. Once all frames are done, a pre-flash exposure reports 0x0010
// instead of 0x0008.
uint16_t SimExposureCore::status91() const {
    uint16_t status = extraStatus;
    switch (m_Phase) {
        case Phase::Flushing:
            if (!neverFlushes) status |= 0x0010;
            break;
        case Phase::Idle:
            break;
        case Phase::Exposing:
            if (m_PreFlash && completedFrames() == m_Frames) {
                if (!neverFlushes) status |= 0x0010;
                break;
            }
            status |= !neverDone && completedFrames() == m_Frames ? 0x0008 : 0x0003;
            break;
    }
    return status;
}

bool SimExposureCore::followWrite(uint16_t reg, uint16_t value,
                                  const std::function<uint16_t(uint16_t)>& regs) {
    // Register 1 can reset to Idle or stop a running exposure; only the listed register-0 commands
    // start one, and only they return true.
    if (reg == 1 && value == 0x0002) m_Phase = Phase::Idle;
    if (reg == 1 && value == 0x0080 && m_Phase == Phase::Exposing) m_Stopped = true;
    if (reg != 0) return false;
    if (value == 0x0010) {
        m_Phase = Phase::Flushing;
        return false;
    }
    if (value != 0x0001 && value != 0x0002 && value != 0x0008 && value != 0x0040) return false;
    // Registers 4 and 5 form a 32-bit tick count, high word first; 1 and 0 give 65536 ticks.
    const uint32_t ticks = (static_cast<uint32_t>(regs(4)) << 16) | regs(5);
    m_DurationUs = static_cast<int64_t>(ticks * m_Tick * 1e6);
    m_DelayUs = static_cast<int64_t>(regs(47) * m_SequenceTick * 1e6);
    m_StartUs = nowUs();
    m_Stopped = false;
    m_PreFlash = value == 0x0002 && (regs(3) & 0x0202) == 0x0202;
    m_Phase = Phase::Exposing;
    // Always one frame here; onWrite sets the real count through setFrames.
    m_Frames = 1;
    return true;
}

void SimExposureCore::waitForData() const {
    // No wait when data will never complete or the exposure was stopped.
    if (m_Phase != Phase::Exposing || neverDone || m_Stopped) return;
    const int64_t wait = doneAtUs() - nowUs();
    if (wait > 0) KrvClock::Get().SleepMicroseconds(static_cast<uint64_t>(wait));
}

void SimExposureCore::imageSent() {
    if (m_Phase == Phase::Exposing) m_Phase = Phase::Flushing;
}

void KorvelCameraSim::onWrite(uint16_t reg, uint16_t value) {
    writes.emplace_back(reg, value);
    if (!followWrite(reg, value, [this](uint16_t r) { return registers[r]; })) return;
    // A sequence set-up counts pixels per frame and the frames; a bulk one all pixels.
    int frames = 1;
    if (!imageSetups.empty()) {
        const ImageSetup& setup = imageSetups.back();
        // The set-up index holds the low 16 bits of the pixel count and its value the high 16
        // bits.
        const std::size_t pixels = setup.index | (static_cast<std::size_t>(setup.value) << 16);
        if (setup.data.size() >= 2) {
            // An explicit little-endian frame count wins; otherwise pixels / frame size, at least
            // 1, so 2048 pixels over 512 give 4.
            frames = setup.data[0] | (setup.data[1] << 8);
        } else if (!frame.empty()) {
            frames = static_cast<int>(std::max<std::size_t>(1, pixels / frame.size()));
        }
    }
    setFrames(frames);
    // Pixels are stored little-endian, and the position reset makes bulk reads start at the first
    // byte.
    image.clear();
    for (int k = 0; k < frames; ++k) {
        for (uint16_t v : frame) {
            image.push_back(static_cast<uint8_t>(v & 0xFF));
            image.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
    imagePosition = 0;
}

bool KorvelCameraSim::deviceControl(const fu::Setup& setup, uint8_t* data, std::size_t length, fu::Reply& reply) {
    // Patches the status block and then falls through to the base handler; a 21-byte request puts
    // the flag at byte 20.
    if (setup.bRequest == 0xC0 && setup.in() && length <= statusBlock.size()) {
        const uint16_t status = status91();
        const auto put = [&](std::size_t at, uint16_t v) {
            statusBlock[at] = static_cast<uint8_t>(v & 0xFF);
            statusBlock[at + 1] = static_cast<uint8_t>(v >> 8);
        };
        const auto frames = static_cast<uint16_t>(readyFrames());
        put(10, frames);  // SequenceCounter
        put(12, status);
        put(18, frames);  // ReadyFrame
        // The flag ends the block: byte 26 of the advanced one, byte 20 of the basic one.
        statusBlock[length == 21 ? 20 : 26] = dataAvailFlag >= 0 ? static_cast<uint8_t>(dataAvailFlag != 0)
                                              : (status & 0x0008) != 0 ? 1
                                                                       : 0;
    }
    // Register 91 reads are answered from the simulated status, not from stored registers.
    if (setup.bRequest == 0xC2 && setup.wValue == 0 && length == 2 && setup.in() && setup.wIndex == 91) {
        const uint16_t status = status91();
        data[0] = static_cast<uint8_t>(status & 0xFF);
        data[1] = static_cast<uint8_t>(status >> 8);
        reply = fu::Reply::done(2);
        return true;
    }
    const bool handled = KorvelCameraModel::deviceControl(setup, data, length, reply);
    // Only after the base handler has accepted a 2-byte register write does onWrite see the stored
    // value.
    if (handled && setup.bRequest == 0xC2 && setup.wValue == 0 && length == 2 && !setup.in()) {
        onWrite(setup.wIndex, registers[setup.wIndex]);
    }
    return handled;
}

fu::Reply KorvelCameraSim::bulkIn(uint8_t endpoint, uint8_t* data, std::size_t capacity) {
    if (endpoint == 0x86) waitForData();  // the data come once the exposure is complete
    const fu::Reply reply = KorvelCameraModel::bulkIn(endpoint, data, capacity);
    // Moves to Flushing only after every image byte has been read.
    if (imagePosition >= image.size() && !image.empty()) imageSent();
    return reply;
}

}  // namespace krvtest
