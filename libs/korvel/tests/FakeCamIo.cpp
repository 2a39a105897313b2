// The in-memory camera behind ICamIo.
#include "FakeCamIo.h"

#include <algorithm>

namespace krvtest {

// The op name is copied before the call is moved into the log, because the moved-from call can no
// longer be read. Each call is logged first and only then throws its injected error. So a failing
// call still shows in calls, and in every method here it throws before any register or output
// changes. A null exception_ptr stored by fail() counts as no failure.
void FakeCamIo::record(CamIoCall call) const {
    const std::string op = call.op;
    calls.push_back(std::move(call));
    const auto failure = failures.find(op);
    if (failure != failures.end() && failure->second) std::rethrow_exception(failure->second);
}

uint16_t FakeCamIo::GetFirmwareRev() {
    record(CamIoCall("GetFirmwareRev"));
    return firmwareRev;
}

void FakeCamIo::SetupImgXfer(uint16_t rows, uint16_t cols, uint16_t imageCount, bool bulkSequence) {
    // bulkSequence is stored as the fourth word, 0 or 1.
    record(CamIoCall("SetupImgXfer", 0, 0, {rows, cols, imageCount, static_cast<uint16_t>(bulkSequence)}));
}

void FakeCamIo::CancelImgXfer() {
    record(CamIoCall("CancelImgXfer"));
}

void FakeCamIo::GetImageData(std::vector<uint16_t>& out) {
    // Delegates so that both forms record "GetImageData", with boundMs 0 for the unbounded form.
    GetImageData(out, 0);
}

void FakeCamIo::GetImageData(std::vector<uint16_t>& out, uint32_t boundMs) {
    CamIoCall call("GetImageData");
    call.boundMs = boundMs;
    record(call);
    // Copies only as many words as both vectors hold. out keeps its size, and its words past
    // image's end are left as they were.
    std::copy_n(image.begin(), std::min(image.size(), out.size()), out.begin());
}

uint16_t FakeCamIo::ReadReg(uint16_t reg) const {
    record(CamIoCall("ReadReg", reg));
    // Scripted values win until their deque is empty, then the register map answers, and an
    // unknown register reads 0. The scripts are mutable so this const read can consume them.
    auto script = scriptedReads.find(reg);
    if (script != scriptedReads.end() && !script->second.empty()) {
        const uint16_t value = script->second.front();
        script->second.pop_front();
        return value;
    }
    const auto found = registers.find(reg);
    return found == registers.end() ? 0 : found->second;
}

void FakeCamIo::WriteReg(uint16_t reg, uint16_t value) {
    record(CamIoCall("WriteReg", reg, value));
    registers[reg] = value;
}

void FakeCamIo::WriteSRMD(uint16_t reg, const std::vector<uint16_t>& values) {
    record(CamIoCall("WriteSRMD", reg, 0, values));
    // Every word goes to the same register, so only the last one stays; an empty list changes
    // nothing.
    if (!values.empty()) registers[reg] = values.back();
}

void FakeCamIo::WriteMRMD(uint16_t startReg, const std::vector<uint16_t>& values) {
    record(CamIoCall("WriteMRMD", startReg, 0, values));
    for (std::size_t i = 0; i < values.size(); ++i)
        registers[static_cast<uint16_t>(startReg + i)] = values[i];
}

void FakeCamIo::GetStatus(CameraStatusRegs::BasicStatus& status) {
    record(CamIoCall("GetStatus(basic)"));
    status = basic;
}

void FakeCamIo::GetStatus(CameraStatusRegs::AdvStatus& status) {
    record(CamIoCall("GetStatus(adv)"));
    status = adv;
}

std::string FakeCamIo::GetInfo() {
    record(CamIoCall("GetInfo"));
    return "Interface: fake\n";
}

std::string FakeCamIo::GetDriverVersion() {
    record(CamIoCall("GetDriverVersion"));
    return "fake";
}

bool FakeCamIo::IsError() {
    record(CamIoCall("IsError"));
    return false;
}

// Only WriteReg calls count here; SRMD and MRMD writes are not listed even though they change
// registers.
std::vector<std::pair<uint16_t, uint16_t>> FakeCamIo::writes() const {
    std::vector<std::pair<uint16_t, uint16_t>> found;
    for (const CamIoCall& call : calls) {
        if (call.op == "WriteReg") found.emplace_back(call.reg, call.value);
    }
    return found;
}

std::vector<std::string> FakeCamIo::ops() const {
    std::vector<std::string> found;
    for (const CamIoCall& call : calls) found.push_back(call.op);
    return found;
}

}  // namespace krvtest
