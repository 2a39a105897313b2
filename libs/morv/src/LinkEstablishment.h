// Link establishment: which camera sits on the open device, and the handle fields every other
// camera command relies on (code, firmware, model indices, variants, EEPROM copies, geometry).
#pragma once

#include <cstdint>

namespace morv {

// CC_ESTABLISH_LINK; `results` (EstablishLinkResults) may be null.
[[nodiscard]] uint16_t EstablishLink(void* results);
// CC_GET_LINK_STATUS.
[[nodiscard]] uint16_t GetLinkStatus(void* results);
// 1 when a code-8 camera has the 16-bit A/D converter.
uint16_t DetectAdcWidth();
// The short model text of a camera code; the placeholder row for codes outside the table.
const char* CameraTypeText(uint32_t code);

}  // namespace morv
