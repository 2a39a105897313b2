// Result-code texts and the stream output of the exported exception.
#include "TYXException.h"

#include <array>

namespace {

struct CodeText {
    std::uint32_t code;
    const char* text;
};

constexpr std::array<CodeText, 23> kCodeTexts{{
    {NotSupported, "not supported"},
    {Unrecoverable, "unrecoverable"},
    {NoFilter, "no filter"},
    {NoMemory, "no memory"},
    {BadRowSize, "bad row size"},
    {BadColumnSize, "bad column size"},
    {InvalidBinningMode, "invalid binning mode"},
    {AsymBinningNotSupported, "asym binning not supported"},
    {BadExposure, "bad exposure"},
    {BadBinSize, "bad bin size"},
    {NoExposure, "no exposure"},
    {BadRelayStatus, "bad relay status"},
    {BadAbortRelays, "bad abort relays"},
    {RelayError, "relay error"},
    {InvalidImageParameter, "invalid image parameter"},
    {NoImageAvailable, "no image available"},
    {NotConnected, "not connected"},
    {InvalidFilterNumber, "invalid filter number"},
    {Recoverable, "recoverable"},
    {Connected, "connected"},
    {InvalidTemperature, "invalid temperature"},
    {TriggerTimeout, "trigger timeout"},
    {EepromReadError, "EEPROM read error"},
}};

}  // namespace

// Zero counts as success before the table is searched. Any other value is matched by a linear
// scan. A code that is not in the table, including any negative one, gets the generic text.
const char* CameraErrorText(std::int64_t code) {
    if (code == 0) return "OK";
    for (const auto& entry : kCodeTexts) {
        if (code == static_cast<std::int64_t>(entry.code)) return entry.text;
    }
    return "unspecified error";
}

TYXException::~TYXException() = default;

// Prints the message, a colon and the code's text. An exception built as TYXException("EEPROM Read
// Failed", EepromReadError) prints "EEPROM Read Failed: EEPROM read error" when Code() returns
// that code.
std::ostream& operator<<(std::ostream& out, const TYXException& e) {
    return out << e.what() << ": " << CameraErrorText(e.Code());
}
