// LX200AstroPhysicsGTOCP2: Astro-Physics mounts with the GTOCP2 servo box. Initialised on its
// own once time and site are known; slews and park slews end when the position stands still;
// with firmware 'E' the guide rate is sent again before the first pulse after a motion.
#pragma once

#include "lx200ap.h"

class LX200AstroPhysicsGTOCP2 : public LX200AstroPhysicsBase {
public:
    LX200AstroPhysicsGTOCP2();

    void ISGetProperties(const char* dev) override;
    bool initProperties() override;
    bool updateProperties() override;
    bool Disconnect() override;
    const char* getDefaultName() override;
    bool Handshake() override;
    bool ReadScopeStatus() override;
    bool MoveNS(ZANT_DIR_NS dir, TelescopeMotionCommand command) override;
    bool MoveWE(ZANT_DIR_WE dir, TelescopeMotionCommand command) override;
    bool Park() override;
    bool UnPark() override;
    bool updateTime(ln_date* utc, double utcOffset) override;
    bool updateLocation(double latitude, double longitude, double elevation) override;
    int SendPulseCmd(int8_t direction, uint32_t duration_msec) override;

    bool initMount();
    void handleGTOCP2MotionBug();

protected:
    const char* logUnit() const override { return __FILE__; }
    void slewStarted() override;

    int firmwareVersion = 8;
    bool motionCommanded = true;
    double lastRA = 0, lastDEC = 0;
    double lastAz = 0, lastAlt = 0;
    double currentAz = 0, currentAlt = 0;
};
