// The radio spectrograph programs' shared behaviour: integration state, count-down, stream loop.
#include "radiospectrograph.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "zant/logger.h"
#include "zant/sexa.h"

namespace {
using BufferLock = std::lock_guard<std::recursive_mutex>;

// Whole milliseconds of a wall-clock reading, as seconds * 1000 + microseconds / 1000.
int64_t wholeMs(double t) {
    const double s = std::floor(t);
    // Example: t = 1700000000.25 gives 1700000000 * 1000 + 250000 / 1000 = 1700000000250; the
    // fraction is cut to whole microseconds, then to whole milliseconds.
    return static_cast<int64_t>(s) * 1000 + static_cast<int64_t>((t - s) * 1e6) / 1000;
}
}  // namespace

RadioSpectrograph::RadioSpectrograph() = default;

RadioSpectrograph::~RadioSpectrograph() {
    // The stream thread calls member functions of this object, so it is stopped and joined before
    // any member is destroyed.
    stopStreamThread();
}

// Applies each range to its property element, then sets the integration file extension, the
// auxiliary controls and a 500 ms polling period, which armCountDown uses for each tick.
void RadioSpectrograph::initRadioProperties(std::initializer_list<SettingRange> ranges) {
    for (const SettingRange& r : ranges) setMinMaxStep(r.property, r.element, r.min, r.max, r.step, false);
    setIntegrationFileExtension("fits");
    addAuxControls();
    setDefaultPollingPeriod(500);
}

RadioSpectrograph::SettingsMessage RadioSpectrograph::applySettings(const char* dev, const char* name,
                                                                    const double values[], char* names[],
                                                                    int n) {
    // A message for another device or property changes nothing and comes back as NotOurs, so
    // handleSettings can decline it.
    if (!dev || std::strcmp(dev, getDeviceName()) != 0 || !name || std::strcmp(name, SettingsNP.name) != 0)
        return SettingsMessage::NotOurs;
    // Every named element is checked before any is applied, so one refused value leaves all
    // settings as they were.
    for (int i = 0; i < n; ++i) {
        const INumber* e = names[i] ? IUFindNumber(&SettingsNP, names[i]) : nullptr;
        // Null names and names not in the settings property are skipped in both passes.
        if (!e) continue;
        // Equal bounds leave an element free, except the bits per sample: the receiver's sample
        // format is fixed, and that one value is its range.
        const bool ranged = e->min < e->max || e == &SettingsN[SPECTROGRAPH_BITSPERSAMPLE];
        // A non-finite value goes through the range check even on a free element.
        if ((ranged || !std::isfinite(values[i])) &&
            !IUCheckNumberRange(&SettingsNP, e->name, values[i], e->min, e->max)) {
            // The alert state is published at once; no setting has been changed.
            SettingsNP.s = STATE_ALERT;
            IDSetNumber(&SettingsNP, nullptr);
            return SettingsMessage::Refused;
        }
    }
    for (int i = 0; i < n; ++i) {
        const char* e = names[i];
        if (!e) continue;
        // Each element starts from the current four values, so a message carrying only the gain
        // keeps rate, frequency and bandwidth; a message with two elements applies two full sets,
        // the second built after the first was applied.
        ReceiverSettings s{static_cast<float>(getSampleRate()), static_cast<float>(getFrequency()),
                           static_cast<float>(getBandwidth()), static_cast<float>(getGain())};
        const float v = static_cast<float>(values[i]);
        if (std::strcmp(e, "SPECTROGRAPH_GAIN") == 0)
            s.gain = v;
        else if (std::strcmp(e, "SPECTROGRAPH_FREQUENCY") == 0)
            s.frequency = v;
        else if (std::strcmp(e, "SPECTROGRAPH_SAMPLERATE") == 0)
            s.sampleRate = v;
        else if (std::strcmp(e, "SPECTROGRAPH_BANDWIDTH") == 0)
            s.bandwidth = v;
        else
            continue;
        applySetting(e, s);
    }
    return SettingsMessage::Applied;
}

bool RadioSpectrograph::handleSettings(const char* dev, const char* name, double values[], char* names[],
                                       int n, bool& result) {
    const SettingsMessage message = applySettings(dev, name, values, names, n);
    if (message == SettingsMessage::NotOurs) return false;
    if (message == SettingsMessage::Refused) {
        result = false;
        return true;
    }
    // Accepted values are published before the base handler runs.
    IDSetNumber(&SettingsNP, nullptr);
    return Spectrograph::handleSettings(dev, name, values, names, n, result);
}

bool RadioSpectrograph::inIntegration() const {
    BufferLock lock(sensorBufferLock);
    return inIntegration_;
}

void RadioSpectrograph::beginIntegration(double seconds) {
    const double now = ZANT::clockNow();
    BufferLock lock(sensorBufferLock);
    requested_ = seconds;
    start_ = now;
    inIntegration_ = true;
}

// Returns whether an integration was running and clears it under the buffer lock, so of two racing
// callers only one sees true; grabData relies on this to fill the buffer at most once.
bool RadioSpectrograph::endIntegration() {
    BufferLock lock(sensorBufferLock);
    const bool was = inIntegration_;
    inIntegration_ = false;
    return was;
}

