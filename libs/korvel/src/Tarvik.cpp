// The Tarvik camera model.
#include "Tarvik.h"

#include <exception>

#include "CameraIo.h"
#include "KrvTimer.h"
#include "KvnCamData.h"
#include "PlatformData.h"
#include "TarvikBasedIo.h"
#include "krvHelper.h"

namespace {
// Revision 109 is the dividing line. From it on, Init sets the model bits, wheel status comes from
// register 91 and dual readout can be supported. Below it, wheel moves are timed and StartExposure
// gets true as its last argument.
constexpr uint16_t FirstRevWithModelRegs = 109;
constexpr uint16_t RegCameraId = 45;
constexpr uint16_t RegModelBits = 59;
// Register 59 carries both this Tarvik bit and the wheel position in bits 8 to 10 (WheelField
// 0x0700).
constexpr uint16_t TarvikBit = 0x0010;
constexpr uint16_t RegStatus = 91;
// On firmware 109 and later, bit 0x0200 of register 91 is read as the wheel-moving flag.
constexpr uint16_t WheelMoving = 0x0200;
constexpr int WheelShift = 8;
constexpr uint16_t WheelField = 0x0700;

// One row per wheel type; wheelRow looks rows up by type.
struct WheelRow {
    Tarvik::FilterWheelType type;
    const char* name;
    uint16_t positions;
};
// Names of our own making: eight characters, nothing a device record could misread.
constexpr WheelRow WheelTable[] = {{Tarvik::FW_UNKNOWN_TYPE, "Unknown", 0},
                                   {Tarvik::FW_SIX_POSITION, "KRVFW-6P", 6},
                                   {Tarvik::FW_EIGHT_POSITION, "KRVFW-8P", 8}};
// Seconds a move of n steps takes (older firmware reports no motion).
constexpr double MoveSecs[] = {0.0, 0.9, 1.4, 1.7, 2.3, 2.7, 3.3, 3.6};
// Equals the last MoveSecs entry. Used when the step count cannot be worked out or runs past the
// table.
constexpr double LongestMoveSecs = 3.6;

// Linear search. A type with no row maps to the Unknown row, whose 0 positions and name then stand
// for it.
const WheelRow& wheelRow(Tarvik::FilterWheelType type) {
    for (const WheelRow& row : WheelTable) {
        if (row.type == type) return row;
    }
    return WheelTable[0];
}
}  // namespace

// The wheel timer is started here so it has a start point before any move is timed.
Tarvik::Tarvik()
    : CamGen2Base(CamModel::Platform_Tarvik), m_Tag("Tarvik"), m_FwTimer(std::make_shared<KrvTimer>()) {
    platformData = std::make_shared<TarvikData>();
    m_FwTimer->Start();
}

Tarvik::~Tarvik() {
    CloseFromDestructor(m_Tag);
}

void Tarvik::MakeCamIo(CamModel::InterfaceType type, const std::string& DeviceAddr) {
    // Always builds a TarvikBasedIo, whose constructor throws for anything but USB. The
    // dynamic_casts below rely on this type.
    camIo = std::make_shared<TarvikBasedIo>(type, DeviceAddr);
}

void Tarvik::UpdateCfgDefaults() {
    UpdateCfgWithStrDbInfo();
}

void Tarvik::UpdateCfgWithStrDbInfo() try {
    // The dynamic_cast to a reference throws std::bad_cast if Io is not a TarvikBasedIo. That is a
    // std::exception, so it is rethrown as a bad-config error like any read failure.
    ApplyStrDbDefaults(dynamic_cast<TarvikBasedIo&>(Io("UpdateCfgWithStrDbInfo")).ReadStrDatabase(), m_Tag);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_BadConfig);
}

void Tarvik::OpenConnection(const std::string& ioType, const std::string& DeviceAddr, uint16_t FirmwareRev,
                            uint16_t Id) {
    DefaultOpenConnection(ioType, DeviceAddr, FirmwareRev, Id, m_Tag, true);
}

