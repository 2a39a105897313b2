// RadioSim: the simulated radio spectrograph and the program's entry functions.
#include "RadioSim.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "zant/logger.h"

namespace {
// Passed to SetCapability before the base properties are set up; StartIntegration tests its
// SENSOR_HAS_STREAMING bit to decide whether to set up a stream manager.
constexpr int SIM_CAPABILITY = 19;
// The values updateProperties pushes through setupParams at each connection, each cast to float on
// the way.
constexpr double DEFAULT_FREQUENCY = 1420000000, DEFAULT_RATE = 1000000, DEFAULT_BANDWIDTH = 10000,
                 DEFAULT_GAIN = 10;

using BufferLock = std::lock_guard<std::recursive_mutex>;

// Holds the one device as a function-local static, built on the first call; resetForTests and
// dropForTests replace or empty it in place, so callers fetch it afresh through receiver() instead
// of keeping the pointer.
std::unique_ptr<RadioSim>& slot() {
    static std::unique_ptr<RadioSim> receiver = std::make_unique<RadioSim>();
    return receiver;
}
}  // namespace

namespace radiosim {
RadioSim* receiver() {
    return slot().get();
}
// The new device is built first; the assignment then destroys the old one, whose base destructor
// stops its stream thread.
void resetForTests() {
    slot() = std::make_unique<RadioSim>();
}
// Leaves receiver() returning null, which each entry function below checks.
void dropForTests() {
    slot().reset();
}
}  // namespace radiosim

RadioSim::RadioSim() {
    // The C library's generator as rand() has it unseeded (seed 1, its default 128-byte state),
    // kept by the device without rand()'s lock: the same bytes, at the speed of the fill.
    initstate_r(1, randomState_, sizeof randomState_, &random_);
}
RadioSim::~RadioSim() = default;

bool RadioSim::initProperties() {
    SetCapability(SIM_CAPABILITY);
    Spectrograph::initProperties();
    // Bandwidth has equal bounds, so applySettings treats it as free; bits per sample has 16 as
    // both bounds and is the one such element still checked.
    initRadioProperties({{"SENSOR_INTEGRATION", "SENSOR_INTEGRATION_VALUE", 0.001, 86164.092, 0.001},
                         {"SPECTROGRAPH_SETTINGS", "SPECTROGRAPH_FREQUENCY", 24000000, 2000000000, 1},
                         {"SPECTROGRAPH_SETTINGS", "SPECTROGRAPH_SAMPLERATE", 1000000, 2000000, 1},
                         {"SPECTROGRAPH_SETTINGS", "SPECTROGRAPH_GAIN", 0, 25, 0.1},
                         {"SPECTROGRAPH_SETTINGS", "SPECTROGRAPH_BANDWIDTH", 0, 0, 0},
                         {"SPECTROGRAPH_SETTINGS", "SPECTROGRAPH_BITSPERSAMPLE", 16, 16, 0}});
    return true;
}

bool RadioSim::updateProperties() {
    // Defaults are pushed only while connected; armCountDown does nothing if a timer is already
    // pending, so this and Connect never start two count-downs.
    if (isConnected()) {
        setupParams(static_cast<float>(DEFAULT_RATE), static_cast<float>(DEFAULT_FREQUENCY),
                    static_cast<float>(DEFAULT_BANDWIDTH), static_cast<float>(DEFAULT_GAIN));
        armCountDown();
    }
    return Spectrograph::updateProperties();
}

bool RadioSim::Connect() {
    ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_SESSION, "Simulator Spectrograph connected successfully!");
    // The thread only waits until StartStreaming or a disconnection wakes it; starting it stops
    // any earlier thread first.
    startStreamThread();
    armCountDown();
    return true;
}

bool RadioSim::Disconnect() {
    // Ending the integration first makes any later grabData find nothing running and leave the
    // buffer alone.
    endIntegration();
    // The stream thread ends (and is joined) before the buffer shrinks under it.
    stopStreamThread();
    setBufferSize(1);
    ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_SESSION, "Simulator Spectrograph disconnected successfully!");
    return true;
}

void RadioSim::setupParams(float sampleRate, float frequency, float bandwidth, float gain) {
    setFrequency(frequency);
    setSampleRate(sampleRate);
    // Bits per sample is always 16 here, whatever was asked; StartIntegration sizes the buffer
    // from it.
    setBPS(16);
    setBandwidth(bandwidth);
    setGain(gain);
}

