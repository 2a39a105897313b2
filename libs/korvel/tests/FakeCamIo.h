// A register double for the front end and the camera models: an in-memory camera behind
// ICamIo that records every call in order, answers scripted register values and images, and
// throws injected errors.
#pragma once
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CameraIo.h"
#include "ICamIo.h"

namespace krvtest {

struct CamIoCall {
    explicit CamIoCall(std::string op_, uint16_t reg_ = 0, uint16_t value_ = 0,
                       std::vector<uint16_t> values_ = {})
        : op(std::move(op_)), reg(reg_), value(value_), values(std::move(values_)) {}
    std::string op;  // the ICamIo operation's name
    uint16_t reg = 0;
    uint16_t value = 0;
    std::vector<uint16_t> values;  // SRMD/MRMD words; SetupImgXfer: rows, cols, count, bulk
    uint32_t boundMs = 0;          // GetImageData: the bound, 0 for the unbounded form
};

class FakeCamIo : public ICamIo {
public:
    uint16_t GetFirmwareRev() override;
    void SetupImgXfer(uint16_t rows, uint16_t cols, uint16_t imageCount, bool bulkSequence) override;
    void CancelImgXfer() override;
    void GetImageData(std::vector<uint16_t>& image) override;
    void GetImageData(std::vector<uint16_t>& image, uint32_t boundMs) override;
    uint16_t ReadReg(uint16_t reg) const override;
    void WriteReg(uint16_t reg, uint16_t value) override;
    void WriteSRMD(uint16_t reg, const std::vector<uint16_t>& values) override;
    void WriteMRMD(uint16_t startReg, const std::vector<uint16_t>& values) override;
    void GetStatus(CameraStatusRegs::BasicStatus& status) override;
    void GetStatus(CameraStatusRegs::AdvStatus& status) override;
    std::string GetInfo() override;
    std::string GetDriverVersion() override;
    bool IsError() override;

    // Makes every later call of `op` throw `error` (after recording it); a null error heals it.
    void fail(const std::string& op, std::exception_ptr error) { failures[op] = std::move(error); }
    void clear() { calls.clear(); }
    // The (register, value) of every WriteReg call, in order.
    std::vector<std::pair<uint16_t, uint16_t>> writes() const;
    std::vector<std::string> ops() const;

    mutable std::vector<CamIoCall> calls;
    std::map<uint16_t, uint16_t> registers;  // the camera's values; WriteReg updates them
    // Values the next reads of a register answer, in order, before `registers` answers again.
    mutable std::map<uint16_t, std::deque<uint16_t>> scriptedReads;
    std::vector<uint16_t> image;             // copied into GetImageData's vector from the start
    uint16_t firmwareRev = 0;
    CameraStatusRegs::BasicStatus basic{};
    CameraStatusRegs::AdvStatus adv{};

private:
    void record(CamIoCall call) const;
    std::map<std::string, std::exception_ptr> failures;
};

// A front end over a FakeCamIo (or any transport) with a fixed identity.
class FakeFrontEnd : public CameraIo {
public:
    explicit FakeFrontEnd(std::shared_ptr<ICamIo> transport,
                          CamModel::InterfaceType type = CamModel::Interface_Usb, uint16_t id = 52)
        : CameraIo(type), m_Id(id) {
        m_CamIo = std::move(transport);
    }
    uint16_t GetId() override { return m_Id; }

private:
    uint16_t m_Id;
};

}  // namespace krvtest
