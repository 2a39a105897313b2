// A Korvel USB device opened through libusb-1.0: vendor control requests, the register
// write retry, image transfer set-up, bulk image reads and cancel.
#pragma once
#include <libusb-1.0/libusb.h>

#include <cstdint>
#include <memory>
#include <string>

#include "IUsb.h"

class GenOneLinuxUSB : public IUsb {
public:
    // Opens the Korvel device at this address on its bus and claims interface 0.
    explicit GenOneLinuxUSB(uint16_t deviceNumber);
    // Resets a device left in an error state, releases and closes it; never throws.
    ~GenOneLinuxUSB() override;
    GenOneLinuxUSB(const GenOneLinuxUSB&) = delete;
    GenOneLinuxUSB& operator=(const GenOneLinuxUSB&) = delete;

    uint16_t ReadReg(uint16_t reg) override;
    void WriteReg(uint16_t reg, uint16_t value) override;
    void GetVendorInfo(uint16_t& vendorId, uint16_t& productId, uint16_t& deviceId) override;
    void SetupSingleImgXfer(uint16_t rows, uint32_t cols) override;
    void SetupSequenceImgXfer(uint16_t rows, uint16_t cols, uint16_t imageCount) override;
    void CancelImgXfer() override;
    void ReadImage(uint16_t* buffer, uint32_t bytes, uint32_t& received, uint32_t timeoutMs) override;
    void GetStatus(uint8_t* buffer, uint32_t length) override;
    void UsbRequestIn(uint8_t request, uint16_t index, uint16_t value, uint8_t* data,
                      uint32_t length) override;
    void UsbRequestOut(uint8_t request, uint16_t index, uint16_t value, const uint8_t* data,
                       uint32_t length) override;
    void GetSerialNumber(char* buffer, uint32_t length) override;
    void GetUsbFirmwareVersion(char* buffer, uint32_t length) override;
    std::string GetDriverVersion() override;
    bool IsError() override;
    uint16_t GetDeviceNumber() override;
    void UsbReqOutWithExtendedTimeout(uint8_t request, uint16_t index, uint16_t value, const uint8_t* data,
                                      uint32_t length) override;
    void ReadSerialPort(uint16_t port, uint8_t* buffer, uint16_t length) override;

private:
    struct ContextExit {
        void operator()(libusb_context* context) const { libusb_exit(context); }
    };
    struct HandleClose {
        void operator()(libusb_device_handle* handle) const { libusb_close(handle); }
    };

    [[nodiscard]] bool OpenDeviceHandle(uint16_t deviceNumber, std::string& errorText);
    void ControlTransfer(uint8_t requestType, uint8_t request, uint16_t index, uint16_t value, uint8_t* data,
                         uint32_t length, unsigned int timeoutMs);

    // Declared first, so the handle is closed before its context exits.
    std::unique_ptr<libusb_context, ContextExit> m_Context;
    std::unique_ptr<libusb_device_handle, HandleClose> m_Handle;
    libusb_device_descriptor m_Descriptor{};
    const std::string m_Unit = "GenOneLinuxUSB";
    bool m_ImageReadFailed = false;
    bool m_Error = false;
    int m_WriteRetries = 0;
    uint16_t m_DeviceNumber;
};
