// ZANT::DefaultDevice: the base of every device a driver program serves. It owns the standard
// properties ("CONNECTION", "DRIVER_INFO", the auxiliary controls), the connection plug-ins,
// the configuration file and the device's timers; derived classes pass what they do not own
// to it and it answers true when it took the property.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zant/connection.h"
#include "zant/property.h"
#include "zant/xmlele.h"

namespace ZANT {

// Bits of the driver interface word ("DRIVER_INFO" DRIVER_INTERFACE).
enum DriverInterface : uint32_t {
    GENERAL_INTERFACE = 0,
    TELESCOPE_INTERFACE = 1u << 0,
    CCD_INTERFACE = 1u << 1,
    GUIDER_INTERFACE = 1u << 2,
    FOCUSER_INTERFACE = 1u << 3,
    WEATHER_INTERFACE = 1u << 7,
    SPECTROGRAPH_INTERFACE = 1u << 12,
    CORRELATOR_INTERFACE = 1u << 13,
};

class DefaultDevice {
public:
    DefaultDevice();
    virtual ~DefaultDevice();
    DefaultDevice(const DefaultDevice&) = delete;
    DefaultDevice& operator=(const DefaultDevice&) = delete;

    // Called once, at the first property request, after the device name is fixed.
    virtual bool initProperties();
    // Called after each connect and each disconnect.
    virtual bool updateProperties();
    virtual void ISGetProperties(const char* dev);
    virtual bool ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n);
    virtual bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n);
    virtual bool ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n);
    virtual bool ISNewBLOB(const char* dev, const char* name, int sizes[], int blobsizes[], char* blobs[],
                           char* formats[], char* names[], int n);
    virtual bool ISSnoopDevice(XMLEle* root);
    // Writes the device's settings (IUSaveConfigNumber and kin); the base writes the connection
    // mode and settings, "DEBUG" and "POLLING_PERIOD".
    virtual bool saveConfigItems(FILE* fp);
    virtual void debugTriggered(bool enable);       // on every "DEBUG" change
    virtual void simulationTriggered(bool enable);  // on every "SIMULATION" change
    virtual const char* getDefaultName() = 0;
    virtual const char* getDriverName();  // default: the program name
    // The base opens the active connection and runs its handshake; false leaves it closed.
    virtual bool Connect();
    virtual bool Disconnect();
    // One call per SetTimer.
    virtual void TimerHit();
    // Video streaming, asked for by the device's stream manager (zant/stream.h); the
    // framework's own answers refuse with "not supported".
    virtual bool StartStreaming();
    virtual bool StopStreaming();

    // The device name: fixed from getDefaultName() at the framework's first call into the
    // device (or by setDeviceName before it); never ask for it in a constructor. Names are cut
    // to 63 characters, as every vector carries them.
    const char* getDeviceName();
    void setDeviceName(const char* name);
    bool isConnected() const { return connected_; }
    bool isSimulation() const;
    bool isDebug() const;
    void setVersion(uint16_t major, uint16_t minor);
    uint16_t getMajorVersion() const { return major_; }
    uint16_t getMinorVersion() const { return minor_; }
    uint32_t getDriverInterface() const { return interface_; }
    void setDriverInterface(uint32_t value);

    // "DEBUG", "SIMULATION", "CONFIG_PROCESS" (load, save) and "POLLING_PERIOD" (ms).
    void addAuxControls();

    // Define (or re-send) a property and keep it in the device's list.
    void defineNumber(INumberVectorProperty* nvp);
    void defineSwitch(ISwitchVectorProperty* svp);
    void defineText(ITextVectorProperty* tvp);
    void defineLight(ILightVectorProperty* lvp);
    void defineBLOB(IBLOBVectorProperty* bvp);
    // False when no such property was defined (nothing is sent then).
    bool deleteProperty(const char* propertyName);

    // Configuration file $HOME/.zant/<device>_config.xml. property null: all settings.
    virtual bool saveConfig(bool silent = false, const char* property = nullptr);
    // Replays saved settings through this device's handlers; property null: all of them.
    // False when the file (or the property in it) is absent or a handler refused it.
    virtual bool loadConfig(bool silent = false, const char* property = nullptr);

    // The device does not own the plug-in; it must outlive the device's use of it.
    void registerConnection(Connection::Interface* connection);
    Connection::Interface* getActiveConnection() const { return active_; }
    const char* getActiveConnectionName() const { return active_ ? active_->name() : ""; }

    // One TimerHit after ms milliseconds; returns the timer id.
    int SetTimer(uint32_t ms);
    void RemoveTimer(int id);

    uint32_t pollingPeriod = 1000;  // ms between polls; mount classes write it
    // The polling period a device starts with (call it in initProperties): a saved
    // "POLLING_PERIOD" still replays over it at connection.
    void setDefaultPollingPeriod(uint32_t ms);

    // Guards the values of the device's vectors that worker threads change (chip, stream and
    // sensor setters): hold it while changing or reading such a vector, never while calling out
    // to driver code. The framework's re-definitions hold it.
    std::recursive_mutex& propertyLock() const { return propertyLock_; }

protected:
    ISwitchVectorProperty ConnectionSP{};
    ITextVectorProperty DriverInfoTP{};
    ISwitchVectorProperty DebugSP{};
    ISwitchVectorProperty SimulationSP{};
    ISwitchVectorProperty ConfigProcessSP{};
    INumberVectorProperty PollPeriodNP{};

private:
    struct Prop {
        char type;
        void* vec;
    };
    void fixName();
    void fillBaseProperties();
    void defineBaseProperties();
    void defineProp(char type, void* vec);
    Prop* findProp(const char* name);
    void connectRequested();
    void disconnectRequested();
    void setActiveConnection(Connection::Interface* c, bool define);
    bool isConnectionSetting(const char* name) const;
    void syncDriverInfo();
    static void timerThunk(void* self);
    enum class Replay { All, ConnectionSettings, Others };
    bool replay(const XMLEle& root, const char* only, Replay which);

    mutable std::recursive_mutex propertyLock_;
    std::string name_;
    bool nameFixed_ = false;
    bool initialized_ = false;
    bool connected_ = false;
    bool auxControls_ = false;
    uint16_t major_ = 1, minor_ = 0;
    uint32_t interface_ = GENERAL_INTERFACE;
    std::vector<Prop> props_;
    std::vector<Connection::Interface*> connections_;
    Connection::Interface* active_ = nullptr;
    struct TimerTicket {
        DefaultDevice* device;
        int id;
    };
    std::map<int, std::unique_ptr<TimerTicket>> timers_;  // armed by SetTimer, not yet fired

    ISwitch ConnectionS[2]{};
    IText DriverInfoT[4]{};
    ISwitch DebugS[2]{};
    ISwitch SimulationS[2]{};
    ISwitch ConfigProcessS[2]{};
    INumber PollPeriodN[1]{};
    std::vector<ISwitch> ModeS;
    ISwitchVectorProperty ModeSP{};
};

// The device base under the name some drivers call it by.
using BaseDevice = DefaultDevice;

}  // namespace ZANT
