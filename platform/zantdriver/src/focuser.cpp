// ZANT::FocuserInterface: focuser properties by capability and their dispatch to the focuser
// operations of the owning device.
#include "zant/focuser.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "zant/config.h"
#include "zant/device.h"
#include "zant/logger.h"

namespace ZANT {

namespace {
// Null-safe string equality: false when either side is null.
bool is(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

// The one value a single-element request carries, checked against the element's range.
bool singleValue(INumberVectorProperty& vp, double values[], char* names[], int n, double& out) {
    // Only the first element of the request is used, and names[0] must name an element of the
    // vector. The range check is skipped when min >= max. Example: a timer of 70000 fails against
    // 0 to 60000 and puts the vector in Alert. A false return means the client has already been
    // told, so callers still report the request as handled.
    if (n < 1 || !IUFindNumber(&vp, names[0])) {
        vp.s = STATE_ALERT;
        IDSetNumber(&vp, "%s needs a value for %s.", vp.name, vp.np[0].name);
        return false;
    }
    const INumber& e = vp.np[0];
    const double v = values[0];
    if (!std::isfinite(v) || (e.min < e.max && (v < e.min || v > e.max))) {
        vp.s = STATE_ALERT;
        IDSetNumber(&vp, "%s %g is outside %g to %g.", e.label, v, e.min, e.max);
        return false;
    }
    out = v;
    return true;
}
}  // namespace

// device_ is dereferenced without a null check by most methods below.
FocuserInterface::FocuserInterface(DefaultDevice* device) : device_(device) {}

FocuserInterface::~FocuserInterface() = default;

// Fills every vector whatever the capabilities; updateProperties decides which are offered. It
// must run before the other methods, which read these names. Direction starts as Inward and
// reverse as Disabled.
void FocuserInterface::initProperties(const char* group) {
    const char* dev = device_->getDeviceName();
    IUFillSwitch(&focusMotionS_[FOCUS_IN], "FOCUS_INWARD", "Focus In", SWITCH_ON);
    IUFillSwitch(&focusMotionS_[FOCUS_OUT], "FOCUS_OUTWARD", "Focus Out", SWITCH_OFF);
    IUFillSwitchVector(&focusMotionProperty, focusMotionS_, 2, dev, "FOCUS_MOTION", "Direction", group, IP_RW,
                       ISR_1OFMANY, 60, STATE_IDLE);
    IUFillNumber(&focusTimerN_[0], "FOCUS_TIMER_VALUE", "Focus Timer (ms)", "%.f", 0, 60000, 50, 0);
    IUFillNumberVector(&focusTimerProperty, focusTimerN_, 1, dev, "FOCUS_TIMER", "Timer", group, IP_RW, 60,
                       STATE_IDLE);
    IUFillNumber(&focusSpeedN_[0], "FOCUS_SPEED_VALUE", "Focus Speed", "%.f", 1, 10, 1, 1);
    IUFillNumberVector(&focusSpeedProperty, focusSpeedN_, 1, dev, "FOCUS_SPEED", "Speed", group, IP_RW, 60,
                       STATE_IDLE);
    IUFillNumber(&focusAbsPosN_[0], "FOCUS_ABSOLUTE_POSITION", "Steps", "%.f", 0, 100000, 100, 0);
    IUFillNumberVector(&focusAbsPosProperty, focusAbsPosN_, 1, dev, "ABS_FOCUS_POSITION", "Absolute Position",
                       group, IP_RW, 60, STATE_IDLE);
    IUFillNumber(&focusRelPosN_[0], "FOCUS_RELATIVE_POSITION", "Steps", "%.f", 0, 50000, 100, 0);
    IUFillNumberVector(&focusRelPosProperty, focusRelPosN_, 1, dev, "REL_FOCUS_POSITION", "Relative Position",
                       group, IP_RW, 60, STATE_IDLE);
    IUFillSwitch(&focusAbortS_[0], "ABORT", "Abort", SWITCH_OFF);
    IUFillSwitchVector(&focusAbortProperty, focusAbortS_, 1, dev, "FOCUS_ABORT_MOTION", "Abort Motion", group,
                       IP_RW, ISR_ATMOST1, 60, STATE_IDLE);
    IUFillSwitch(&focusReverseS_[0], "ENABLED", "Enabled", SWITCH_OFF);
    IUFillSwitch(&focusReverseS_[1], "DISABLED", "Disabled", SWITCH_ON);
    IUFillSwitchVector(&focusReverseProperty, focusReverseS_, 2, dev, "FOCUS_REVERSE_MOTION",
                       "Reverse Motion", group, IP_RW, ISR_1OFMANY, 60, STATE_IDLE);
}

// defined_ keeps a connected device from defining its properties twice. On disconnect all seven
// names are deleted, including those never defined for lack of a capability.
bool FocuserInterface::updateProperties() {
    if (device_->isConnected() && !defined_) {
        device_->defineSwitch(&focusMotionProperty);
        if (has(FOCUSER_HAS_VARIABLE_SPEED)) {
            device_->defineNumber(&focusTimerProperty);
            device_->defineNumber(&focusSpeedProperty);
        }
        if (has(FOCUSER_CAN_ABS_MOVE)) device_->defineNumber(&focusAbsPosProperty);
        if (has(FOCUSER_CAN_REL_MOVE)) device_->defineNumber(&focusRelPosProperty);
        if (has(FOCUSER_CAN_ABORT)) device_->defineSwitch(&focusAbortProperty);
        if (has(FOCUSER_CAN_REVERSE)) device_->defineSwitch(&focusReverseProperty);
        defined_ = true;
    } else if (!device_->isConnected() && defined_) {
        for (const char* name : {focusMotionProperty.name, focusTimerProperty.name, focusSpeedProperty.name,
                                 focusAbsPosProperty.name, focusRelPosProperty.name, focusAbortProperty.name,
                                 focusReverseProperty.name})
            device_->deleteProperty(name);
        defined_ = false;
    }
    return true;
}

// `offered` ties each property to its capability, so a request for one that was never defined is
// not handled here.
bool FocuserInterface::owns(const char* dev, const char* name, const char* property, bool offered) const {
    return offered && is(name, property) && is(dev, device_->getDeviceName());
}

// Outward only when its switch is on; otherwise Inward.
FocuserInterface::FocusDirection FocuserInterface::direction() const {
    return focusMotionS_[FOCUS_OUT].s == SWITCH_ON ? FOCUS_OUT : FOCUS_IN;
}

// Returns true for any request aimed at one of its offered vectors, even a refused one, and false
// for bad arguments or names that belong elsewhere.
bool FocuserInterface::processNumber(const char* dev, const char* name, double values[], char* names[],
                                     int n) {
    if (n < 0 || (n > 0 && (!values || !names))) return false;
    double v = 0;
    if (owns(dev, name, focusTimerProperty.name, has(FOCUSER_HAS_VARIABLE_SPEED))) {
        if (!singleValue(focusTimerProperty, values, names, n, v)) return true;
        focusTimerN_[0].value = v;
        // Uses the current speed and direction. The timer maximum of 60000 fits the uint16_t range
        // of 0 to 65535.
        focusTimerProperty.s = MoveFocuser(direction(), static_cast<int>(focusSpeedN_[0].value),
                                           static_cast<uint16_t>(std::lround(v)));
        IDSetNumber(&focusTimerProperty, nullptr);
        return true;
    }
    if (owns(dev, name, focusSpeedProperty.name, has(FOCUSER_HAS_VARIABLE_SPEED))) {
        if (!singleValue(focusSpeedProperty, values, names, n, v)) return true;
        // The speed is stored only when the focuser accepts it.
        const bool ok = SetFocuserSpeed(static_cast<int>(v));
        if (ok) focusSpeedN_[0].value = v;
        focusSpeedProperty.s = ok ? STATE_OK : STATE_ALERT;
        IDSetNumber(&focusSpeedProperty, nullptr);
        return true;
    }
    if (owns(dev, name, focusAbsPosProperty.name, has(FOCUSER_CAN_ABS_MOVE))) {
        if (!singleValue(focusAbsPosProperty, values, names, n, v)) return true;
        // The returned state becomes the vector's state. The target is kept unless the move was
        // refused with Alert.
        const IPState s = MoveAbsFocuser(static_cast<uint32_t>(std::lround(v)));
        if (s != STATE_ALERT) focusAbsPosN_[0].value = v;
        focusAbsPosProperty.s = s;
        IDSetNumber(&focusAbsPosProperty, nullptr);
        return true;
    }
    if (owns(dev, name, focusRelPosProperty.name, has(FOCUSER_CAN_REL_MOVE))) {
        if (!singleValue(focusRelPosProperty, values, names, n, v)) return true;
        const IPState s = MoveRelFocuser(direction(), static_cast<uint32_t>(std::lround(v)));
        if (s != STATE_ALERT) focusRelPosN_[0].value = v;
        focusRelPosProperty.s = s;
        IDSetNumber(&focusRelPosProperty, nullptr);
        return true;
    }
    return false;
}

bool FocuserInterface::processSwitch(const char* dev, const char* name, ISState* states, char* names[],
                                     int n) {
    if (n < 0 || (n > 0 && (!states || !names))) return false;
    // The direction switch is always offered and only records the choice, which the timer and
    // relative moves read later.
    if (owns(dev, name, focusMotionProperty.name, true)) {
        focusMotionProperty.s =
            IUUpdateSwitch(&focusMotionProperty, states, names, n) < 0 ? STATE_ALERT : STATE_OK;
        IDSetSwitch(&focusMotionProperty, nullptr);
        return true;
    }
    if (owns(dev, name, focusAbortProperty.name, has(FOCUSER_CAN_ABORT))) {
        // Reset first so the abort switch reads off after each press.
        IUResetSwitch(&focusAbortProperty);
        if (!AbortFocuser()) {
            focusAbortProperty.s = STATE_ALERT;
            IDSetSwitch(&focusAbortProperty, nullptr);
            return true;
        }
        focusAbortProperty.s = STATE_OK;
        IDSetSwitch(&focusAbortProperty, nullptr);
        // On a successful abort, any move vector left Busy is returned to Idle and re-sent.
        for (INumberVectorProperty* vp : {&focusAbsPosProperty, &focusRelPosProperty, &focusTimerProperty}) {
            if (vp->s != STATE_BUSY) continue;
            vp->s = STATE_IDLE;
            IDSetNumber(vp, nullptr);
        }
        return true;
    }
    if (owns(dev, name, focusReverseProperty.name, has(FOCUSER_CAN_REVERSE))) {
        // The previous states are kept so that, if the focuser refuses, the switch is restored to
        // the setting actually in force.
        const ISState before[2] = {focusReverseS_[0].s, focusReverseS_[1].s};
        if (IUUpdateSwitch(&focusReverseProperty, states, names, n) < 0) {
            focusReverseProperty.s = STATE_ALERT;
            IDSetSwitch(&focusReverseProperty, nullptr);
            return true;
        }
        const bool enable = focusReverseS_[0].s == SWITCH_ON;
        const bool ok = ReverseFocuser(enable);
        if (!ok) {
            focusReverseS_[0].s = before[0];
            focusReverseS_[1].s = before[1];
        }
        focusReverseProperty.s = ok ? STATE_OK : STATE_ALERT;
        IDSetSwitch(&focusReverseProperty, nullptr);
        return true;
    }
    return false;
}

// Only the reverse setting is saved, and only when that capability is offered.
bool FocuserInterface::saveConfigItems(FILE* fp) {
    if (has(FOCUSER_CAN_REVERSE)) IUSaveConfigSwitch(fp, &focusReverseProperty);
    return true;
}

// Logs the refusal and always returns Alert, so the bool defaults below always return false.
IPState FocuserInterface::refuse(const char* what) const {
    ZANT_LOG(device_->getDeviceName(), Logger::DBG_ERROR, "%s is not supported by this focuser.", what);
    return STATE_ALERT;
}

// Defaults used unless a focuser overrides the operation for a capability it offers.
IPState FocuserInterface::MoveFocuser(FocusDirection, int, uint16_t) {
    return refuse("A timed move");
}
IPState FocuserInterface::MoveAbsFocuser(uint32_t) {
    return refuse("An absolute move");
}
IPState FocuserInterface::MoveRelFocuser(FocusDirection, uint32_t) {
    return refuse("A relative move");
}
bool FocuserInterface::SetFocuserSpeed(int) {
    return refuse("Setting the speed") != STATE_ALERT;
}
bool FocuserInterface::AbortFocuser() {
    return refuse("Aborting") != STATE_ALERT;
}
bool FocuserInterface::ReverseFocuser(bool) {
    return refuse("Reversing") != STATE_ALERT;
}

}  // namespace ZANT
