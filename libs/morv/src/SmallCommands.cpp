// Small command handlers; each works on the current handle.
#include "SmallCommands.h"

#include "Clock.h"
#include "DriverHandles.h"
#include "MicroCommand.h"
#include "MorvConstants.h"
#include "Records.h"
#include "morvudrv.h"

namespace morv {

uint16_t GetPentiumCycleCount(const void* params, void* results) {
    if (results == nullptr) return MORV_ERR_BAD_PARAMETER;
    // A null params record means no shift. The 64-bit counter is split into 32-bit halves so the
    // shift can carry high bits into the low word.
    const unsigned shift = params ? readRecord<GetPentiumCycleCountParams>(params).rightShift : 0;
    const uint64_t counter = ReadCycleCounter();
    const uint64_t hi = counter >> 32;
    const uint64_t lo = counter & 0xFFFFFFFFu;
    GetPentiumCycleCountResults out{};
    if (shift == 0) {
        out.countLow = lo;
        out.countHigh = hi;
    } else if (shift < 32) {
        // With counter 0x0000000300000010 and shift 4, countLow is 0x1 + (3 << 28) = 0x30000001
        // and countHigh is 0.
        out.countLow = (lo >> shift) + (hi << (32 - shift));
        out.countHigh = hi >> shift;
    } else if (shift < 64) {
        out.countLow = hi >> (shift - 32);
    }
    writeRecord(results, out);
    return MORV_ERR_NO_ERROR;
}

uint16_t GetUSTimer(void* results) {
    if (results == nullptr) return MORV_ERR_BAD_PARAMETER;
    // Always reports 0.
    writeRecord(results, GetUSTimerResults{0});
    return MORV_ERR_NO_ERROR;
}

uint16_t SetIRQL() {
    return MORV_ERR_NO_ERROR;
}

uint16_t GetIRQL(void* results) {
    if (results == nullptr) return MORV_ERR_BAD_PARAMETER;
    writeRecord(results, GetIRQLResults{0});
    return MORV_ERR_NO_ERROR;
}

uint16_t BTDISetup(const void* params, void* results) {
    // The capability check comes before the pointer check, so a camera without TDI reports a bad
    // camera command even when the pointers are null.
    if (CurrentRecord().btdiCapable == 0) return MORV_ERR_BAD_CAMERA_COMMAND;
    if (params == nullptr || results == nullptr) return MORV_ERR_BAD_PARAMETER;
    uint8_t request[2] = {RS_SETUP_TDI, readRecord<BTDISetupParams>(params).rowPeriod};
    uint8_t reply[2] = {0, 0};
    // Sent under BTDI_CAMERA_TYPE rather than the handle's camera type; only the reply's second
    // byte is returned.
    const uint16_t error = morv::MicroCommand(MC_READOUT, BTDI_CAMERA_TYPE, request, reply);
    if (error == MORV_ERR_NO_ERROR) writeRecord(results, BTDISetupResults{reply[1]});
    return error;
}

uint16_t DebugLogCommand() {
    // The tracing flags stay as they are: no command of the library switches them.
    return MORV_ERR_NO_ERROR;
}

uint16_t SystemTest(void* params) {
    // `params` is passed on untouched, and no null check is made here.
    return morv::MicroCommand(MC_SYSTEM_TEST, static_cast<uint16_t>(CurrentRecord().cameraType), params, nullptr);
}

uint16_t RippleCorrection() {
    // Always refused.
    return MORV_ERR_BAD_PC_COMMAND;
}

}  // namespace morv
