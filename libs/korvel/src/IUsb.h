// One opened Korvel USB device: vendor control requests on endpoint 0 and image data on the
// bulk endpoint. Cameras, the firmware loader and the filter wheel reach hardware only here.
#pragma once
#include <cstdint>
#include <string>

class IUsb {
public:
    virtual ~IUsb() = default;

    virtual uint16_t ReadReg(uint16_t reg) = 0;
    virtual void WriteReg(uint16_t reg, uint16_t value) = 0;
    virtual void GetVendorInfo(uint16_t& vendorId, uint16_t& productId, uint16_t& deviceId) = 0;
    virtual void SetupSingleImgXfer(uint16_t rows, uint32_t cols) = 0;
    virtual void SetupSequenceImgXfer(uint16_t rows, uint16_t cols, uint16_t imageCount) = 0;
    virtual void CancelImgXfer() = 0;
    // One bulk read of `bytes` into buffer; waits at most timeoutMs (0: the longest an
    // exposure can keep the camera silent).
    virtual void ReadImage(uint16_t* buffer, uint32_t bytes, uint32_t& received, uint32_t timeoutMs) = 0;
    virtual void GetStatus(uint8_t* buffer, uint32_t length) = 0;
    virtual void UsbRequestIn(uint8_t request, uint16_t index, uint16_t value, uint8_t* data,
                              uint32_t length) = 0;
    virtual void UsbRequestOut(uint8_t request, uint16_t index, uint16_t value, const uint8_t* data,
                               uint32_t length) = 0;
    virtual void GetSerialNumber(char* buffer, uint32_t length) = 0;
    virtual void GetUsbFirmwareVersion(char* buffer, uint32_t length) = 0;
    virtual std::string GetDriverVersion() = 0;
    virtual bool IsError() = 0;
    virtual uint16_t GetDeviceNumber() = 0;
    virtual void UsbReqOutWithExtendedTimeout(uint8_t request, uint16_t index, uint16_t value,
                                              const uint8_t* data, uint32_t length) = 0;
    virtual void ReadSerialPort(uint16_t port, uint8_t* buffer, uint16_t length) = 0;
};
