// RTLSDR: a radio spectrograph on an RTL-SDR receiver: an integration reads the receiver's
// 8-bit I/Q bytes on a reader thread into the sensor buffer, then sends them as a spectrum.
#pragma once
#include <rtl-sdr.h>

#include <atomic>
#include <thread>

#include "radiospectrograph.h"
#include "receivertable.h"

class RTLSDR : public RadioSpectrograph {
public:
    explicit RTLSDR(uint32_t index);
    ~RTLSDR() override;

    const char* getDefaultName() override { return "RTL-SDR Receiver"; }
    bool initProperties() override;
    bool updateProperties() override;
    bool Connect() override;
    bool Disconnect() override;
    bool StartIntegration(double seconds) override;
    bool AbortIntegration() override;

    void setupParams(float sampleRate, float frequency, float gain);
    // Takes `count` bytes of a block into the buffer; completes the integration once full.
    void grabData(const uint8_t* block, int count);

    static constexpr std::size_t MAX_BLOCK = 262144;

protected:
    void applySetting(const char* element, const ReceiverSettings& settings) override;
    // applySettings, then the framework's handler with the values the receiver now runs at.
    bool handleSettings(const char* dev, const char* name, double values[], char* names[], int n,
                        bool& result) override;
    bool captureFrame(double) override { return false; }  // no stream loop for this receiver

private:
    void stopReader();
    void readerLoop(std::size_t block);

    uint32_t index_;
    rtlsdr_dev_t* handle_ = nullptr;
    std::thread reader_;
    std::atomic<bool> readerRun_{false};
    std::size_t toFill_ = 0, offset_ = 0;  // guarded by sensorBufferLock
};