bool RadioSpectrograph::sizeBuffer(uint64_t bytes) {
    // The limit is half the physical memory: 2097152 pages of 4096 bytes allow 4294967296 bytes.
    // If sysconf gives no positive answer the limit is 2^31 bytes.
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    const uint64_t limit = pages > 0 && pageSize > 0
                               ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 2
                               : uint64_t{1} << 31;
    if (bytes > limit) {
        ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_ERROR,
                 "An integration of %llu bytes exceeds the limit of %llu bytes (half the machine's memory).",
                 static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(limit));
        return false;
    }
    return setBufferSize(static_cast<std::size_t>(bytes));
}

void RadioSpectrograph::armCountDown() {
    // A zero timer id means no tick is pending; TimerHit clears it before re-arming, so at most
    // one count-down timer runs.
    if (countDownTimer_ == 0) countDownTimer_ = SetTimer(pollingPeriod);
}

void RadioSpectrograph::TimerHit() {
    countDownTimer_ = 0;
    // While disconnected the timer is not re-armed, so the count-down stops until Connect or
    // updateProperties arms it again.
    if (!isConnected()) return;
    bool running;
    double requested, start;
    {
        // The three fields are copied together under the lock, so the logging and integrationDone
        // below run without holding it.
        BufferLock lock(sensorBufferLock);
        running = inIntegration_;
        requested = requested_;
        start = start_;
    }
    if (running) {
        const double elapsed = static_cast<double>(wholeMs(ZANT::clockNow()) - wholeMs(start)) / 1000.0;
        // The time left is truncated toward zero: 2.7 s left shows as 2, and anything under 1 s
        // counts as done, so a 0.5 s integration ends on the first tick.
        const int left = static_cast<int>(static_cast<float>(requested - elapsed));
        if (left <= 0) {
            ZANT_LOG(getDeviceName(), ZANT::Logger::DBG_SESSION, "Integration done, expecting data...");
            // 0 goes out before the end step, which may complete the integration (state OK).
            setIntegrationLeft(0);
            integrationDone();
        } else {
            setIntegrationLeft(left);
        }
    }
    // Re-armed whether or not an integration runs, so a later StartIntegration is seen on the next
    // tick.
    armCountDown();
}

bool RadioSpectrograph::StartStreaming() {
    {
        std::lock_guard<std::mutex> lock(streamLock_);
        // The flag changes under the stream mutex so the loop cannot miss it between its test and
        // its wait; the wake-up follows once the lock is released.
        streaming_ = 1;
    }
    streamWake_.notify_all();
    return true;
}

bool RadioSpectrograph::StopStreaming() {
    {
        std::lock_guard<std::mutex> lock(streamLock_);
        streaming_ = 0;
    }
    streamWake_.notify_all();
    return true;
}

void RadioSpectrograph::startStreamThread() {
    // Any earlier thread is stopped and joined, then the flags reset, so a reconnection leaves one
    // waiting loop, not two.
    stopStreamThread();
    {
        std::lock_guard<std::mutex> lock(streamLock_);
        streaming_ = 0;
        streamEnd_ = false;
    }
    streamThread_ = std::thread([this] { streamLoop(); });
}

void RadioSpectrograph::stopStreamThread() {
    {
        std::lock_guard<std::mutex> lock(streamLock_);
        // Setting streaming_ as well as the end flag makes the loop's first wait condition true;
        // the loop then checks the end flag and returns.
        streaming_ = 1;
        streamEnd_ = true;
    }
    streamWake_.notify_all();
    // Joining only a joinable thread lets this run again, as the destructor does after Disconnect.
    if (streamThread_.joinable()) streamThread_.join();
}

void RadioSpectrograph::streamLoop() {
    using Clock = std::chrono::steady_clock;
    // last marks when the previous frame's wait ended; each frame is due one frame time after it.
    Clock::time_point last = Clock::now();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(streamLock_);
            streamWake_.wait(lock, [this] { return streaming_ != 0 || streamEnd_; });
            // The end flag first: after a disconnection nothing more is started.
            if (streamEnd_) return;
        }
        // Without a stream manager each frame lasts 1 s.
        const double seconds = Streamer ? Streamer->getTargetExposure() : 1.0;
        const bool captured = captureFrame(seconds);
        // Paced by the frame duration on a monotonic clock; a disconnection cuts the wait short.
        const auto due =
            last + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        {
            std::unique_lock<std::mutex> lock(streamLock_);
            // Only the end flag ends this wait early; StartStreaming and StopStreaming wake-ups
            // leave it waiting until the due time.
            streamWake_.wait_until(lock, due, [this] { return streamEnd_; });
            if (streamEnd_) return;
        }
        last = Clock::now();
        // A refused capture, or one with no stream manager, sends nothing, yet the pacing above
        // was still kept.
        if (!captured || !Streamer) continue;
        BufferLock lock(sensorBufferLock);
        // Frames over INT32_MAX bytes are not sent, since the size is passed as 32 bits.
        if (getBufferSize() <= INT32_MAX)
            Streamer->newFrame(getBuffer(), static_cast<uint32_t>(getBufferSize()));
    }
}
