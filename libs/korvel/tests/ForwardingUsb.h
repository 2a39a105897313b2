// An IUsb that hands every call to another one; tests override single calls to show what
// the libusb fake cannot (a controller still showing the FX2's id, a transport that reads short).
#pragma once
#include <memory>
#include <string>

#include "IUsb.h"

namespace krvtest {

class ForwardingUsb : public IUsb {
public:
    explicit ForwardingUsb(std::shared_ptr<IUsb> inner) : inner_(std::move(inner)) {}

    uint16_t ReadReg(uint16_t reg) override { return inner_->ReadReg(reg); }
    void WriteReg(uint16_t reg, uint16_t value) override { inner_->WriteReg(reg, value); }
    void GetVendorInfo(uint16_t& v, uint16_t& p, uint16_t& d) override { inner_->GetVendorInfo(v, p, d); }
    void SetupSingleImgXfer(uint16_t rows, uint32_t cols) override { inner_->SetupSingleImgXfer(rows, cols); }
    void SetupSequenceImgXfer(uint16_t rows, uint16_t cols, uint16_t count) override {
        inner_->SetupSequenceImgXfer(rows, cols, count);
    }
    void CancelImgXfer() override { inner_->CancelImgXfer(); }
    void ReadImage(uint16_t* buffer, uint32_t bytes, uint32_t& received, uint32_t timeoutMs) override {
        inner_->ReadImage(buffer, bytes, received, timeoutMs);
    }
    void GetStatus(uint8_t* buffer, uint32_t length) override { inner_->GetStatus(buffer, length); }
    void UsbRequestIn(uint8_t r, uint16_t i, uint16_t v, uint8_t* d, uint32_t n) override {
        inner_->UsbRequestIn(r, i, v, d, n);
    }
    void UsbRequestOut(uint8_t r, uint16_t i, uint16_t v, const uint8_t* d, uint32_t n) override {
        inner_->UsbRequestOut(r, i, v, d, n);
    }
    void GetSerialNumber(char* buffer, uint32_t length) override { inner_->GetSerialNumber(buffer, length); }
    void GetUsbFirmwareVersion(char* buffer, uint32_t length) override {
        inner_->GetUsbFirmwareVersion(buffer, length);
    }
    std::string GetDriverVersion() override { return inner_->GetDriverVersion(); }
    bool IsError() override { return inner_->IsError(); }
    uint16_t GetDeviceNumber() override { return inner_->GetDeviceNumber(); }
    void UsbReqOutWithExtendedTimeout(uint8_t r, uint16_t i, uint16_t v, const uint8_t* d,
                                      uint32_t n) override {
        inner_->UsbReqOutWithExtendedTimeout(r, i, v, d, n);
    }
    void ReadSerialPort(uint16_t port, uint8_t* buffer, uint16_t length) override {
        inner_->ReadSerialPort(port, buffer, length);
    }

protected:
    std::shared_ptr<IUsb> inner_;
};

// A controller that still shows the FX2's own vendor id: no Korvel firmware runs on it.
class Fx2VendorUsb : public ForwardingUsb {
public:
    using ForwardingUsb::ForwardingUsb;
    void GetVendorInfo(uint16_t& v, uint16_t& p, uint16_t& d) override {
        inner_->GetVendorInfo(v, p, d);
        v = 0x04B4;
    }
};

}  // namespace krvtest