// The element name is unused: each call applies the whole set of four values, which applySettings
// builds from the current ones plus the changed element.
void RadioSim::applySetting(const char*, const ReceiverSettings& s) {
    setupParams(s.sampleRate, s.frequency, s.bandwidth, s.gain);
}

bool RadioSim::StartIntegration(double seconds) {
    // Any running integration is ended first, so a new request replaces it instead of running
    // beside it.
    AbortIntegration();
    setIntegrationTime(seconds);
    // The absolute value turns a negative bit count such as -32 into 32. Example: 16 bits at
    // 1000000 samples per second for 0.5 s gives floor(16 * 500000 * 0.125) = 1000000 bytes.
    const int bits = std::abs(getBPS());
    // In 64 bits: rate x time can be far beyond an int.
    const double bytes = std::floor(bits * (getSampleRate() * seconds) * 0.125);
    // NaN, a negative product or more than 9.0e18 bytes is refused before the cast below; 9.0e18
    // lies under the largest 64-bit value, so the cast stays defined.
    if (!std::isfinite(bytes) || bytes < 0 || bytes > 9.0e18) {
        ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_ERROR, "An integration of %g bytes cannot be made.", bytes);
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(bytes);
    // sizeBuffer refuses more than half the machine's memory, and on that failure no integration
    // is begun.
    if (!sizeBuffer(size)) return false;
    // The clock starts only once the buffer exists, so TimerHit never counts down an integration
    // that has no buffer.
    beginIntegration(seconds);
    if (GetCapability() & SENSOR_HAS_STREAMING) {
        // The stream manager is made once, on the first streamed integration, and kept for later
        // ones.
        if (!Streamer) {
            Streamer = std::make_unique<ZANT::StreamManager>(this);
            Streamer->initProperties();
        }
        Streamer->setPixelFormat(ZANT::StreamManager::PIXEL_MONO, static_cast<uint8_t>(bits));
        // The frame width is the sample count, bytes * 8 / bits; a zero bit count is replaced by
        // 16 so the division never divides by zero.
        Streamer->setSize(static_cast<uint16_t>(size * 8 / static_cast<uint64_t>(bits ? bits : 16)), 1);
    }
    return true;
}

bool RadioSim::AbortIntegration() {
    endIntegration();
    return true;
}

void RadioSim::grabData() {
    // The buffer lock is held across the whole fill so the stream loop, which takes it to send a
    // frame, never reads a half-filled buffer; it is recursive because endIntegration takes it
    // again.
    BufferLock lock(sensorBufferLock);
    // Only a caller that finds the integration still running fills the buffer; after an abort, a
    // disconnection or an earlier grab this returns at once.
    if (!endIntegration()) return;
    ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_SESSION, "Downloading...");
    uint8_t* p = getBuffer();
    const std::size_t n = getBufferSize();
    // Never seeded: every run of the program makes the same samples, rand() % 255.
    for (std::size_t i = 0; i < n; ++i) {
        int32_t r = 0;
        // Draws come from the device's own state, so rand() callers and other devices do not shift
        // this sequence.
        random_r(&random_, &r);
        // Each byte is the draw modulo 255, so values fall in 0 to 254.
        p[i] = static_cast<uint8_t>(r % 255);
    }
    ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_SESSION, "Download complete.");
    IntegrationComplete();
}

// Begins and completes an integration in one call for the stream loop's frames; a refused start
// returns false without grabbing.
bool RadioSim::captureFrame(double seconds) {
    if (!StartIntegration(seconds)) return false;
    grabData();
    return true;
}

extern "C" {
void ISGetProperties(const char* dev) {
    // Each entry function forwards to the current device and does nothing once dropForTests has
    // emptied the slot.
    if (RadioSim* r = radiosim::receiver()) r->ISGetProperties(dev);
}
void ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    if (RadioSim* r = radiosim::receiver()) r->ISNewSwitch(dev, name, states, names, n);
}
void ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) {
    if (RadioSim* r = radiosim::receiver()) r->ISNewText(dev, name, texts, names, n);
}
void ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    if (RadioSim* r = radiosim::receiver()) r->ISNewNumber(dev, name, values, names, n);
}
void ISNewBLOB(const char* dev, const char* name, int sizes[], int blobsizes[], char* blobs[], char* formats[],
               char* names[], int n) {
    if (RadioSim* r = radiosim::receiver()) r->ISNewBLOB(dev, name, sizes, blobsizes, blobs, formats, names, n);
}
void ISSnoopDevice(XMLEle* root) {
    if (RadioSim* r = radiosim::receiver()) r->ISSnoopDevice(root);
}
}
