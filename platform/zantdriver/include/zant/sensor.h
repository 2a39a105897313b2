// ZANT::SensorInterface: the mix-in of devices that integrate a signal into a buffer (radio
// spectrographs). It owns the integration properties, turns requests into the integration
// operations a device overrides, keeps the sensor buffer, and sends a completed integration as a
// one-axis FITS file (or the buffer as it is) on "SENSOR_DATA".
//
// Threads: IntegrationComplete, the setters and the stream manager may be called from any
// thread; each changes its vector under the device's property lock and sends it whole. A thread
// that fills, replaces or resizes the buffer holds sensorBufferLock meanwhile.
#pragma once
#include <fitsio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "zant/property.h"
#include "zant/stream.h"

namespace ZANT {

class DefaultDevice;

class SensorInterface {
public:
    enum SensorCapability : uint32_t {
        SENSOR_CAN_ABORT = 1,
        SENSOR_HAS_STREAMING = 2,  // the stream manager's properties, while connected
    };

    explicit SensorInterface(DefaultDevice* device);
    virtual ~SensorInterface();
    SensorInterface(const SensorInterface&) = delete;
    SensorInterface& operator=(const SensorInterface&) = delete;

    // Integration operations a device overrides; the framework's answers refuse with
    // "not supported".
    virtual bool StartIntegration(double duration);
    virtual bool AbortIntegration();

    void SetCapability(uint32_t capability);  // takes effect at the next connection
    uint32_t GetCapability() const;
    bool HasStreaming() const { return (GetCapability() & SENSOR_HAS_STREAMING) != 0; }

    // Records the duration and the start (ZANT::clockNow()).
    void setIntegrationTime(double seconds);
    double getIntegrationTime() const;
    double getIntegrationStartTime() const;
    void setIntegrationLeft(double seconds);  // "SENSOR_INTEGRATION" busy with the time left, sent
    void setIntegrationFailed();              // alert, sent
    // "fits" at start; any other extension sends the buffer as it is.
    void setIntegrationFileExtension(const char* extension);
    std::string getIntegrationFileExtension() const;
    // Bits per sample of the buffer: 16 (unsigned words) or -32 (floats), host order.
    virtual void setBPS(int bps);
    int getBPS() const;

    // The buffer belongs to the sensor (malloc'd; never smaller than 1 byte). allocate: it is
    // reallocated to `bytes` (false, buffer and size unchanged, when memory is short); otherwise
    // only the recorded size changes.
    bool setBufferSize(std::size_t bytes, bool allocate = true);
    uint8_t* getBuffer() const;
    std::size_t getBufferSize() const;
    mutable std::recursive_mutex sensorBufferLock;

    // Sends the buffer ("SENSOR_DATA"), then "SENSOR_INTEGRATION" OK with 0 left. False (alert,
    // error logged) when nothing could be sent. Any thread.
    virtual bool IntegrationComplete();
    // FITS keywords of a completed integration; the base writes "DATE" and "EXPTIME".
    virtual void addFITSKeywords(fitsfile* fptr, int* status);

    // Handles "SENSOR_INTEGRATION" and the settings a device class adds (handleSettings); any
    // other name goes to the device base's ISNewNumber, whose result it returns.
    bool processNumber(const char* dev, const char* name, double values[], char* names[], int n);
    // Handles "SENSOR_ABORT_INTEGRATION" and the stream's switches; false when not the sensor's.
    bool processSwitch(const char* dev, const char* name, ISState* states, char* names[], int n);

    // Made by the sensor when its capability asks for streaming, or by the device.
    std::unique_ptr<StreamManager> Streamer;

protected:
    void initProperties(const char* group);
    // Defines or deletes the sensor's properties for the device's connection state.
    bool updateProperties();
    // A device class's own number settings; true when `name` is one of them (handled).
    virtual bool handleSettings(const char* dev, const char* name, double values[], char* names[], int n,
                                bool& result);
    // Narrows "SENSOR_INTEGRATION_VALUE"; false for another element.
    bool setIntegrationRange(const char* element, double min, double max, double step, bool sendToClient);

    DefaultDevice* sensorDevice_;

private:
    bool handleIntegration(double values[], char* names[], int n);
    bool deliver(const void* data, std::size_t size, const std::string& extension);

    uint32_t capability_ = 0;
    double duration_ = 0, start_ = 0;
    int bps_ = 16;
    char extension_[MAXNAME] = "fits";
    uint8_t* buffer_ = nullptr;
    std::size_t bufferSize_ = 0;
    INumber integrationN_[1]{};
    INumberVectorProperty integrationNP_{};
    ISwitch abortS_[1]{};
    ISwitchVectorProperty abortSP_{};
    IBLOB dataB_[1]{};
    IBLOBVectorProperty dataBP_{};
};

}  // namespace ZANT
