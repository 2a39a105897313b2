// ZANT::Telescope: the framework's mount device. It owns the standard mount properties, turns
// client requests into the virtual mount operations a mount class overrides, polls the mount
// with ReadScopeStatus while connected and keeps the park state in the park-data file.
#pragma once
#include <libnova/ln_types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zant/device.h"

namespace Connection {
class Serial;
class TCP;
}  // namespace Connection

enum ZANT_DIR_NS { DIR_NORTH = 0, DIR_SOUTH = 1 };
enum ZANT_DIR_WE { DIR_WEST = 0, DIR_EAST = 1 };
enum ZANT_EQ_AXIS { EQ_AXIS_RA = 0, EQ_AXIS_DEC = 1 };

namespace ZANT {

class Telescope : public DefaultDevice {
public:
    enum TelescopeStatus {
        MOUNT_IDLE = 0,
        MOUNT_SLEWING = 1,
        MOUNT_TRACKING = 2,
        MOUNT_PARKING = 3,
        MOUNT_PARKED = 4
    };
    enum TelescopeMotionCommand { MOTION_START = 0, MOTION_STOP = 1 };
    enum TelescopePierSide { SIDE_UNKNOWN = -1, SIDE_WEST = 0, SIDE_EAST = 1 };
    // Axis 1 and 2 of the park position: hours and degrees, or azimuth and altitude in degrees.
    enum TelescopeParkData { PARKDATA_NONE = 0, PARKDATA_RA_DEC = 1, PARKDATA_AZ_ALT = 3 };

    // Bits of the capability word: which optional properties the mount offers.
    enum TelescopeCapability : uint32_t {
        TELESCOPE_CAN_SYNC = 0x01,
        TELESCOPE_CAN_GOTO = 0x02,
        TELESCOPE_CAN_ABORT = 0x04,
        TELESCOPE_CAN_PARK = 0x08,
        TELESCOPE_HAS_TIME = 0x10,
        TELESCOPE_HAS_LOCATION = 0x20,
        TELESCOPE_HAS_PIER_SIDE = 0x40,
        TELESCOPE_HAS_PEC = 0x80,
        TELESCOPE_HAS_TRACK_MODE = 0x100,
        TELESCOPE_CAN_CONTROL_TRACK = 0x200,
        TELESCOPE_HAS_TRACK_RATE = 0x400,
    };

    Telescope();
    ~Telescope() override;

    bool initProperties() override;
    bool updateProperties() override;
    bool ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) override;
    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) override;
    bool ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) override;
    bool saveConfigItems(FILE* fp) override;

    // Mount operations a mount class overrides. Unless stated, the framework's own answer is
    // false with a "not supported" message.
    virtual bool Handshake();  // true
    virtual bool ReadScopeStatus();
    virtual bool Goto(double ra, double dec);
    virtual bool Sync(double ra, double dec);
    virtual bool MoveNS(ZANT_DIR_NS dir, TelescopeMotionCommand command);
    virtual bool MoveWE(ZANT_DIR_WE dir, TelescopeMotionCommand command);
    virtual bool Abort();
    virtual bool Park();
    virtual bool UnPark();  // the mount counts as unparked; nothing is sent
    virtual bool SetSlewRate(int index);
    virtual bool SetTrackMode(uint8_t mode);
    virtual bool SetTrackEnabled(bool enabled);
    virtual bool SetTrackRate(double raRate, double deRate);
    virtual bool SetParkPosition(double axis1, double axis2);  // stores the position
    virtual bool SetCurrentPark();
    virtual bool SetDefaultPark();
    virtual bool updateTime(ln_date* utc, double utcOffset);
    virtual bool updateLocation(double latitude, double longitude, double elevation);

    // Capability word and the number of slew rates (0: no slew-rate property).
    void SetTelescopeCapability(uint32_t capability, int slewRateCount);
    void AddTrackMode(const char* name, const char* label, bool isDefault = false);
    // Publishes the position: busy while slewing or parking, else OK.
    void NewRaDec(double ra, double dec);
    void setPierSide(TelescopePierSide side);

    // Park data, kept per device in $HOME/.zant/ParkData.xml.
    void SetParkDataType(TelescopeParkData kind);
    // Loads the stored park data and publishes it; false when nothing usable is stored.
    bool InitPark();
    // Null on success, else why nothing was loaded.
    const char* LoadParkData();
    bool WriteParkData();
    bool isParked() const { return parked_; }
    void SetParked(bool parked);
    void SetAxis1Park(double value);
    void SetAxis2Park(double value);
    void SetAxis1ParkDefault(double value) { axis1ParkDefault_ = value; }
    void SetAxis2ParkDefault(double value) { axis2ParkDefault_ = value; }
    double GetAxis1Park() const { return axis1Park_; }
    double GetAxis2Park() const { return axis2Park_; }
    double GetAxis1ParkDefault() const { return axis1ParkDefault_; }
    double GetAxis2ParkDefault() const { return axis2ParkDefault_; }

    TelescopeStatus mountStatus = MOUNT_IDLE;
    int portFd = -1;  // the active connection's descriptor; -1 closed or simulating
    uint32_t mountCapability = 0;

    INumberVectorProperty eqCoordsProperty{};
    ISwitchVectorProperty coordSetProperty{};
    ISwitchVectorProperty abortProperty{};
    ISwitchVectorProperty motionNSProperty{};
    ISwitchVectorProperty motionWEProperty{};
    ISwitchVectorProperty slewRateProperty{};
    ISwitchVectorProperty parkProperty{};
    INumberVectorProperty parkPositionProperty{};
    ISwitchVectorProperty parkOptionProperty{};
    ISwitchVectorProperty trackModeProperty{};
    ISwitchVectorProperty trackStateProperty{};
    INumberVectorProperty trackRateProperty{};
    ISwitchVectorProperty pecProperty{};
    ISwitchVectorProperty pierSideProperty{};
    ITextVectorProperty timeProperty{};
    INumberVectorProperty locationProperty{};

