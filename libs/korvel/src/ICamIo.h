// The transport of one camera, whatever the cable: what the register front end needs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "CameraStatusRegs.h"

class ICamIo {
public:
    virtual ~ICamIo() = default;

    virtual uint16_t GetFirmwareRev() = 0;
    virtual void SetupImgXfer(uint16_t rows, uint16_t cols, uint16_t imageCount, bool bulkSequence) = 0;
    virtual void CancelImgXfer() = 0;
    // Fills the caller-sized vector.
    virtual void GetImageData(std::vector<uint16_t>& image) = 0;
    virtual uint16_t ReadReg(uint16_t reg) const = 0;
    virtual void WriteReg(uint16_t reg, uint16_t value) = 0;
    virtual void WriteSRMD(uint16_t reg, const std::vector<uint16_t>& values) = 0;
    virtual void WriteMRMD(uint16_t startReg, const std::vector<uint16_t>& values) = 0;
    virtual void GetStatus(CameraStatusRegs::BasicStatus& status) = 0;
    virtual void GetStatus(CameraStatusRegs::AdvStatus& status) = 0;
    virtual std::string GetInfo() = 0;
    virtual std::string GetDriverVersion() = 0;
    virtual bool IsError() = 0;

    // As GetImageData, giving up on a silent camera after boundMs. Transports whose requests
    // carry their own time-out need not override it.
    virtual void GetImageData(std::vector<uint16_t>& image, uint32_t /*boundMs*/) { GetImageData(image); }
};
