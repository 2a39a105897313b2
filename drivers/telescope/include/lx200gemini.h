// LX200Gemini: the mount class of the Losmandy Gemini controller. It keeps the LX200 behaviour for
// coordinates, motion, time, site and guiding, walks the controller through its start-up, polls
// movement and parking, and speaks Gemini's native property frames for park, start-up and speeds.
#pragma once

#include <cstdint>

#include "lx200generic.h"

class LX200Gemini : public LX200Generic {
public:
    enum MovementState {
        MOVEMENT_NONE = 0,
        MOVEMENT_TRACKING = 1,
        MOVEMENT_GUIDING = 2,
        MOVEMENT_CENTERING = 3,
        MOVEMENT_SLEWING = 4,
        MOVEMENT_STALLED = 5,
    };
    enum ParkingState { PARK_STATE_NOT_PARKED = 0, PARK_STATE_PARKED = 1, PARK_STATE_PARKING = 2 };

    LX200Gemini();

    void ISGetProperties(const char* dev) override;
    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) override;
    bool ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) override;
    bool saveConfigItems(FILE* fp) override;
    bool initProperties() override;
    bool updateProperties() override;
    bool Connect() override;
    const char* getDefaultName() override;
    bool ReadScopeStatus() override;
    bool Park() override;
    bool UnPark() override;
    bool SetTrackMode(uint8_t mode) override;
    bool SetTrackEnabled(bool enabled) override;
    bool isSlewComplete() override;
    bool checkConnection() override;

    // The checksum character of a native command text (the frame without checksum and '#').
    static char calculateChecksum(const char* text);
    // Native get: true with the reply (without '#') in `value`, which holds `size` bytes.
    bool getGeminiProperty(uint8_t id, char* value, std::size_t size);
    // Native set: true when the frame was written; no reply is read.
    bool setGeminiProperty(uint8_t id, const char* value);

    // The read time-out of every Gemini reply in seconds (3). Tests may lower it.
    void setGeminiTimeoutForTests(uint8_t seconds) { geminiTimeout = seconds; }
    uint8_t getGeminiTimeout() const { return geminiTimeout; }

protected:
    MovementState getMovementState();
    ParkingState getParkingState();
    void updateMovementState();
    // Kept as it was when the query failed.
    void updateParkingState();
    void setTrackState(TelescopeStatus status);
    void syncSideOfPier();
    bool sleepMount();
    bool wakeupMount();

    uint8_t geminiTimeout = 3;
    ParkingState lastParkingState = PARK_STATE_PARKING;
    bool mountSleeping = false;

    ISwitch parkSettingsS[3]{};
    ISwitchVectorProperty parkSettingsProperty{};
    ISwitch startupModeS[3]{};
    ISwitchVectorProperty startupModeProperty{};
    INumber manualSlewingSpeedN[1]{};
    INumberVectorProperty manualSlewingSpeedProperty{};
    INumber gotoSlewingSpeedN[1]{};
    INumberVectorProperty gotoSlewingSpeedProperty{};
    INumber moveSpeedN[1]{};
    INumberVectorProperty moveSpeedProperty{};
    INumber guidingSpeedN[1]{};
    INumberVectorProperty guidingSpeedProperty{};
    INumber centeringSpeedN[1]{};
    INumberVectorProperty centeringSpeedProperty{};

private:
    // One query answered by one byte: written with its zero byte, read with `geminiTimeout`.
    // False (logged) when the exchange failed.
    bool queryByte(const char* command, char* reply);
    // Writes a Gemini command with its zero byte, flushing both queues around it.
    bool sendWithZero(const char* command);
    bool checkConnection(int modeCommandsSent);
    bool readParkingState(ParkingState& state);
    // The native set of one speed vector, checked against its range first.
    bool setSpeed(INumberVectorProperty& vp, uint8_t id, double value, const char* trying, const char* failed,
                  const char* done);
    // Failed movement queries leave the state as it was: the poll does not end slews on them.
    bool lastMovementQueryFailed = false;
};
