// Time-out pairs of the transports, from the settings file's transport section.
#include "TransportTimeouts.h"

#include "SettingsRegistry.h"
#include "TYXConstants.h"

namespace tyx {

// The batch is held while all four numbers are read. The short pair uses SHORT_TIMEOUT_MS in both
// directions. Keys missing from SECTION_API fall back to their defaults, and the extended read and
// write share one default.
TransportTimeouts TransportTimeouts::fromSettings() {
    SettingsRegistry settings;
    SettingsRegistry::Batch batch(settings);
    TransportTimeouts t{};
    t.shortPair = {SHORT_TIMEOUT_MS, SHORT_TIMEOUT_MS};
    t.standard = {settings.GetNumber(SECTION_API, KEY_USB_READ_TIMEOUT, DEFAULT_READ_TIMEOUT_MS),
                  settings.GetNumber(SECTION_API, KEY_USB_WRITE_TIMEOUT, DEFAULT_WRITE_TIMEOUT_MS)};
    t.extended = {settings.GetNumber(SECTION_API, KEY_USB_EXTENDED_READ_TIMEOUT, DEFAULT_EXTENDED_TIMEOUT_MS),
                  settings.GetNumber(SECTION_API, KEY_USB_EXTENDED_WRITE_TIMEOUT, DEFAULT_EXTENDED_TIMEOUT_MS)};
    return t;
}

// Any selector other than the two named ones gets the standard pair, including values cast from
// out-of-range integers.
TimeoutPair TransportTimeouts::select(IOTimeout timeout) const {
    switch (timeout) {
    case IOTimeoutExtended:
        return extended;
    case IOTimeoutShort:
        return shortPair;
    default:
        return standard;
    }
}

}  // namespace tyx
