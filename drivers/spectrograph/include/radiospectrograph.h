// What the radio spectrograph programs share: the integration state and its count-down on the
// device timer, and the stream loop that turns integrations into stream frames on a thread of
// its own. Each program's device class derives from it and supplies the receiver side.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>

#include "zant/spectrograph.h"

// The range of one receiver setting or of the integration time.
struct SettingRange {
    const char* property;
    const char* element;
    double min, max, step;
};

// The receiver values a settings element asks for: the current ones with that element's new value,
// each as a single-precision float.
struct ReceiverSettings {
    float sampleRate, frequency, bandwidth, gain;
};

class RadioSpectrograph : public ZANT::Spectrograph {
public:
    RadioSpectrograph();
    ~RadioSpectrograph() override;

    // The count-down: every polling period while connected; whole seconds left are published,
    // and from the first tick with less than one second left the end of integration runs.
    void TimerHit() override;
    bool StartStreaming() override;
    bool StopStreaming() override;

    bool inIntegration() const;

protected:
    // After the framework's initProperties: the program's ranges (not sent), spectra as FITS files,
    // the auxiliary controls and a 500 ms polling period.
    void initRadioProperties(std::initializer_list<SettingRange> ranges);

    enum class SettingsMessage { NotOurs, Refused, Applied };
    // The settings handler's frame. For this device's "SPECTROGRAPH_SETTINGS": a message with a
    // value outside its element's range is refused whole (alert, with a message naming the element
    // and the range), since the receiver would take what the framework then refuses; otherwise
    // applySetting runs for each gain, frequency, sample-rate and bandwidth element in the order
    // sent, with the current values and that element's new one. Bits per sample and unknown names
    // are skipped.
    SettingsMessage applySettings(const char* dev, const char* name, const double values[], char* names[], int n);
    virtual void applySetting(const char* element, const ReceiverSettings& settings) = 0;
    // The framework's settings hook for the receivers that take every value at once (LimeSDR,
    // simulator): applySettings, then the vector sent as it stands, then the framework's handler.
    bool handleSettings(const char* dev, const char* name, double values[], char* names[], int n,
                        bool& result) override;

    // The program's end-of-integration step (the simulator makes its samples).
    virtual void integrationDone() {}
    // The next stream frame: start an integration of `seconds` and fill it; false ends nothing,
    // the frame is skipped.
    virtual bool captureFrame(double seconds) = 0;

    // Marks an integration of `seconds` as running from now (under the sensor's buffer lock).
    void beginIntegration(double seconds);
    // Clears the flag; true when it was set (one caller wins when two race).
    bool endIntegration();
    // A buffer of `bytes` for an integration, refused with a message (false, nothing allocated)
    // beyond half the machine's memory.
    bool sizeBuffer(uint64_t bytes);
    // Arms the count-down once (a second call while armed does nothing).
    void armCountDown();

    // The stream thread: started by startStreamThread, ended and joined by stopStreamThread.
    void startStreamThread();
    void stopStreamThread();

private:
    void streamLoop();

    bool inIntegration_ = false;  // guarded by sensorBufferLock
    double requested_ = 0;
    double start_ = 0;
    int countDownTimer_ = 0;

    std::mutex streamLock_;
    std::condition_variable streamWake_;
    int streaming_ = 0;       // guarded by streamLock_
    bool streamEnd_ = false;  // guarded by streamLock_
    std::thread streamThread_;
};
