// Colour-filter wheels hanging off the open camera: pulse and servo wheels on the camera's pulse
// output, I2C wheels on its I2C bus, and a serial wheel whose host transport this system lacks.
#pragma once

#include <cstdint>

#include "morvudrv.h"

namespace morv {

// CC_CFW.
[[nodiscard]] uint16_t CFWCommand(const void* params, void* results);

// Model resolution.
// The model found on the camera's I2C bus, 0 when no wheel answers.
uint16_t CFWDetectI2C();
// True when a wheel of model 11 sits at the second address.
bool CFWProbeSecondAddress();
uint8_t CFWI2CAddress(uint16_t model);

// The commands, on a parameter copy whose model is resolved.
[[nodiscard]] uint16_t CFWQuery(const CFWParams& p, CFWResults& r);
[[nodiscard]] uint16_t CFWGoto(const CFWParams& p, CFWResults& r);
[[nodiscard]] uint16_t CFWInit(const CFWParams& p, CFWResults& r);
[[nodiscard]] uint16_t CFWGetInfo(const CFWParams& p, CFWResults& r);
[[nodiscard]] uint16_t CFWOpenClose(const CFWParams& p, CFWResults& r);
// CFWS_IDLE or CFWS_BUSY in `status` (preset idle, so a failed call leaves idle).
[[nodiscard]] uint16_t CFWGetStatus(uint16_t model, uint16_t& status);
[[nodiscard]] uint16_t CFWGotoFourthPosition(const CFWParams& p, CFWResults& r);
[[nodiscard]] uint16_t CFWWaitIdle(CFWResults& r);
[[nodiscard]] uint16_t CFWWaitShutterSettled();

// One serial-wheel exchange; the reply stays in the library-wide reply buffer.
[[nodiscard]] uint16_t CFWSerialExchange(uint8_t command, uint16_t data, bool acknowledgeMode);

// The host serial transport of the serial wheel; this system has none, so each answers 30.
[[nodiscard]] uint16_t SerialFlushInput();
[[nodiscard]] uint16_t SerialSendBytes(const uint8_t* buffer, uint16_t length);
[[nodiscard]] uint16_t SerialBytesAvailable(uint16_t& count);
[[nodiscard]] uint16_t SerialReadBytes(uint8_t* buffer, uint16_t length);
[[nodiscard]] uint16_t SerialOpenPort(uint64_t port);
[[nodiscard]] uint16_t SerialClosePort(uint64_t port);

// The log name of a model selector ("" past the table).
const char* CFWSelectorName(uint32_t model);

}  // namespace morv
