// RTLSDR: receiver set-up, the reader thread, and the program's device table.
#include "RTLSDR.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "zant/logger.h"

namespace {
using BufferLock = std::lock_guard<std::recursive_mutex>;
constexpr int RTL_CAPABILITY = 19;
}  // namespace

// The capability is set at construction, before initProperties runs.
RTLSDR::RTLSDR(uint32_t index) : index_(index) {
    SetCapability(RTL_CAPABILITY);
}

RTLSDR::~RTLSDR() {
    stopReader();
    if (handle_) rtlsdr_close(handle_);
}

bool RTLSDR::initProperties() {
    Spectrograph::initProperties();
    // Bits per sample is pinned at 16, as setupParams sets it; sample rate and bandwidth share one
    // range and step because the bandwidth follows the rate.
    initRadioProperties({{"SPECTROGRAPH_INTEGRATION", "SPECTROGRAPH_INTEGRATION_VALUE", 0.001, 86164.098903691, 0.001},
                         {"SPECTROGRAPH_SETTINGS", "SPECTROGRAPH_FREQUENCY", 24000000, 2000000000, 1},
                         {"SPECTROGRAPH_SETTINGS", "SPECTROGRAPH_SAMPLERATE", 250000, 2000000, 250000},
                         {"SPECTROGRAPH_SETTINGS", "SPECTROGRAPH_GAIN", 0, 25, 0.1},
                         {"SPECTROGRAPH_SETTINGS", "SPECTROGRAPH_BANDWIDTH", 250000, 2000000, 250000},
                         {"SPECTROGRAPH_SETTINGS", "SPECTROGRAPH_BITSPERSAMPLE", 16, 16, 0}});
    return true;
}

bool RTLSDR::updateProperties() {
    Spectrograph::updateProperties();
    if (isConnected()) {
        // No bandwidth is passed: setupParams tunes it to the sample rate.
        setupParams(1000000, 1420000000, 10);
        armCountDown();
    }
    return true;
}

bool RTLSDR::Connect() {
    if (rtlsdr_open(&handle_, index_) < 0) {
        // Cleared so that Disconnect and the destructor never close a handle that failed to open.
        handle_ = nullptr;
        ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_ERROR, "Failed to open rtlsdr device index %u.", index_);
        return false;
    }
    ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_SESSION, "RTL-SDR Spectrograph connected successfully!");
    return true;
}

bool RTLSDR::Disconnect() {
    // The reader ends before the receiver closes and the buffer shrinks under it.
    AbortIntegration();
    if (handle_) rtlsdr_close(handle_);
    handle_ = nullptr;
    setBufferSize(1);
    ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_SESSION, "RTL-SDR Spectrograph disconnected successfully!");
    return true;
}

void RTLSDR::setupParams(float sampleRate, float frequency, float gain) {
    if (!handle_) return;
    // The rate is truncated to a whole number and used both as the sample rate and as the tuner
    // bandwidth.
    const uint32_t rate = static_cast<uint32_t>(sampleRate);
    int issues = 0;
    issues += rtlsdr_set_agc_mode(handle_, 0) != 0;
    issues += rtlsdr_set_tuner_gain_mode(handle_, 1) != 0;
    // The tuner gain is set in tenths of a dB: a gain of 12.5 is sent as 125 and read back divided
    // by 10.
    issues += rtlsdr_set_tuner_gain(handle_, static_cast<int>(gain * 10)) != 0;
    issues += rtlsdr_set_center_freq(handle_, static_cast<uint32_t>(frequency)) != 0;
    issues += rtlsdr_set_sample_rate(handle_, rate) != 0;
    issues += rtlsdr_set_tuner_bandwidth(handle_, rate) != 0;
    if (issues) ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_SESSION, "Issue(s) setting parameters.");
    // What the receiver accepted becomes current.
    setBPS(16);
    setGain(rtlsdr_get_tuner_gain(handle_) / 10.0);
    setFrequency(rtlsdr_get_center_freq(handle_));
    setSampleRate(rtlsdr_get_sample_rate(handle_));
    setBandwidth(rtlsdr_get_sample_rate(handle_));
}

void RTLSDR::applySetting(const char* element, const ReceiverSettings& s) {
    if (std::strcmp(element, "SPECTROGRAPH_BANDWIDTH") == 0) return;  // follows the sample rate
    setupParams(s.sampleRate, s.frequency, s.gain);
    // After a rate change the bandwidth range collapses to the new rate: at 2e6 its min, max and
    // step are all 2e6.
    if (std::strcmp(element, "SPECTROGRAPH_SAMPLERATE") == 0) {
        const double now = getSampleRate();
        setMinMaxStep("SPECTROGRAPH_SETTINGS", "SPECTROGRAPH_BANDWIDTH", now, now, now, false);
    }
}

