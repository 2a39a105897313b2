// The USB camera transport shared by both camera generations: registers, image set-up and
// chunked image reads straight into the caller's vector, status blocks and device facts.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Eeprom.h"
#include "ICamIo.h"
#include "IUsb.h"

class CamUsbIo : public ICamIo {
public:
    // Opens the device whose bus address is `address` (decimal text).
    CamUsbIo(const std::string& address, uint32_t maxTransferBytes, bool padToEightPixels);
    ~CamUsbIo() override = default;

    uint16_t GetFirmwareRev() override;
    void SetupImgXfer(uint16_t rows, uint16_t cols, uint16_t imageCount, bool bulkSequence) override;
    void CancelImgXfer() override;
    // Each bulk read may wait up to the longest exposure; see the bounded form below.
    void GetImageData(std::vector<uint16_t>& image) override;
    // Each bulk read waits at most boundMs for data.
    void GetImageData(std::vector<uint16_t>& image, uint32_t boundMs) override;
    uint16_t ReadReg(uint16_t reg) const override;
    void WriteReg(uint16_t reg, uint16_t value) override;
    void WriteSRMD(uint16_t reg, const std::vector<uint16_t>& values) override;
    void WriteMRMD(uint16_t startReg, const std::vector<uint16_t>& values) override;
    void GetStatus(CameraStatusRegs::BasicStatus& status) override;
    // Up to three attempts.
    void GetStatus(CameraStatusRegs::AdvStatus& status) override;
    std::string GetInfo() override;
    std::string GetDriverVersion() override;
    bool IsError() override;

    virtual void SetSerialNumber(const std::string& serialNumber) = 0;
    virtual std::string GetSerialNumber() = 0;
    virtual void ReadHeader(Eeprom::Header& header) = 0;

    void GetUsbVendorInfo(uint16_t& vendorId, uint16_t& productId, uint16_t& deviceId);
    std::string GetUsbFirmwareVersion();
    uint8_t ReadBufConReg(uint16_t reg);
    void WriteBufConReg(uint16_t reg, uint8_t value);
    uint8_t ReadFx2Reg(uint16_t reg);
    void WriteFx2Reg(uint16_t reg, uint8_t value);
    int GetPadding(int pixelCount) const;
    void Progress2StdOut(int percent);

protected:
    // For transports over another IUsb implementation.
    CamUsbIo(std::shared_ptr<IUsb> usb, uint32_t maxTransferBytes, bool padToEightPixels);

    // Sets the progress flag for one firmware programming and clears it however that ends.
    class ProgressScope {
    public:
        ProgressScope(CamUsbIo& io, bool on) : m_Io(io) { m_Io.m_ShowProgress = on; }
        ~ProgressScope() { m_Io.m_ShowProgress = false; }
        ProgressScope(const ProgressScope&) = delete;
        ProgressScope& operator=(const ProgressScope&) = delete;

    private:
        CamUsbIo& m_Io;
    };

    bool m_ShowProgress = false;  // set by firmware programming; gates Progress2StdOut
    std::shared_ptr<IUsb> m_Usb;
    const std::string m_Unit = "CamUsbIo";

private:
    bool m_Pad;
    uint32_t m_MaxTransferBytes;
};
