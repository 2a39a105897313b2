// The stand-alone Korvel USB filter wheel.
#include "KorvelFilterWheel.h"

#include <exception>

#include "FilterWheelIo.h"
#include "KrvLogger.h"
#include "krvHelper.h"

namespace {

// Names this unit in every error raised and rethrown here.
const std::string kUnit = "KorvelFilterWheel";

// Pairs each wheel type with its display name and position count. typeInfo searches the list in
// order.
struct TypeInfo {
    KorvelFilterWheel::Type type;
    const char* name;
    uint16_t positions;
};

// Unknown types are looked up as the first entry.
const TypeInfo kTypes[] = {
    {KorvelFilterWheel::Type_Unknown, "Unknown", 0},
    {KorvelFilterWheel::Type_NinePositions, "Filter wheel, 9 positions", 9},
    {KorvelFilterWheel::Type_SevenPositions, "Filter wheel, 7 positions", 7},
    {KorvelFilterWheel::Type_TenPositions, "Filter wheel, 10 positions", 10},
    {KorvelFilterWheel::Type_SeventeenPositions, "Filter wheel, 17 positions", 17},
};

// Because Close resets the type to Type_Unknown, a closed wheel reports 0 positions, and
// SetPosition then rejects every position.
const TypeInfo& typeInfo(KorvelFilterWheel::Type type) {
    for (const TypeInfo& info : kTypes) {
        if (info.type == type) return info;
    }
    return kTypes[0];
}

// The position is the low nibble of the low control byte, stored zero-based. Movement is bit 0 of
// the high byte.
constexpr uint8_t kPositionBits = 0x0F;
constexpr uint8_t kMovingBit = 0x01;

}  // namespace

KorvelFilterWheel::KorvelFilterWheel() = default;

// Close can log, and logging can throw, hence the catch-all.
KorvelFilterWheel::~KorvelFilterWheel() {
    try {
        Close();
    } catch (...) {
        // A destructor never raises, not even for a failing log sink.
    }
}

// The type is checked before any device is opened. Calling Init on a connected wheel replaces m_Io
// without calling Close, so no closing message is logged for the old device.
void KorvelFilterWheel::Init(Type type, const std::string& deviceAddress) try {
    if (type == Type_Unknown) {
        krvHelper::throwRuntimeException(kUnit, "Invalid input filter wheel type", __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
    // The new device is opened before the old one is let go: a failure leaves the wheel as it was.
    auto io = std::make_shared<FilterWheelIo>(deviceAddress);
    m_Io = std::move(io);
    m_Type = type;
    m_Connected = true;
    KrvLogger::Instance().Write(KrvLogger::Level_Normal, "info",
                                "Successfully connected to filter wheel " +
                                    std::to_string(static_cast<int>(type)) + " at address " + deviceAddress);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(kUnit, __LINE__, Krv::ErrorType_Connect);
}

// Does nothing when not connected, so the destructor running after an explicit Close is harmless.
// The type is captured before it is reset so the log names the wheel that closed.
void KorvelFilterWheel::Close() try {
    if (!m_Connected) return;
    const Type type = m_Type;
    m_Io.reset();
    m_Connected = false;
    m_Type = Type_Unknown;
    KrvLogger::Instance().Write(
        KrvLogger::Level_Normal, "info",
        "Closing connection to filter wheel " + std::to_string(static_cast<int>(type)));
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(kUnit, __LINE__, Krv::ErrorType_Transfer);
}

bool KorvelFilterWheel::IsConnected() const {
    return m_Connected;
}

// Every device query goes through this guard, so a closed wheel fails with WrongState before any
// transfer.
FilterWheelIo& KorvelFilterWheel::Io() {
    if (!m_Connected || !m_Io) {
        krvHelper::throwRuntimeException(kUnit, "Filter wheel is not connected", __LINE__,
                                         Krv::ErrorType_WrongState);
    }
    return *m_Io;
}

uint16_t KorvelFilterWheel::GetVendorId() try {
    return Io().GetVendorId();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(kUnit, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t KorvelFilterWheel::GetProductId() try {
    return Io().GetProductId();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(kUnit, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t KorvelFilterWheel::GetDeviceId() try {
    return Io().GetDeviceId();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(kUnit, __LINE__, Krv::ErrorType_Transfer);
}

std::string KorvelFilterWheel::GetUsbFirmwareRev() try {
    return Io().GetUsbFirmwareRev();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(kUnit, __LINE__, Krv::ErrorType_Transfer);
}

std::string KorvelFilterWheel::GetName() const {
    return typeInfo(m_Type).name;
}

uint16_t KorvelFilterWheel::GetMaxPositions() const {
    return typeInfo(m_Type).positions;
}

Krv::FilterWheelStatus KorvelFilterWheel::GetStatus() try {
    // Unlike the other queries, an unconnected wheel returns NotConnected here instead of
    // throwing.
    if (!m_Connected) return Krv::FilterWheelStatus_NotConnected;
    uint8_t low = 0;
    uint8_t high = 0;
    Io().ReadCtrlPort(low, high);
    return (high & kMovingBit) != 0 ? Krv::FilterWheelStatus_Moving : Krv::FilterWheelStatus_Ready;
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(kUnit, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelFilterWheel::SetPosition(uint16_t position) try {
    // Zero is rejected first because the position - 1 below would wrap it.
    if (position == 0) {
        krvHelper::throwRuntimeException(kUnit, "Cannot set filter to position 0", __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
    if (position > GetMaxPositions()) {
        krvHelper::throwRuntimeException(kUnit, "Input filter position greater than max positions available",
                                         __LINE__, Krv::ErrorType_BadArgument);
    }
    // Callers count from 1 and the device counts from 0. For example, position 3 writes 2 with a
    // high byte of 0. On a nine-position wheel, 1 to 9 are accepted.
    Io().WriteCtrlPort(static_cast<uint8_t>((position - 1) & 0xFF), 0);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(kUnit, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t KorvelFilterWheel::GetPosition() try {
    uint8_t low = 0;
    uint8_t high = 0;
    Io().ReadCtrlPort(low, high);
    // Converts back to counting from 1: a low byte of 0x02 returns 3.
    return static_cast<uint16_t>((low & kPositionBits) + 1);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(kUnit, __LINE__, Krv::ErrorType_Transfer);
}
