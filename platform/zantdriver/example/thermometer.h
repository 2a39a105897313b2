// Example device for the framework's tests: a thermometer on a serial line or TCP that
// answers a handshake, is polled every pollingPeriod, keeps a saved calibration offset, has a
// heater switch that sends a command, and hands its data log to the client as a BLOB.
#pragma once
#include <vector>

#include "zant/connection.h"
#include "zant/device.h"

class Thermometer : public ZANT::DefaultDevice {
public:
    Thermometer();
    ~Thermometer() override;

    const char* getDefaultName() override { return "Zant Thermometer"; }
    bool initProperties() override;
    bool updateProperties() override;
    bool ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) override;
    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) override;
    bool saveConfigItems(FILE* fp) override;
    void TimerHit() override;

private:
    bool handshake();
    int port() const;
    // Sends a command and reads one '#'-terminated reply (without the '#'); false with a
    // message naming the failure.
    template <std::size_t N>
    bool exchange(const char* command, char (&reply)[N]);
    bool readTemperature(double& celsius);
    bool fetchLog();

    Connection::Serial serial_;
    Connection::TCP tcp_;
    int pollTimer_ = 0;
    std::vector<char> log_;

    INumber temperatureN_[1]{};
    INumberVectorProperty temperatureNP_{};  // "TEMPERATURE": read-only, polled
    INumber offsetN_[1]{};
    INumberVectorProperty offsetNP_{};  // "OFFSET": calibration, saved
    ISwitch heaterS_[2]{};
    ISwitchVectorProperty heaterSP_{};  // "HEATER": ON / OFF
    ISwitch dumpS_[1]{};
    ISwitchVectorProperty dumpSP_{};  // "DUMP_LOG": fetch the log
    IBLOB logB_[1]{};
    IBLOBVectorProperty logBP_{};  // "LOG": the log as ".bin"
};
