// LX200ZEQ25: iOptron controllers of the ZEQ25 family (ZEQ25, iEQ45/iEQ30, iEQ45 AA, SmartEQ),
// and the pieces the whole iOptron family shares: the ":V#" handshake, the unlocked standard
// procedure and the simulator step.
#pragma once

#include "lx200generic.h"

namespace ioptron {

// Who is speaking in the family's log lines: the device, the source unit and the driver's own
// "Scope Verbose" level.
struct Identity {
    const char* device;
    const char* unit;
    unsigned verbose;
};

// A reply wait of `seconds`, shortened by the command layer's test time-out when that is lower.
int replyTimeout(int seconds);
// The ":V#" handshake: two tries 50 ms apart, true on exactly "V1.00#". `maker` is the
// controller's name in the first log line.
bool handshake(int fd, const Identity& id, const char* maker);
// Writes `command` and reads its one status byte: 0, -1 on '0', or the tty error.
int standardProcedure(int fd, const char* command, const Identity& id);
// Writes a command that has no reply, then discards pending input; the write's result.
int sendWithoutReply(int fd, const char* command, const Identity& id);
// Reads up to '#' (at most N-1 bytes) within `seconds`; the reply is terminated after the bytes
// read. An over-long reply is drained and fails.
int readSection(int fd, char* buf, std::size_t size, int seconds, int* n);
// Logs a tty error as the family does: its text at error level.
void logTtyError(const Identity& id, int code);

// One step of the family's simulated mount. `lastTime` holds the previous step's clock (0 before
// the first). Returns true when a slew or park arrived in this step.
bool simulatorStep(double& ra, double& dec, double targetRA, double targetDE, bool moving, bool tracking,
                   double& lastTime);

}  // namespace ioptron

class LX200ZEQ25 : public LX200Generic {
public:
    LX200ZEQ25();

    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) override;
    bool ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) override;
    bool initProperties() override;
    bool updateProperties() override;
    const char* getDefaultName() override;
    bool ReadScopeStatus() override;
    bool Goto(double ra, double dec) override;
    bool Sync(double ra, double dec) override;
    bool MoveNS(ZANT_DIR_NS dir, TelescopeMotionCommand command) override;
    bool MoveWE(ZANT_DIR_WE dir, TelescopeMotionCommand command) override;
    bool Park() override;
    bool UnPark() override;
    bool SetTrackMode(uint8_t mode) override;
    bool updateTime(ln_date* utc, double utcOffset) override;
    bool updateLocation(double latitude, double longitude, double elevation) override;
    bool SetCurrentPark() override;
    bool SetDefaultPark() override;
    bool SetSlewRate(int index) override;
    int SendPulseCmd(int8_t direction, uint32_t duration_msec) override;
    bool isSlewComplete() override;
    bool checkConnection() override;
    void getBasicData() override;

protected:
    int setZEQ25StandardProcedure(int fd, const char* command);
    bool isZEQ25Home();
    int gotoZEQ25Home();
    bool getMountInfo();
    int getZEQ25MoveRate();
    bool isZEQ25Parked();
    int setZEQ25GuideRate(double rate);
    int getZEQ25GuideRate(double* rate);
    bool slewZEQ25();
    int setZEQ25Date(int day, int month, int year);
    int setZEQ25UTCOffset(double hours);
    int setZEQ25Longitude(double degrees);
    int setZEQ25Latitude(double degrees);
    int moveZEQ25To(int direction);
    int haltZEQ25Movement();
    int setZEQ25TrackMode(int mode);
    int setZEQ25UnPark();
    void mountSim();

    ioptron::Identity identity();

    ISwitch homeS[1]{};
    ISwitchVectorProperty homeProperty{};
    INumber guideRateN[1]{};
    INumberVectorProperty guideRateProperty{};
    double simLastTime = 0;

private:
    // Writes `command` and reads exactly `expected` bytes (or up to '#' when `section`) into
    // `reply` within 3 s; the family's log lines and short-reply error. 0 when bytes came.
    int query(const char* command, char* reply, std::size_t size, int expected, bool section);
};
