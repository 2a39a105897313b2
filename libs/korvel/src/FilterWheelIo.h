// The USB layer of the stand-alone filter wheel: its control port, identity, RAM firmware
// and EEPROM programming.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "IUsb.h"

class FilterWheelIo {
public:
    explicit FilterWheelIo(const std::string& deviceAddress);
    // Over a device opened elsewhere.
    explicit FilterWheelIo(std::shared_ptr<IUsb> usb);
    virtual ~FilterWheelIo() = default;

    uint16_t GetVendorId();
    uint16_t GetProductId();
    uint16_t GetDeviceId();
    std::string GetUsbFirmwareRev();

    // Read: low byte bits 0-3 the position minus 1, high byte bit 0 set while moving.
    // Write: the target position minus 1, then 0.
    void ReadCtrlPort(uint8_t& lowByte, uint8_t& highByte);
    void WriteCtrlPort(uint8_t lowByte, uint8_t highByte);

    void DownloadFirmware();
    // Writes the controller firmware and the descriptor into the EEPROM, the header last.
    void Program(const std::string& fx2File, const std::string& descriptorFile);

private:
    const std::string m_Unit = "FilterWheelIo";
    std::shared_ptr<IUsb> m_Usb;
};
