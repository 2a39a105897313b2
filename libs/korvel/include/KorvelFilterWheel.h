// The stand-alone Korvel USB filter wheel: connect by type and USB address, move to a
// filter position, and follow the move through status and position.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "KorvelExport.h"
#include "KrvTypes.h"

class FilterWheelIo;

class KORVEL_EXPORT KorvelFilterWheel {
public:
    enum Type : int32_t {
        Type_Unknown = 0,
        Type_NinePositions = 1,
        Type_SevenPositions = 2,
        Type_TenPositions = 6,
        Type_SeventeenPositions = 9
    };

    KorvelFilterWheel();
    virtual ~KorvelFilterWheel();
    KorvelFilterWheel(const KorvelFilterWheel&) = delete;
    KorvelFilterWheel& operator=(const KorvelFilterWheel&) = delete;

    // deviceAddress is the wheel's USB address from its device record.
    void Init(Type type, const std::string& deviceAddress);
    void Close();
    bool IsConnected() const;

    uint16_t GetVendorId();
    uint16_t GetProductId();
    uint16_t GetDeviceId();
    std::string GetUsbFirmwareRev();

    std::string GetName() const;
    uint16_t GetMaxPositions() const;

    Krv::FilterWheelStatus GetStatus();
    // Positions count from 1. Returns at once; follow the move with GetStatus.
    void SetPosition(uint16_t position);
    uint16_t GetPosition();

private:
    // The wheel's I/O, or a "not connected" error.
    FilterWheelIo& Io();

    std::shared_ptr<FilterWheelIo> m_Io;
    Type m_Type = Type_Unknown;
    bool m_Connected = false;
};
