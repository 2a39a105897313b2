// LIMESDR: board set-up, the receive stream of an integration, and the program's device table.
#include "LIMESDR.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "zant/logger.h"

namespace {
using BufferLock = std::lock_guard<std::recursive_mutex>;
constexpr int LIME_CAPABILITY = 19;
constexpr unsigned RECEIVE_TIMEOUT_MS = 1000;
}  // namespace

// Only the index is kept; no board is touched until Connect opens the board at that position in
// the LimeSuite device list.
LIMESDR::LIMESDR(uint32_t index) : index_(index) {}

// The stream is destroyed while device_ is still open, because stopStream passes device_ to
// LMS_DestroyStream; stopStream does nothing when no stream is live.
LIMESDR::~LIMESDR() {
    stopStream();
    if (device_) LMS_Close(device_);
}

bool LIMESDR::initProperties() {
    SetCapability(LIME_CAPABILITY);
    Spectrograph::initProperties();
    // Bits per sample is pinned at -32 (min equals max), matching setBPS(-32) and the float sample
    // format; gain runs 0 to 1 because setupParams passes it as a normalized gain.
    initRadioProperties({{"SENSOR_INTEGRATION", "SENSOR_INTEGRATION_VALUE", 0.001, 86164.092, 0.001},
                         {"SPECTROGRAPH_SETTINGS", "SPECTROGRAPH_FREQUENCY", 400000000, 3800000000, 1},
                         {"SPECTROGRAPH_SETTINGS", "SPECTROGRAPH_SAMPLERATE", 2000000, 28000000, 1},
                         {"SPECTROGRAPH_SETTINGS", "SPECTROGRAPH_GAIN", 0, 1, 0.01},
                         {"SPECTROGRAPH_SETTINGS", "SPECTROGRAPH_BANDWIDTH", 400000000, 3800000000, 1},
                         {"SPECTROGRAPH_SETTINGS", "SPECTROGRAPH_BITSPERSAMPLE", -32, -32, 0}});
    return true;
}

bool LIMESDR::updateProperties() {
    Spectrograph::updateProperties();
    if (isConnected()) {
        // The connect-time values go straight to setupParams, not through the settings handler,
        // and become the current values; armCountDown starts the per-tick count-down only once
        // however often this runs.
        setupParams(1000000, 1420000000, 10000, 10);
        armCountDown();
    }
    return true;
}

bool LIMESDR::Connect() {
    // The list is read again: a board may have gone since the device table was made.
    const int count = LMS_GetDeviceList(nullptr);
    // A negative count yields an empty list, so listed is 0 and the open below is refused. The
    // second result is capped at count so list[index_] stays inside the vector: with count 2 and a
    // third board appearing, listed stays 2 and index 2 is refused.
    std::vector<lms_info_str_t> list(static_cast<std::size_t>(std::max(count, 0)));
    const int listed = list.empty() ? 0 : std::min(LMS_GetDeviceList(list.data()), count);
    // The index test short-circuits before list[index_] is read; the int64_t cast compares the
    // unsigned index with listed without wrapping.
    if (static_cast<int64_t>(index_) >= listed || LMS_Open(&device_, list[index_], nullptr) < 0) {
        // Cleared so Disconnect and the destructor never close a handle that failed to open.
        device_ = nullptr;
        ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_ERROR, "Failed to open limesdr device index %u.", index_);
        return false;
    }
    // A failed start-up only warns; the device still counts as connected.
    if (LMS_Init(device_) != 0 || LMS_EnableChannel(device_, LMS_CH_RX, 0, true) != 0)
        ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_WARNING, "The board reported an error while starting up.");
    ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_SESSION, "LIME-SDR Spectrograph connected successfully!");
    return true;
}

bool LIMESDR::Disconnect() {
    // The stream goes before the board closes under it.
    AbortIntegration();
    if (device_) LMS_Close(device_);
    device_ = nullptr;
    setBufferSize(1);
    ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_SESSION, "LIME-SDR Spectrograph disconnected successfully!");
    return true;
}

void LIMESDR::setupParams(float sampleRate, float frequency, float bandwidth, float gain) {
    setBPS(-32);
    // Without a board nothing is sent and the current values stay as they were.
    if (!device_) return;
    // Every call is attempted even after one fails; failures are only counted for the log line.
    int errors = 0;
    errors += LMS_SetAntenna(device_, LMS_CH_RX, 0, 0) != 0;
    errors += LMS_SetNormalizedGain(device_, LMS_CH_RX, 0, gain) != 0;
    errors += LMS_SetLOFrequency(device_, LMS_CH_RX, 0, frequency) != 0;
    errors += LMS_SetSampleRate(device_, sampleRate, 0) != 0;
    errors += LMS_Calibrate(device_, LMS_CH_RX, 0, bandwidth, 0) != 0;
    if (errors) ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_SESSION, "Error(s) setting parameters.");
    // The board reads nothing back: what it was asked for becomes current, so that changing one
    // setting keeps the others and the spectra carry what the board runs at.
    setSampleRate(sampleRate);
    setFrequency(frequency);
    setBandwidth(bandwidth);
    setGain(gain);
}

