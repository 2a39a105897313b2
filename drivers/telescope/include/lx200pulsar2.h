// The Pulsar2 controller: its own command layer (one-second reads, up to three read attempts,
// empty answers skipped, resynchronisation by acknowledge bytes after a failure) and the mount
// class that speaks it. No exchange lock: everything runs on the event loop.
#pragma once

#include <cstddef>

#include "lx200generic.h"

namespace Pulsar2Commands {

// Set after an exchange lost step with the controller; the next command first resynchronises.
extern bool resynchronizeNeeded;
constexpr int TIMEOUT = 1;  // seconds, every read of the layer

enum Direction { DirectionNorth = 0, DirectionEast = 1, DirectionSouth = 2, DirectionWest = 3 };
enum SlewMode { RateSlew = 0, RateMove = 1, RateCenter = 2, RateGuide = 3 };
enum SideOfPier { EastOfPier = 0, WestOfPier = 1 };
enum PECorrection { PECorrectionOff = 0, PECorrectionOn = 1 };
enum RCorrection { RCorrectionOff = 0, RCorrectionOn = 1 };
enum PoleCrossing { PoleCrossingOff = 0, PoleCrossingOn = 1 };

// The acknowledge answer character, or a negative code.
int ACK(int fd);
// Acknowledges until two equal answers of 'A', 'L', 'P' in a row; gives up after six
// acknowledges or three silent ones in a row (the flag then stays set). True when in step.
bool resynchronize(int fd);
bool send(int fd, const char* command);
// Writes `command` and reads its one-character answer ('#' answers skipped; three reads in all).
bool confirmed(int fd, const char* command, char& reply);
// Reads one '#'-ended answer into `buffer` of `size` bytes, without its '#'.
bool receive(int fd, char* buffer, std::size_t size);
template <std::size_t N>
bool receive(int fd, char (&buffer)[N]) {
    return receive(fd, buffer, N);
}

bool getInt(int fd, const char* command, int* value);
bool getSexa(int fd, const char* command, double* value);
// `negative` (optional) tells whether the degrees carried '-', which 0 degrees otherwise loses.
bool getDegreesMinutes(int fd, const char* command, int* degrees, int* minutes, bool* negative = nullptr);
bool getUTCDate(int fd, int* month, int* day, int* year);
bool getUTCTime(int fd, int* hours, int* minutes, int* seconds);
bool getPECorrection(int fd, PECorrection* ra, PECorrection* dec);
bool getRCorrection(int fd, RCorrection* ra, RCorrection* dec);

bool setSlewMode(int fd, SlewMode mode);
bool moveTo(int fd, Direction direction);
bool haltMovement(int fd, Direction direction);
// The pulse field holds 1 to 999 ms; longer or shorter requests are clamped.
bool pulseGuide(int fd, Direction direction, float duration);

bool setDegreesMinutes(int fd, const char* name, double value);
bool setTime(int fd, int hours, int minutes, int seconds);
bool setDate(int fd, int day, int month, int year);
bool setObjectRA(int fd, double hours);
bool setObjectDEC(int fd, double degrees);
bool setSideOfPier(int fd, SideOfPier side);
bool setPECorrection(int fd, PECorrection ra, PECorrection dec);
bool setPoleCrossing(int fd, PoleCrossing value);
bool setRCorrection(int fd, RCorrection ra, RCorrection dec);
bool ensureLongFormat(int fd);

}  // namespace Pulsar2Commands

class LX200Pulsar2 : public LX200Generic {
public:
    LX200Pulsar2();

    void ISGetProperties(const char* dev) override;
    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) override;
    bool ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) override;
    bool initProperties() override;
    bool updateProperties() override;
    bool Connect() override;
    const char* getDefaultName() override;
    bool Handshake() override;
    bool ReadScopeStatus() override;
    bool Goto(double ra, double dec) override;
    bool Sync(double ra, double dec) override;
    bool MoveNS(ZANT_DIR_NS dir, TelescopeMotionCommand command) override;
    bool MoveWE(ZANT_DIR_WE dir, TelescopeMotionCommand command) override;
    bool Park() override;
    bool UnPark() override;
    bool Abort() override;
    bool updateTime(ln_date* utc, double utcOffset) override;
    bool updateLocation(double latitude, double longitude, double elevation) override;
    bool SetSlewRate(int index) override;
    IPState GuideNorth(uint32_t ms) override;
    IPState GuideSouth(uint32_t ms) override;
    IPState GuideEast(uint32_t ms) override;
    IPState GuideWest(uint32_t ms) override;
    bool isSlewComplete() override;
    bool checkConnection() override;
    void getBasicData() override;

protected:
    bool sendScopeLocation();
    bool sendScopeTime();

    bool justStartedSlewing = false;

    ISwitch peCorrectionS[2]{};
    ISwitchVectorProperty peCorrectionSP{};
    ISwitch poleCrossingS[2]{};
    ISwitchVectorProperty poleCrossingSP{};
    ISwitch refractionS[2]{};
    ISwitchVectorProperty refractionSP{};

private:
    // Stops a running slew before a goto or park; false when the abort could not be sent.
    bool abortRunningSlew();
    void readPierSide();
    IPState guide(bool northSouth, Pulsar2Commands::Direction direction, int motionIndex, uint32_t ms);
};
