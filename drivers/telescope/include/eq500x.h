// EQ500X: the mount class of the EQ500X controller, which reports and takes mechanical axis
// positions. A goto only stores the target; a centring loop inside the status poll drives the
// axes to it at one of four rates. MechanicalPoint converts and formats those positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "lx200generic.h"

class EQ500X : public LX200Generic {
public:
    // One mechanical position with the pointing state that relates it to the sky. No I/O.
    class MechanicalPoint {
    public:
        enum PointingState : int32_t { POINTING_NORMAL = 0, POINTING_BEYOND_POLE = 1 };

        MechanicalPoint() = default;
        MechanicalPoint(double raHours, double decDegrees);

        double RAm() const;
        double RAm(double hours);
        double DECm() const;
        double DECm(double degrees);
        double RAsky() const;
        double RAsky(double hours);
        double DECsky() const;
        double DECsky(double degrees);
        PointingState getPointingState() const { return pointingState; }
        void setPointingState(PointingState state) { pointingState = state; }
        bool atParkingPosition() const { return RAmSeconds == 0 && DECmArcsec == 0; }

        // Signed degrees from this point to `other`: RA within -180 to +180, DEC unwrapped.
        double RA_degrees_to(const MechanicalPoint& other) const;
        double DEC_degrees_to(const MechanicalPoint& other) const;
        double operator-(const MechanicalPoint& other) const;
        bool operator==(const MechanicalPoint& other) const;
        bool operator!=(const MechanicalPoint& other) const { return !(*this == other); }

        // The text forms; `buf` when the whole text fitted in `size` bytes, else null.
        const char* toStringRA(char* buf, std::size_t size) const;
        const char* toStringDEC(char* buf, std::size_t size) const;
        const char* toStringDEC_Sim(char* buf, std::size_t size) const;
        // False on success; on failure the point is unchanged.
        bool parseStringRA(const char* text, std::size_t size);
        bool parseStringDEC(const char* text, std::size_t size);

        PointingState pointingState = POINTING_NORMAL;
        int64_t RAmSeconds = 0;
        int64_t DECmArcsec = 0;
    };

    // One centring rate: its command, the slew-rate element standing for it, the distance under
    // which an axis counts as centred, the largest distance it is chosen for, the poll period.
    struct AdjustmentRate {
        const char* command;
        int switchIndex;
        double epsilon;
        double distance;
        uint32_t pollMs;
    };
    static const AdjustmentRate adjustmentRates[4];
    // The simulated axes' speed at each rate, degrees per second.
    static const double simulatedSpeeds[4];

    EQ500X();

    bool initProperties() override;
    bool ReadScopeStatus() override;
    bool Goto(double ra, double dec) override;
    bool Sync(double ra, double dec) override;
    bool MoveNS(ZANT_DIR_NS dir, TelescopeMotionCommand command) override;
    bool Abort() override;
    bool updateLocation(double latitude, double longitude, double elevation) override;
    bool checkConnection() override;
    void getBasicData() override;
    virtual double getLST();

    // False on success.
    bool getCurrentMechanicalPosition(MechanicalPoint& point);
    bool setTargetMechanicalPosition(const MechanicalPoint& point);
    // 0 on success.
    int sendCmd(const char* text);
    int getReply(char* buffer, std::size_t count);
    void resetSimulation();

    // Test seams: the reply time-out (5 s), the monotonic clock of the simulated axes, and one
    // port write that fails.
    void setReplyTimeoutForTests(int seconds) { replyTimeout = seconds; }
    int getReplyTimeout() const { return replyTimeout; }
    void setMonotonicClockForTests(std::function<int64_t()> milliseconds) {
        monotonicMs = std::move(milliseconds);
    }
    void failNextWriteForTests() { failNextWrite = true; }

protected:
    MechanicalPoint currentMechPosition;
    MechanicalPoint targetMechPosition;
    double longitude = 0;
    double latitude = 0;
    int centringCountdown = 0;
    bool movingEast = false, movingWest = false, movingNorth = false, movingSouth = false;
    const AdjustmentRate* adjustment = nullptr;
    int savedSlewRate = 3;
    // The row whose rate command went out last; cleared when the saved rate is restored.
    const AdjustmentRate* lastAdjustment = nullptr;
    // A park's previous poll found the mount at its park position.
    bool atParkLastPoll = false;

    // The simulated controller: its position texts and mechanical axes, and the last poll's time.
    struct Simulation {
        char raText[16];
        char decText[16];
        double ra;
        double dec;
        int64_t lastMs;
    };
    Simulation simEQ500X{};

private:
    void simulateAxes();
    // Ends the centring: all motion stopped, the user's rate back, tracking.
    void endCentring();
    int64_t nowMs() const;

    int replyTimeout = 5;
    bool failNextWrite = false;
    std::function<int64_t()> monotonicMs;
};
