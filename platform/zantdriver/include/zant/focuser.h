// ZANT::FocuserInterface: the mix-in of devices that drive a focuser. It offers the standard
// focuser properties its capability word asks for and turns requests into the focuser
// operations the device overrides.
#pragma once
#include <cstdint>
#include <cstdio>

#include "zant/property.h"

namespace ZANT {

class DefaultDevice;

class FocuserInterface {
public:
    enum FocusDirection { FOCUS_IN = 0, FOCUS_OUT = 1 };
    enum FocuserCapability : uint32_t {
        FOCUSER_CAN_ABS_MOVE = 1,
        FOCUSER_CAN_REL_MOVE = 2,
        FOCUSER_CAN_ABORT = 4,
        FOCUSER_CAN_REVERSE = 8,
        FOCUSER_HAS_VARIABLE_SPEED = 32,
    };

    explicit FocuserInterface(DefaultDevice* device);
    virtual ~FocuserInterface();
    FocuserInterface(const FocuserInterface&) = delete;
    FocuserInterface& operator=(const FocuserInterface&) = delete;

    void SetCapability(uint32_t capability) { capability_ = capability; }
    uint32_t GetCapability() const { return capability_; }

    // Focuser operations; the framework's own answers refuse with a message.
    virtual IPState MoveFocuser(FocusDirection direction, int speed, uint16_t duration);
    virtual IPState MoveAbsFocuser(uint32_t targetTicks);
    virtual IPState MoveRelFocuser(FocusDirection direction, uint32_t ticks);
    virtual bool SetFocuserSpeed(int speed);
    virtual bool AbortFocuser();
    virtual bool ReverseFocuser(bool enabled);

    INumberVectorProperty focusTimerProperty{};
    INumberVectorProperty focusSpeedProperty{};
    INumberVectorProperty focusAbsPosProperty{};
    INumberVectorProperty focusRelPosProperty{};
    ISwitchVectorProperty focusMotionProperty{};
    ISwitchVectorProperty focusAbortProperty{};
    ISwitchVectorProperty focusReverseProperty{};

protected:
    void initProperties(const char* group);
    // Defines the properties once per connection and deletes them once per disconnection,
    // however often it is called.
    bool updateProperties();
    // True when the property is the focuser's (handled, maybe refused).
    bool processNumber(const char* dev, const char* name, double values[], char* names[], int n);
    bool processSwitch(const char* dev, const char* name, ISState* states, char* names[], int n);
    bool saveConfigItems(FILE* fp);

private:
    bool has(uint32_t bit) const { return (capability_ & bit) != 0; }
    bool owns(const char* dev, const char* name, const char* property, bool offered) const;
    FocusDirection direction() const;
    IPState refuse(const char* what) const;

    DefaultDevice* device_;
    uint32_t capability_ = 0;
    bool defined_ = false;

    INumber focusTimerN_[1]{};
    INumber focusSpeedN_[1]{};
    INumber focusAbsPosN_[1]{};
    INumber focusRelPosN_[1]{};
    ISwitch focusMotionS_[2]{};
    ISwitch focusAbortS_[1]{};
    ISwitch focusReverseS_[2]{};
};

}  // namespace ZANT