bool RTLSDR::handleSettings(const char* dev, const char* name, double values[], char* names[], int n,
                            bool& result) {
    const SettingsMessage message = applySettings(dev, name, values, names, n);
    // Returning false for other properties leaves them to the framework's own handlers.
    if (message == SettingsMessage::NotOurs) return false;
    if (message == SettingsMessage::Refused) {
        result = false;
        return true;
    }
    // The current value under each incoming name (never more values than the client sent).
    std::vector<double> current(values, values + n);
    for (int i = 0; i < n; ++i) {
        if (std::strcmp(names[i], "SPECTROGRAPH_GAIN") == 0) current[i] = getGain();
        if (std::strcmp(names[i], "SPECTROGRAPH_FREQUENCY") == 0) current[i] = getFrequency();
        if (std::strcmp(names[i], "SPECTROGRAPH_BANDWIDTH") == 0) current[i] = getBandwidth();
        if (std::strcmp(names[i], "SPECTROGRAPH_BITSPERSAMPLE") == 0) current[i] = 16;
        if (std::strcmp(names[i], "SPECTROGRAPH_SAMPLERATE") == 0) current[i] = getSampleRate();
    }
    return Spectrograph::handleSettings(dev, name, current.data(), names, n, result);
}

bool RTLSDR::StartIntegration(double seconds) {
    AbortIntegration();  // ends and joins the previous reader
    setIntegrationTime(seconds);
    const double bytes = std::floor(2.0 * getSampleRate() * seconds);
    if (!(bytes > 0) || bytes > 9.0e18) {
        ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_ERROR, "An integration of %g bytes cannot be made.", bytes);
        return false;
    }
    if (!handle_ || !sizeBuffer(static_cast<uint64_t>(bytes))) return false;
    {
        // Reset under the lock because the reader thread changes both counters in grabData.
        BufferLock lock(sensorBufferLock);
        offset_ = 0;
        toFill_ = static_cast<std::size_t>(bytes);
    }
    ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_SESSION, "Integration started...");
    // Marked running before the thread starts, since the reader loop exits as soon as
    // inIntegration is false.
    beginIntegration(seconds);
    readerRun_ = true;
    // 2000 bytes give a 2000-byte block; 4e6 bytes give blocks of 262144.
    const std::size_t block = std::min<std::size_t>(static_cast<std::size_t>(bytes), MAX_BLOCK);
    reader_ = std::thread([this, block] { readerLoop(block); });
    return true;
}

bool RTLSDR::AbortIntegration() {
    // Clearing the flag first also stops the reader loop's condition, so the join below does not
    // wait on further reads.
    endIntegration();
    stopReader();
    return true;
}

void RTLSDR::stopReader() {
    readerRun_ = false;
    // Never joined under the buffer lock: the reader takes it for each block.
    if (reader_.joinable()) reader_.join();
}

void RTLSDR::readerLoop(std::size_t block) {
    std::vector<uint8_t> buffer(block);  // released when the reader ends
    // The receiver's buffer is reset so that the integration starts from fresh samples.
    if (rtlsdr_reset_buffer(handle_) != 0)
        ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_SESSION, "Issue(s) setting parameters.");
    // Ends on abort, on stopReader, or once grabData has filled the buffer and ended the
    // integration.
    while (readerRun_ && inIntegration()) {
        int read = 0;
        const int rc = rtlsdr_read_sync(handle_, buffer.data(), static_cast<int>(block), &read);
        if (rc < 0) {
            ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_ERROR, "Reading the receiver failed (%d).", rc);
            return;
        }
        grabData(buffer.data(), read);
    }
}

void RTLSDR::grabData(const uint8_t* block, int count) {
    BufferLock lock(sensorBufferLock);
    if (!inIntegration()) return;
    // A negative count is treated as zero, and the copy never passes what is left: with 500 bytes
    // to fill and 2000 read, 500 are copied.
    const std::size_t n = std::min(static_cast<std::size_t>(count > 0 ? count : 0), toFill_);
    if (n > 0) {
        std::memcpy(getBuffer() + offset_, block, n);
        offset_ += n;
        toFill_ -= n;
    }
    if (toFill_ > 0) return;
    // This completes under the buffer lock, and endIntegration lets only one caller win when an
    // abort races it.
    endIntegration();
    ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_SESSION, "Download complete.");
    IntegrationComplete();
}

ReceiverTable& receiverTable() {
    // The device count is an unsigned value, cast to int for the table.
    static ReceiverTable t("RTL-SDR Receiver", "No RTLSDR receivers detected. Power on?",
                           [] { return static_cast<int>(rtlsdr_get_device_count()); },
                           [](int index) { return std::make_unique<RTLSDR>(static_cast<uint32_t>(index)); });
    return t;
}