void LIMESDR::applySetting(const char*, const ReceiverSettings& s) {
    setupParams(s.sampleRate, s.frequency, s.bandwidth, s.gain);
}

bool LIMESDR::StartIntegration(double seconds) {
    AbortIntegration();  // a live stream goes first
    setIntegrationTime(seconds);
    // A sample rate of 1e6 and 0.0015 s give 1500 samples, or a 12000-byte buffer; !(samples > 0)
    // also refuses NaN.
    const double samples = std::floor(getSampleRate() * seconds);
    if (!(samples > 0)) {
        ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_ERROR, "An integration of %g samples cannot be made.", samples);
        return false;
    }
    // fifoSize is a uint32_t, so larger counts are refused instead of being truncated.
    if (samples > UINT32_MAX) {
        ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_ERROR,
                 "An integration of %.0f samples exceeds the board's FIFO limit of %u samples.", samples, UINT32_MAX);
        return false;
    }
    const uint64_t count = static_cast<uint64_t>(samples);
    if (!device_ || !sizeBuffer(count * BYTES_PER_SAMPLE)) return false;
    samples_ = count;
    toReceive_ = 0;
    // The stream struct is rebuilt from zero each time so no handle or field carries over from the
    // last integration.
    stream_ = lms_stream_t{};
    stream_.isTx = LMS_CH_RX;
    stream_.channel = 0;
    // The FIFO holds the whole integration, which lets integrationDone wait until it reports full.
    stream_.fifoSize = static_cast<uint32_t>(count);
    stream_.throughputVsLatency = 0.5f;
    stream_.dataFmt = lms_stream_t::LMS_FMT_F32;
    if (LMS_SetupStream(device_, &stream_) != 0) {
        ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_ERROR, "The board refused the receive stream.");
        return false;
    }
    // Set before the start so that a failed start is torn down by stopStream.
    streamLive_ = true;
    if (LMS_StartStream(&stream_) != 0) {
        ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_ERROR, "The board did not start the receive stream.");
        stopStream();
        return false;
    }
    // The integration is only marked running once the stream runs, so the count-down never waits
    // on a stream that does not exist.
    beginIntegration(seconds);
    ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_SESSION, "Integration started...");
    return true;
}

bool LIMESDR::AbortIntegration() {
    endIntegration();
    stopStream();
    return true;
}

void LIMESDR::stopStream() {
    if (!streamLive_) return;
    // Cleared first, so a second call returns at once and the stream is never stopped or destroyed
    // twice.
    streamLive_ = false;
    const int stopped = LMS_StopStream(&stream_);
    if (LMS_DestroyStream(device_, &stream_) != 0 || stopped != 0)
        ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_WARNING, "The board reported an error while ending the stream.");
}

void LIMESDR::integrationDone() {
    if (!streamLive_) return;
    lms_stream_status_t status{};
    if (LMS_GetStreamStatus(&stream_, &status) != 0) return;
    // Until the FIFO reports full, or while the status call fails, nothing is received and the
    // integration stays running.
    if (status.active && status.fifoFilledCount >= status.fifoSize) {
        toReceive_ = status.fifoFilledCount;
        grabData();
    }
}

void LIMESDR::grabData() {
    BufferLock lock(sensorBufferLock);
    if (!inIntegration() || !streamLive_) return;
    ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_SESSION, "Downloading...");
    // Never more than the buffer holds, whatever the FIFO reports.
    const uint64_t count = std::min(toReceive_, samples_);
    const int got = LMS_RecvStream(&stream_, getBuffer(), count, nullptr, RECEIVE_TIMEOUT_MS);
    // The stream and the integration both end before the result is checked, so success and failure
    // alike leave no live stream.
    stopStream();
    endIntegration();
    if (got <= 0) {
        ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_ERROR, "No samples arrived from the board (%d).", got);
        setIntegrationFailed();
        return;
    }
    if (static_cast<uint64_t>(got) < count) {
        // Only what arrived goes out, never the bytes behind it.
        ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_WARNING, "Only %d of %llu samples arrived.", got,
                 static_cast<unsigned long long>(count));
        // If 1200 of 1500 samples arrive, the buffer is cut to 9600 bytes.
        setBufferSize(static_cast<std::size_t>(got) * BYTES_PER_SAMPLE, false);
    }
    ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_SESSION, "Download complete.");
    IntegrationComplete();
}

ReceiverTable& receiverTable() {
    static ReceiverTable t("LIME-SDR Receiver", "No LIMESDR receivers detected. Power on?",
                           [] { return LMS_GetDeviceList(nullptr); },
                           [](int index) { return std::make_unique<LIMESDR>(static_cast<uint32_t>(index)); });
    return t;
}
