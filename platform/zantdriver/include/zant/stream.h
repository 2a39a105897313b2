// ZANT::StreamManager: a device's video stream. It owns the stream properties, asks the device
// to start and stop (DefaultDevice::StartStreaming / StopStreaming) and sends each frame a
// driver hands it as one BLOB while the stream is on. Every call is safe from any thread.
#pragma once
#include <cstdint>

#include "zant/property.h"

namespace ZANT {

class DefaultDevice;

class StreamManager {
public:
    // Pixel formats of "STREAM_INFO" PIXEL_FORMAT.
    enum PixelFormat : uint32_t { PIXEL_MONO = 0, PIXEL_RGB = 100 };

    explicit StreamManager(DefaultDevice* device);
    ~StreamManager();
    StreamManager(const StreamManager&) = delete;
    StreamManager& operator=(const StreamManager&) = delete;

    // Fills the properties (call it from the device's initProperties, once the name is fixed).
    void initProperties();
    // Defines the properties (or deletes them when `show` is false); the device decides, from
    // its connection and its streaming capability.
    void updateProperties(bool show);
    // True when the property is the stream's (handled, maybe refused).
    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n);
    bool ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n);

    // PIXEL_RGB: 8-bit RGB interleaved; PIXEL_MONO: one sample per pixel.
    void setPixelFormat(uint32_t code, uint8_t bits);
    void setSize(uint16_t width, uint16_t height);
    // Sends exactly `size` bytes as one ".stream" BLOB while the stream is on; false (frame
    // dropped) while it is off.
    bool newFrame(const uint8_t* buffer, uint32_t size);

    bool isStreaming() const;
    // "STREAM_EXPOSURE": the duration of one frame, in seconds.
    double getTargetExposure() const;

private:
    DefaultDevice* device_;
    bool streaming_ = false;  // guarded by the device's property lock
    ISwitch stateS_[2]{};
    ISwitchVectorProperty stateSP_{};
    INumber exposureN_[1]{};
    INumberVectorProperty exposureNP_{};
    INumber infoN_[4]{};
    INumberVectorProperty infoNP_{};
    IBLOB frameB_[1]{};
    IBLOBVectorProperty frameBP_{};
};

}  // namespace ZANT
