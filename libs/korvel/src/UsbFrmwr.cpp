// FX2 firmware record lists and Korvel device identity.
#include "UsbFrmwr.h"

#include <algorithm>

#include "KorvelConstants.h"

namespace UsbFrmwr {

std::vector<IntelHexRec> MakeRecVect(const INTEL_HEX_RECORD* table) {
    std::vector<IntelHexRec> records;
    // Stops at the first record whose type is not data, whether or not that record is an end
    // record; the table must contain such a record.
    for (const INTEL_HEX_RECORD* r = table; r->Type == RecordData; ++r) {
        // The length is capped at the 16-byte Data array, so a larger Length field never reads
        // past the record.
        const std::size_t length = std::min<std::size_t>(r->Length, sizeof r->Data);
        records.push_back(
            IntelHexRec{r->Address, RecordData, std::vector<uint8_t>(r->Data, r->Data + length)});
    }
    return records;
}

bool IsKrvDevice(uint16_t vendorId, uint16_t productId) {
    // The vendor must match first, then the product must be one of the four listed.
    if (vendorId != KrvUsb::KorvelVendorId) return false;
    return productId == KrvUsb::ProductOska || productId == KrvUsb::ProductTarvik ||
           productId == KrvUsb::ProductQuelm || productId == KrvUsb::ProductFilterWheel;
}

}  // namespace UsbFrmwr
