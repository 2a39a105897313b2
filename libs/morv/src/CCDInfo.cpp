// CCD information.
#include "CCDInfo.h"

#include <cstddef>
#include <cstring>

#include "ByteText.h"
#include "CameraControls.h"
#include "CameraEEPROM.h"
#include "Clock.h"
#include "Conversions.h"
#include "DriverHandleRecord.h"
#include "DriverHandles.h"
#include "LinkEstablishment.h"
#include "MicroCommand.h"
#include "Records.h"
#include "SensorHelpers.h"

namespace morv {

// Answers GetCCDInfo for the current camera record, after first checking that the camera type
// accepts the request. Requests 0 and 1 give the readout-mode table, firmware version and name.
// Request 2 gives EEPROM-derived data, 3 gives live status, 4 and 5 give capability bits, and 6
// gives option bits. Readout rows come from the per-CCD geometry: the AddReadout helpers divide
// the dimensions by the binning, and variable-height rows are copied from rows already filled.
// Each answer is written whole into the caller's buffer with writeRecord.
static_assert(sizeof(ReadoutModeInfo) == 24, "mode row");
static_assert(sizeof(GetCCDInfoResults) == 552 && offsetof(GetCCDInfoResults, readoutModes) == 72, "info record");
static_assert(sizeof(GetCCDInfoResults2) == 22 && offsetof(GetCCDInfoResults2, serialNumber) == 12, "EEPROM data");
static_assert(sizeof(GetCCDInfoResults3) == 4 && sizeof(GetCCDInfoResults4) == 4, "status and capability");
static_assert(sizeof(GetCCDInfoResults6) == 24, "camera bits");

namespace {

// Rows past this index are skipped by the Add helpers, but readoutModeCount still counts them.
constexpr int MODE_ROWS = 20;

// Model texts of the camera lines; the last row of each is the placeholder of an unknown model.
constexpr const char* MOXTAN_MODELS[] = {TYPE21_FIRST_MODEL, "M2", "M3", "Unknown"};
constexpr const char* CODE15_MODELS[] = {"E1", "E2", "E3", "E4", "E5", "E6", "Unknown"};
constexpr const char* ZELMO_MODELS[] = {"Z1", "Z2", "Z3", "Z4", "Z5", "Z6", "Z7", "Z8", "Unknown"};
constexpr const char* ZELMO_LARGE_MODELS[] = {"ZL1", "ZL2", "ZL3", "ZL4", "ZL5", "ZL6", "ZL7", "ZL8", "Unknown"};
constexpr const char* NOLLIN_MODELS[] = {"N1", "N2", "N3", "N4", "N5", "Unknown"};
constexpr const char* BRUNTA_MODELS[] = {"B1", "B2", "B3", "B4", "B5", "B6", "B7", "Unknown"};
constexpr const char* CODE8_NAMES[] = {"MORV L8 12-bit Camera", "MORV L8 16-bit Camera"};
constexpr const char* UNKNOWN_MODEL = "Unknown";

// An out-of-range index gives the table's last row: NOLLIN_MODELS with index 9 gives "Unknown".
template <std::size_t N>
const char* modelText(const char* const (&table)[N], uint32_t index) {
    return table[index < N ? index : N - 1];
}

// Types 6 and 8 accept 0, 3, 4 and 6. Types 16, 20 and 21 accept 0, 2, 4 and 6. All other types
// accept 0 to 6 except 3. So code 16 with request 5 is rejected.
bool requestValid(uint32_t code, int16_t request) {
    if (code == 6 || code == 8) return request == 0 || request == 3 || request == 4 || request == 6;
    if (code == 16 || code == 20 || code == 21) return request == 0 || request == 2 || request == 4 || request == 6;
    return request >= 0 && request <= 6 && request != 3;
}

bool standardRows(uint32_t code) {
    return code >= 4 && code <= 21 && code != 6 && code != 7 && code != 8 && code != 9 && code != 11 && code != 20;
}

// Types that are neither listed nor standard get no rows. Request 1 on a standard type lists the
// tracking CCD with binnings 1 to 2, or 1 to 3 on a large tracking CCD. Request 0 lists rows 0–2
// with binning 1–3, variable-height copies of them in rows 3–5, rows 6–8 with binning 1–3 again,
// and row 9 with binning 9.
void addRows(GetCCDInfoResults& out, const DriverHandleRecord& r, int16_t request) {
    const uint32_t code = r.cameraType;
    if (code == 6) {
        AddReadoutModes(out, 0, 0, 2);
    } else if (code == 8) {
        AddReadoutModes(out, 0, 0, 3);
        AddVariableHeightModes(out, 3, 3);
    } else if (code == 20) {
        AddReadoutModes(out, 0, 0, 2);
        AddVariableHeightModes(out, 2, 2);
    } else if (standardRows(code) && request == 1) {
        AddReadoutModes(out, 1, 0, r.largeTrackingCCD ? 3 : 2);
    } else if (standardRows(code)) {
        AddReadoutModes(out, 0, 0, 3);
        AddVariableHeightModes(out, 3, 3);
        AddReadoutModes(out, 0, 6, 3);
        AddReadoutMode(out, 0, 9, 9);
        if (code == 19 || code == 21) {
            // Copies row 0 into row 10, with zero width as well as zero height.
            AddVariableHeightModes(out, 10, 1);
            out.readoutModes[10].width = 0;
        }
        // Row 3 was copied from row 0 before this point and kept the geometry gain, so it is set
        // here along with rows 0 and 6.
        for (int row : {0, 3, 6}) out.readoutModes[row].gain = r.eepromCopy.imagingGain;
        if (code == 17 || code == 19) AdjustGainRatio(out);
    }
}

// Cases that break fall through to the shared colour and " CCD Camera" suffix; the other cases
// finish their own text. For example, type 19 with model19 = 2 on a colour CCD gives "MORV B3
// Color 3 CCD Camera".
void buildName(char* name, const DriverHandleRecord& r) {
    const uint32_t code = r.cameraType;
    const char* color = r.colorCCD ? " Color" : "";
    CopyText(name, "MORV ");
    switch (code) {
        case 4: case 5: case 10: case 12: case 13: case 14: case 18:
            AppendText(name, CameraTypeText(code));
            AppendText(name, color);
            AppendText(name, r.externalTrackingCCD ? " 3" : " Dual");
            AppendText(name, " CCD Camera");
            return;
        case 20:
            AppendText(name, CameraTypeText(code));
            break;
        case 21:
            AppendText(name, modelText(MOXTAN_MODELS, r.model21));
            break;
        case 16:
            AppendText(name, modelText(NOLLIN_MODELS, r.model16));
            break;
        case 15:
            AppendText(name, modelText(CODE15_MODELS, r.model15));
            AppendText(name, color);
            AppendText(name, " 3 CCD Camera");
            return;
        case 17:
            AppendText(name, r.zelmoLargeVariant ? modelText(ZELMO_LARGE_MODELS, r.model17)
                                                 : modelText(ZELMO_MODELS, r.model17));
            AppendText(name, color);
            AppendText(name, " 3 CCD Camera");
            return;
        case 19:
            AppendText(name, modelText(BRUNTA_MODELS, r.model19));
            AppendText(name, color);
            AppendText(name, " 3 CCD Camera");
            return;
        case 6:
            AppendText(name, CameraTypeText(code));
            AppendText(name, " Camera");
            return;
        case 8:
            // CopyText starts over at the beginning, so the "MORV " prefix is replaced.
            CopyText(name, r.tc253Variant ? "MORV TC253 Camera" : CODE8_NAMES[r.adc16Bit ? 1 : 0]);
            return;
        default:
            AppendText(name, UNKNOWN_MODEL);
            AppendText(name, " CCD Camera");
            return;
    }
    AppendText(name, color);
    AppendText(name, " CCD Camera");
}

// The version query comes first. If it fails, a zeroed record is still written before the error is
// returned.
uint16_t modesAndName(const DriverHandleRecord& r, int16_t request, void* results) {
    GetCCDInfoResults out{};
    uint16_t version[2] = {0, 0};
    const uint16_t error = morv::MicroCommand(MC_GET_VERSION, static_cast<uint16_t>(r.cameraType), nullptr, version);
    if (error != MORV_ERR_NO_ERROR) {
        writeRecord(results, out);
        return error;
    }
    out.firmwareVersion = version[0];
    out.cameraType = static_cast<uint16_t>(r.cameraType);
    addRows(out, r, request);
    buildName(out.name, r);
    writeRecord(results, out);
    return MORV_ERR_NO_ERROR;
}

// Copies at most nine characters, stopping at the first NUL, and always terminates the result.
void copySerial(char (&to)[10], const char (&from)[10]) {
    std::size_t n = 0;
    while (n < sizeof to - 1 && from[n] != '\0') ++n;
    std::memcpy(to, from, n);
    to[n] = '\0';
}

// The fresh EEPROM read only supplies a status, with checksum and EEPROM errors counted as
// success. The reported fields come from the record's eepromCopy. Newer models report serial and
// sensor option even when the read fails, but never column data. Other models on failure get
// sensor option 1 and serial "-".
uint16_t eepromData(const DriverHandleRecord& r, void* results) {
    CameraEEPROM scratch{};
    uint16_t error = GetEEPROM(static_cast<uint16_t>(r.cameraType), scratch);
    if (error == MORV_ERR_CHECKSUM_ERROR || error == MORV_ERR_EEPROM_ERROR) error = MORV_ERR_NO_ERROR;
    const CameraEEPROM& e = r.eepromCopy;
    GetCCDInfoResults2 out{};
    const uint8_t model = e.model;
    const bool newer = model == 15 || model == 16 || model == 17 || model == 19 || model == 20 || model == 21;
    if (newer || error == MORV_ERR_NO_ERROR) {
        if (!newer) {
            out.columnCount = e.modelIndex;
            std::memcpy(out.columns, e.columns, sizeof e.columns);
        }
        out.sensorOption = e.sensorOption;
        copySerial(out.serialNumber, e.serialNumber);
    } else {
        out.sensorOption = 1;
        CopyText(out.serialNumber, "-");
    }
    writeRecord(results, out);
    return error;
}

// Writes a zeroed record first, so a failed status query leaves zeros in the caller's buffer.
uint16_t statusInfo(const DriverHandleRecord& r, void* results) {
    writeRecord(results, GetCCDInfoResults3{});
    SleepMilliseconds(10);
    MicroStatusResults s{};
    const uint16_t error = MicroStatus(static_cast<uint16_t>(r.cameraType), s);
    if (error == MORV_ERR_NO_ERROR)
        writeRecord(results, GetCCDInfoResults3{static_cast<uint16_t>(s.statusInfoA), static_cast<uint16_t>(s.statusInfoB)});
    return error;
}

// Bit 0x01 has a different source for each request. With request 4 it comes from shutter models;
// with request 5 it comes from a large tracking CCD. Bits 0x20 and 0x40 are set for both requests.
// For example, type 17 with model17 = 2 and request 4 gives 0x23.
uint16_t capabilities(const DriverHandleRecord& r, int16_t request, void* results) {
    const uint32_t code = r.cameraType;
    uint16_t bits = 0;
    int16_t dump = 0;
    if (request == 4) {
        const bool zelmoShutter = code == 17 && (r.model17 == 0 || r.model17 == 2 || r.model17 == 7);
        const bool code15Shutter = code == 15 && (r.model15 == 1 || r.model15 == 2);
        if (code == 14 || code == 18 || zelmoShutter || code15Shutter) bits |= 0x01;
        if (code == 14 || code == 18 || code == 20 || zelmoShutter || code15Shutter ||
            (code == 19 && (r.model19 == 4 || r.model19 == 5)) || (code == 21 && (r.model21 == 1 || r.model21 == 2)))
            bits |= 0x02;
        if (code == 16 && r.btdiCapable) bits |= 0x08;
        if (r.aoModel == 2) bits |= 0x10;
        dump = r.ccdGeometry[0].dumpRows;
    } else {
        if (r.largeTrackingCCD) bits |= 0x01;
        if (r.externalTrackingCCD) bits |= 0x04;
        if (code == 17) bits |= 0x02;
        dump = r.ccdGeometry[1].dumpRows;
    }
    if (code == 17 || code == 19 || code == 21) bits |= 0x20;
    if (r.requiresStartExposure2) bits |= 0x40;
    writeRecord(results, GetCCDInfoResults4{bits, static_cast<uint16_t>(dump)});
    return MORV_ERR_NO_ERROR;
}

// Option bit 0x08 sets ccdBits 1 on any type, while bits 0x20 and 0x10 count only on type 21.
uint16_t cameraBits(const DriverHandleRecord& r, void* results) {
    const uint32_t code = r.cameraType;
    const uint16_t options = r.eepromCopy.options;
    GetCCDInfoResults6 out{};
    if (code == 17 && r.zelmoLargeVariant) out.cameraBits |= 1;
    if (code == 21 && (options & 0x20) != 0) out.cameraBits |= 2;
    if ((options & 0x08) != 0) out.ccdBits |= 1;
    if (code == 21 && (options & 0x10) != 0) out.ccdBits |= 2;
    writeRecord(results, out);
    return MORV_ERR_NO_ERROR;
}

// Dimensions are integer-divided by the binning, so a width of 1530 at binning 3 gives 510. Pixel
// sizes are passed to ScaleBCD with the binning.
void fillRow(ReadoutModeInfo& row, const CCDGeometry& g, uint16_t mode, uint16_t b) {
    row.mode = mode;
    row.width = static_cast<uint16_t>(g.width / b);
    row.height = static_cast<uint16_t>(g.height / b);
    row.gain = g.gain;
    row.pixelWidth = ScaleBCD(g.pixelWidth, static_cast<int16_t>(b), 1);
    row.pixelHeight = ScaleBCD(g.pixelHeight, static_cast<int16_t>(b), 1);
}

// Any nonzero ccd selects geometry entry 1.
const CCDGeometry& geometryOf(uint16_t ccd) {
    return CurrentRecord().ccdGeometry[ccd == 0 ? 0 : 1];
}

}  // namespace

// Row m gets binning m − first + 1, and readoutModeCount grows by the full count even when rows
// past MODE_ROWS are skipped.
void AddReadoutModes(GetCCDInfoResults& results, uint16_t ccd, uint16_t first, uint16_t count) {
    results.readoutModeCount = static_cast<uint16_t>(results.readoutModeCount + count);
    for (uint16_t m = first; m < first + count && m < MODE_ROWS; ++m)
        fillRow(results.readoutModes[m], geometryOf(ccd), m, static_cast<uint16_t>(m - first + 1));
}

// Row m is copied from row m − first, so those source rows must be filled first. Each copy gets
// height 0 and row 0's pixel height.
void AddVariableHeightModes(GetCCDInfoResults& results, uint16_t first, uint16_t count) {
    results.readoutModeCount = static_cast<uint16_t>(results.readoutModeCount + count);
    for (uint16_t m = first; m < first + count && m < MODE_ROWS; ++m) {
        ReadoutModeInfo row = results.readoutModes[m - first];
        row.mode = m;
        row.height = 0;
        row.pixelHeight = results.readoutModes[0].pixelHeight;
        results.readoutModes[m] = row;
    }
}

void AddReadoutMode(GetCCDInfoResults& results, uint16_t ccd, uint16_t mode, uint16_t binning) {
    results.readoutModeCount = static_cast<uint16_t>(results.readoutModeCount + 1);
    if (mode < MODE_ROWS) fillRow(results.readoutModes[mode], geometryOf(ccd), mode, binning);
}

// Both pointers are required. Request 6 is the only one reaching the default case, because
// requestValid admits only 0 to 6.
uint16_t GetCCDInfo(const void* params, void* results) {
    if (params == nullptr || results == nullptr) return MORV_ERR_BAD_PARAMETER;
    const int16_t request = readRecord<GetCCDInfoParams>(params).request;
    const DriverHandleRecord& r = CurrentRecord();
    if (!requestValid(r.cameraType, request)) return MORV_ERR_BAD_PARAMETER;
    switch (request) {
        case 0:
        case 1:
            return modesAndName(r, request, results);
        case 2:
            return eepromData(r, results);
        case 3:
            return statusInfo(r, results);
        case 4:
        case 5:
            return capabilities(r, request, results);
        default:
            return cameraBits(r, results);
    }
}

}  // namespace morv