protected:
    Connection::Serial* serialConnection() const { return serial_.get(); }
    Connection::TCP* tcpConnection() const { return tcp_.get(); }
    // True, with a warning naming `what`, when the mount is parked.
    bool refuseWhileParked(const char* what);

private:
    bool has(uint32_t bit) const { return (mountCapability & bit) != 0; }
    void fillSlewRates();
    void fillParkPosition();
    void definePropertiesOnConnect();
    void deletePropertiesOnDisconnect();
    bool notSupported(const char* what);

    bool handleCoordinates(double values[], char* names[], int n);
    bool handleLocation(double values[], char* names[], int n);
    bool handleParkPosition(double values[], char* names[], int n);
    bool handleTrackRate(double values[], char* names[], int n);
    bool handleTime(char* texts[], char* names[], int n);
    bool handleMotion(ISwitchVectorProperty& vp, bool northSouth, ISState* states, char* names[], int n);
    bool handleAbort();
    bool handlePark(ISState* states, char* names[], int n);
    bool handleParkOption(ISState* states, char* names[], int n);
    // Applies a one-of-many request through `apply(index)`: on true the element turns on and
    // the vector OK; on false the old elements stay and the vector turns alert.
    template <class Apply>
    bool handleChoice(ISwitchVectorProperty& vp, ISState* states, char* names[], int n, Apply apply);

    static void pollThunk(void* self);
    void armPoll(uint32_t ms);
    void stopPoll();

    std::unique_ptr<Connection::Serial> serial_;
    std::unique_ptr<Connection::TCP> tcp_;

    int slewRateCount_ = 0;
    TelescopeParkData parkDataType_ = PARKDATA_NONE;
    bool parked_ = false;
    int parkStateChanges_ = 0;  // SetParked calls, so Park/UnPark handling sees the class's own
    double axis1Park_ = 0, axis2Park_ = 0, axis1ParkDefault_ = 0, axis2ParkDefault_ = 0;

    int pollTimer_ = 0;        // 0: not polling
    bool polling_ = false;     // inside ReadScopeStatus
    uint64_t connection_ = 0;  // counts connects, so a poll outliving its connection stops

    INumber eqCoordsN_[2]{};
    ISwitch coordSetS_[3]{};
    ISwitch abortS_[1]{};
    ISwitch motionNSS_[2]{};
    ISwitch motionWES_[2]{};
    std::vector<ISwitch> slewRateS_;
    ISwitch parkS_[2]{};
    INumber parkPositionN_[2]{};
    ISwitch parkOptionS_[3]{};
    std::vector<ISwitch> trackModeS_;
    ISwitch trackStateS_[2]{};
    INumber trackRateN_[2]{};
    ISwitch pecS_[2]{};
    ISwitch pierSideS_[2]{};
    IText timeT_[2]{};
    INumber locationN_[3]{};
};

}  // namespace ZANT