void Tarvik::CloseConnection() try {
    DefaultCloseConnection();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void Tarvik::Init() try {
    DefaultInit();
    // The model bits are set only on firmware 109 and later. Single readout and the camera-id
    // register update follow in both cases.
    if (firmwareRev >= FirstRevWithModelRegs) {
        SetIsInterlineBit();
        SetIsTarvikBit();
    }
    StartInSingleReadout();
    UpdateCamRegIfNeeded();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void Tarvik::StartExposure(double Duration, bool IsLight) try {
    // Runs first, so a throw from the column check stops the exposure before it starts.
    CheckDualReadoutColumns(m_Tag);
    DefaultStartExposure(Duration, IsLight, firmwareRev < FirstRevWithModelRegs);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

// A fixed single channel.
int32_t Tarvik::GetNumAdChannels() {
    return 1;
}

// Accepts and ignores any fan mode; GetFanMode always answers off.
void Tarvik::SetFanMode(Krv::FanMode /*mode*/, bool /*PreCondCooling*/) {}

Krv::FanMode Tarvik::GetFanMode() {
    return Krv::FanMode_Off;
}

void Tarvik::CfgCamFromId(uint16_t CameraId) try {
    DefaultCfgCamFromId(CameraId);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_BadConfig);
}

void Tarvik::ExposureAndGetImgRC(uint16_t& rows, uint16_t& cols) try {
    ExposureRowsCols(rows, cols, false, true);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void Tarvik::FixImgFromCamera(const std::vector<uint16_t>& camData, std::vector<uint16_t>& image,
                              int32_t rows, int32_t cols) try {
    FixOneOrTwoOutputs(camData, image, rows, cols, m_Tag);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

bool Tarvik::AreColsCentered() try {
    return CamGen2Base::AreColsCentered();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void Tarvik::SetIsInterlineBit() try {
    CamGen2Base::SetIsInterlineBit();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void Tarvik::SetIsTarvikBit() try {
    Io("SetIsTarvikBit").ReadOrWriteReg(RegModelBits, TarvikBit);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void Tarvik::UpdateCamRegIfNeeded() try {
    // Below revision 109 nothing is read or written. Newer firmware gets cameraId in register 45
    // only when the string database's camera-id text is not NotSet.
    if (firmwareRev < FirstRevWithModelRegs) return;
    CameraIo& io = Io("UpdateCamRegIfNeeded");
    const CamInfo::StrDb db = dynamic_cast<TarvikBasedIo&>(io).ReadStrDatabase();
    if (db.Texts[CamInfo::StrDb_CameraId] != CamInfo::NotSet) io.WriteReg(RegCameraId, cameraId);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void Tarvik::SetDualReadout(bool TurnOn) try {
    SwitchReadout(TurnOn, IsDualReadoutSupported(), m_Tag);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

bool Tarvik::GetDualReadout() try {
    return IsDualReadout();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

bool Tarvik::IsDualReadoutSupported() try {
    // Short-circuits, so on firmware before 109 the camera data is never consulted.
    return firmwareRev >= FirstRevWithModelRegs &&
           CamData("IsDualReadoutSupported").m_MetaData.SupportsSingleDualReadoutSwitching;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void Tarvik::FilterWheelOpen(FilterWheelType type) try {
    // Only the stored type changes and no register is read. Opening therefore succeeds whether or
    // not a wheel answers.
    if (type == FW_UNKNOWN_TYPE) {
        krvHelper::throwRuntimeException(m_Tag, "FilterWheelOpen failed.  Invalid input type.", __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
    m_FwType = type;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Connect);
}

void Tarvik::FilterWheelClose() try {
    // Resets the type, so the position and status calls see no wheel, with 0 positions and the
    // name Unknown.
    m_FwType = FW_UNKNOWN_TYPE;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void Tarvik::SetFilterWheelPos(uint16_t pos) try {
    if (m_FwType == FW_UNKNOWN_TYPE) {
        krvHelper::throwRuntimeException(m_Tag, "SetFilterWheelPos failed.  No filter wheel connected", __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
    // The wheel has no such position, and the old-firmware step count would never reach it.
    if (pos >= GetFilterWheelMaxPositions()) {
        krvHelper::throwRuntimeException(m_Tag, "SetFilterWheelPos failed.  Invalid position " + std::to_string(pos),
                                         __LINE__, Krv::ErrorType_BadArgument);
    }
    CameraIo& io = Io("SetFilterWheelPos");
    // Must run before the write, because StartFwTimer reads the current position from register 59
    // to count the steps.
    if (firmwareRev < FirstRevWithModelRegs) StartFwTimer(pos);
    const uint16_t value = io.ReadReg(RegModelBits);
    // Only bits 8 to 10 change; the Tarvik bit and the rest are kept. Position 5 on a value of
    // 0x0012 gives 0x0512.
    io.WriteReg(RegModelBits, static_cast<uint16_t>((value & ~WheelField) | ((pos & 7) << WheelShift)));
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t Tarvik::GetFilterWheelPos() try {
    if (m_FwType == FW_UNKNOWN_TYPE) {
        krvHelper::throwRuntimeException(m_Tag, "GetFilterWheelPos failed.  No filter wheel connected", __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
    // Takes bits 8 to 10 of register 59, so 0x0512 reads as 5.
    return static_cast<uint16_t>((Io("GetFilterWheelPos").ReadReg(RegModelBits) >> WheelShift) & 7);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

void Tarvik::StartFwTimer(uint16_t targetPos) try {
    const uint16_t count = GetFilterWheelMaxPositions();
    // Read before the new position is written, so this is where the wheel starts.
    const uint16_t current = GetFilterWheelPos();
    double secs = 0.0;
    // A register position of 6 or 7 on a six-position wheel, or an out-of-range target, gets the
    // longest time.
    if (current >= count || targetPos >= count) {
        secs = LongestMoveSecs;  // no step count reaches it: allow the longest move
    } else if (targetPos != current) {
        unsigned steps = 0;
        // Counts forward steps with wraparound. On a six-position wheel, 4 to 1 is 4→5→0→1, three
        // steps, so 1.7 s.
        for (uint16_t at = current; at != targetPos; at = static_cast<uint16_t>((at + 1) % count)) ++steps;
        // With at most eight positions the count stays below 8 and inside the table; the guard
        // covers anything else.
        secs = steps < sizeof MoveSecs / sizeof MoveSecs[0] ? MoveSecs[steps] : LongestMoveSecs;
    }
    m_FwMoveSecs = secs;
    // Restarted on every timed move. FwStatusFromTimer compares its elapsed time with
    // m_FwMoveSecs.
    m_FwTimer->Start();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

Krv::FilterWheelStatus Tarvik::GetFilterWheelStatus() try {
    // Without an open wheel, neither the timer nor a register is consulted.
    if (m_FwType == FW_UNKNOWN_TYPE) return Krv::FilterWheelStatus_NotConnected;
    return firmwareRev >= FirstRevWithModelRegs ? FwStatusFromCamera() : FwStatusFromTimer();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

Krv::FilterWheelStatus Tarvik::FwStatusFromTimer() try {
    // The timer is stopped before it is read. The move counts as done once elapsed time exceeds
    // the expected seconds, and the expectation is then cleared to 0.
    m_FwTimer->Stop();
    if (m_FwTimer->GetTimeInSec() > m_FwMoveSecs) {
        m_FwMoveSecs = 0.0;
        return Krv::FilterWheelStatus_Ready;
    }
    return Krv::FilterWheelStatus_Moving;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

Krv::FilterWheelStatus Tarvik::FwStatusFromCamera() try {
    // Moving while bit 0x0200 of register 91 is set, otherwise ready.
    return (Io("GetFilterWheelStatus").ReadReg(RegStatus) & WheelMoving) != 0 ? Krv::FilterWheelStatus_Moving
                                                                               : Krv::FilterWheelStatus_Ready;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t Tarvik::GetFilterWheelMaxPositions() try {
    // 6 or 8 for the open types, 0 when none is open.
    return wheelRow(m_FwType).positions;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}

std::string Tarvik::GetFilterWheelName() try {
    // "KRVFW-6P" or "KRVFW-8P", or "Unknown" when no wheel is open.
    return wheelRow(m_FwType).name;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(m_Tag, __LINE__, Krv::ErrorType_Transfer);
}
