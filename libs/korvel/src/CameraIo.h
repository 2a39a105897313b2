// The register front end: the one object through which a camera model reaches its camera.
// It keeps a mirror of every register value it wrote, offers read-modify-write helpers and
// the camera-level sequences (reset, clearing, pattern loads, image fetch with recovery),
// and routes the USB-only operations to a USB transport.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CamCfgMatrix.h"
#include "CameraInfo.h"
#include "CameraStatusRegs.h"
#include "ICamIo.h"

class CamRegMirror;
class CamUsbIo;

class CameraIo {
public:
    explicit CameraIo(CamModel::InterfaceType type);
    virtual ~CameraIo();

    virtual uint16_t GetId() = 0;
    uint16_t GetIdFromReg();  // register 100

    // Mirrored writes: the camera first, then the mirror.
    void WriteReg(uint16_t reg, uint16_t value);
    void WriteReg(const std::vector<std::pair<uint16_t, uint16_t>>& pairs);
    uint16_t ReadReg(uint16_t reg) const;
    uint16_t ReadMirrorReg(uint16_t reg) const;
    // Not mirrored.
    void WriteSRMD(uint16_t reg, const std::vector<uint16_t>& values);
    void WriteMRMD(uint16_t startReg, const std::vector<uint16_t>& values);

    void ReadOrWriteReg(uint16_t reg, uint16_t bits);
    void ReadAndWriteReg(uint16_t reg, uint16_t mask);
    void ReadMirrorOrWriteReg(uint16_t reg, uint16_t bits);
    void ReadMirrorAndWriteReg(uint16_t reg, uint16_t mask);

    void Reset(bool flush);
    void ClearAllRegisters();
    void LoadVerticalPattern(const CamCfg::KVN_VPATTERN_FILE& pattern);
    void LoadHorizontalPattern(const CamCfg::KVN_HPATTERN_FILE& pattern, uint16_t loadBit, uint16_t dataReg,
                               uint16_t binning);

    void SetupImgXfer(uint16_t rows, uint16_t cols, uint16_t imageCount, bool bulkSequence);
    void CancelImgXfer();
    // The caller sizes image. On a transport error the camera is reset and the transfer
    // cancelled before the error goes on.
    void GetImageData(std::vector<uint16_t>& image);
    // The same, each USB read waiting at most boundMs for data.
    void GetImageData(std::vector<uint16_t>& image, uint32_t boundMs);

    void GetStatus(CameraStatusRegs::BasicStatus& status);
    void GetStatus(CameraStatusRegs::AdvStatus& status);
    uint16_t GetFirmwareRev();
    std::string GetInfo();
    std::string GetDriverVersion();
    bool IsError();

    // USB only.
    void GetUsbVendorInfo(uint16_t& vendorId, uint16_t& productId, uint16_t& deviceId);
    std::string GetUsbFirmwareVersion();
    uint8_t ReadBufConReg(uint16_t reg);
    void WriteBufConReg(uint16_t reg, uint8_t value);
    uint8_t ReadFx2Reg(uint16_t reg);
    void WriteFx2Reg(uint16_t reg, uint8_t value);
    std::string GetSerialNumber();
    void SetSerialNumber(const std::string& serialNumber);
    std::string GetFirmwareHdr();

    CamModel::InterfaceType GetInterfaceType() const { return m_InterfaceType; }

    CameraIo(const CameraIo&) = delete;
    CameraIo& operator=(const CameraIo&) = delete;

protected:
    // For the generation front ends: the connection log line, the transport as the class an
    // operation needs (held for the call; kind 5 naming the operation otherwise), refusals.
    static void LogConnecting(const std::string& unit, const std::string& deviceAddress, int line);
    template <class T>
    std::shared_ptr<T> TransportAs(const std::string& unit, const std::string& operation) const {
        std::shared_ptr<T> transport = std::dynamic_pointer_cast<T>(m_CamIo);
        if (!transport) Refuse(unit, "error " + operation + " is not offered by this camera transport", 0);
        return transport;
    }
    [[noreturn]] static void Refuse(const std::string& unit, const std::string& message, int line);
    // The identity text of a string database as a decimal number; no number gives 0.
    static uint16_t IdFromText(const std::string& text);

    const CamModel::InterfaceType m_InterfaceType;
    std::shared_ptr<ICamIo> m_CamIo;  // set by the subclass constructor
    std::shared_ptr<CamRegMirror> m_RegMirror;
    const std::string m_Unit = "CameraIo";

private:
    // The USB transport, held for the caller's call; refuses other interfaces with `refusal`.
    std::shared_ptr<CamUsbIo> UsbTransport(const std::string& operation, const std::string& refusal) const;
    void FetchImage(std::vector<uint16_t>& image, std::optional<uint32_t> boundMs);
};
