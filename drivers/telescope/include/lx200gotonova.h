// LX200GotoNova: GotoNova controllers, of the iOptron family. Also the pieces the GotoNova shares
// with the HC8406 hand controller: the slew command, the target-and-sync sequence with its ":CMR#"
// exchange, the UTC-offset command and the latitude command.
#pragma once

#include "lx200zeq25.h"

namespace ioptron {

// ":MS#": the reply byte (any byte starts the slew), or 0 when none came. `operation` names the
// caller in the log.
int slew(int fd, const Identity& id, const char* operation);
// ":CMR#": the controller's reply text in `reply`; 0 or a tty error.
int syncCMR(int fd, const Identity& id, char* reply, std::size_t size);
// ":SG %c%02d#" in whole hours, and ":St %c%02d*%02d:%02d#".
int setUTCOffset(int fd, const Identity& id, double hours);
int setLatitude(int fd, const Identity& id, double degrees);
// Sets the target and slews there; on failure the coordinates turn alert with the family's
// messages. Outside simulation only.
bool sendGoto(LX200Telescope& mount, const Identity& id, const char* operation, double ra, double dec);
// Sets the target and syncs with ":CM#" (mode 0) or ":CMR#" (mode 1); any other mode is refused
// with nothing sent. In simulation only the mode is checked.
bool sendSync(LX200Telescope& mount, const Identity& id, int mode, double ra, double dec);

}  // namespace ioptron

class LX200GotoNova : public LX200Generic {
public:
    LX200GotoNova();

    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) override;
    bool saveConfigItems(FILE* fp) override;
    bool initProperties() override;
    bool updateProperties() override;
    const char* getDefaultName() override;
    bool ReadScopeStatus() override;
    bool Goto(double ra, double dec) override;
    bool Sync(double ra, double dec) override;
    bool Park() override;
    bool UnPark() override;
    bool SetTrackMode(uint8_t mode) override;
    bool updateTime(ln_date* utc, double utcOffset) override;
    bool updateLocation(double latitude, double longitude, double elevation) override;
    bool SetSlewRate(int index) override;
    bool isSlewComplete() override;
    bool checkConnection() override;
    void getBasicData() override;

protected:
    int setGotoNovaStandardProcedure(int fd, const char* command);
    int setGotoNovaParkPosition(int index);
    int setGotoNovaGuideRate(int index);
    int getGotoNovaGuideRate(int* index);
    int slewGotoNova();
    int GotonovaSyncCMR(char* reply, std::size_t size);
    int setCalenderDate(int fd, int day, int month, int year);
    int setGotoNovaUTCOffset(double hours);
    int setGotoNovaLongitude(double degrees);
    int setGotoNovaLatitude(double degrees);
    int setGotoNovaTrackMode(int mode);
    void syncSideOfPier();
    void mountSim();

    ioptron::Identity identity();

    ISwitch syncCMRS[2]{};
    ISwitchVectorProperty syncCMRProperty{};
    ISwitch parkPositionS[5]{};
    ISwitchVectorProperty parkPositionProperty{};
    ISwitch guideRateS[4]{};
    ISwitchVectorProperty guideRateProperty{};
    double simLastTime = 0;

private:
    // Applies a client's choice that goes to the controller; the element that was on comes back
    // (alert) when the controller refused.
    bool applyChoice(ISwitchVectorProperty& vp, ISState* states, char* names[], int n, int (LX200GotoNova::*send)(int));
};
