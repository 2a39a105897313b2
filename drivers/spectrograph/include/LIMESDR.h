// LIMESDR: a radio spectrograph on a LimeSDR board: an integration runs a receive stream of
// 32-bit float I/Q samples into the board's FIFO and, once the FIFO holds the requested seconds,
// receives them into the sensor buffer and sends them as a spectrum.
#pragma once
#include <lime/LimeSuite.h>

#include <cstdint>

#include "radiospectrograph.h"
#include "receivertable.h"

class LIMESDR : public RadioSpectrograph {
public:
    explicit LIMESDR(uint32_t index);
    ~LIMESDR() override;

    const char* getDefaultName() override { return "LIME-SDR Receiver"; }
    bool initProperties() override;
    bool updateProperties() override;
    bool Connect() override;
    bool Disconnect() override;
    bool StartIntegration(double seconds) override;
    // Always ends the integration: a live stream is stopped and destroyed.
    bool AbortIntegration() override;
    // This receiver streams no frames: the framework's answer.
    bool StartStreaming() override { return DefaultDevice::StartStreaming(); }
    bool StopStreaming() override { return DefaultDevice::StopStreaming(); }

    void setupParams(float sampleRate, float frequency, float bandwidth, float gain);
    // Receives the samples waiting in the FIFO (at most what the buffer holds) and completes the
    // integration.
    void grabData();

    // An I and a Q 32-bit float a sample.
    static constexpr uint64_t BYTES_PER_SAMPLE = 8;

protected:
    void applySetting(const char* element, const ReceiverSettings& settings) override;
    // At the end of the count-down: receive once the FIFO is full.
    void integrationDone() override;
    bool captureFrame(double) override { return false; }

private:
    void stopStream();

    uint32_t index_;
    lms_device_t* device_ = nullptr;
    lms_stream_t stream_{};
    bool streamLive_ = false;  // set up and not yet destroyed
    uint64_t samples_ = 0;     // what the buffer holds
    uint64_t toReceive_ = 0;
};
