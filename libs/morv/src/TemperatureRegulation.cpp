// Temperature regulation and status.
#include "TemperatureRegulation.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "CameraControls.h"
#include "Clock.h"
#include "Conversions.h"
#include "DebugLog.h"
#include "DriverHandleRecord.h"
#include "DriverHandles.h"
#include "MicroCommand.h"
#include "Records.h"
#include "SensorHelpers.h"
#include "SystemMemory.h"

namespace morv {

// These pin the records' sizes and field offsets to the layout callers pass through untyped
// pointers; readRecord and writeRecord copy exactly these sizes.
static_assert(sizeof(SetTemperatureRegulationParams) == 4, "regulation record");
static_assert(sizeof(SetTemperatureRegulationParams2) == 16 &&
                  offsetof(SetTemperatureRegulationParams2, ccdSetpoint) == 8,
              "regulation record in degrees");
static_assert(sizeof(QueryTemperatureStatusParams) == 2 && sizeof(QueryTemperatureStatusResults) == 10,
              "standard status");
static_assert(sizeof(QueryTemperatureStatusResults2) == 104 &&
                  offsetof(QueryTemperatureStatusResults2, ccdSetpoint) == 8,
              "advanced status");

namespace {

constexpr double COLDEST_SETPOINT = -35.0;
constexpr int DO_AUTO_FREEZE = 5;
// This bit of the reported enabled word is replaced with the library's frozen state.
constexpr uint16_t FROZEN_BIT = 0x8000;
// When set in a query's request, this flag selects the second sensor's offsets in the type-17/19
// block. It is stripped before the request is compared or written back.
constexpr uint16_t SECOND_SENSOR = 0x8000;
constexpr int SAMPLES = 5;
constexpr uint64_t SAMPLE_PAUSE_MS = 30;
constexpr double NO_TRACKING_TEMPERATURE = 25.0;
constexpr uint16_t TEMPERATURE_TRACE_FLAG = 0x08;

// The camera's temperature event log (types 17 and 19): a header {version 1, length 388} and
// sixteen entries of 24 bytes, in the micro-controller's memory.
constexpr uint16_t EVENT_LOG_ADDRESS = 640;
constexpr std::size_t EVENT_LOG_HEADER = 4;
constexpr std::size_t EVENT_ENTRY_BYTES = 24;
constexpr std::size_t EVENT_ENTRIES = 16;
constexpr std::size_t EVENT_LOG_BYTES = EVENT_LOG_HEADER + EVENT_ENTRIES * EVENT_ENTRY_BYTES;
constexpr const char* EVENT_NAMES[] = {"No Event",    "TE Fan Up",   "TE Fan Down",
                                       "Temp Fan ON", "Temp TE Off", "LV TE Off"};

// The MC_REGULATE_TEMP record.
struct Regulate {
    // Sent as MC_REGULATE_TEMP's record: regulation, setpoint, preload.
    uint32_t regulation;
    uint16_t setpoint;
    uint16_t preload;
};

bool zelmoLine() {
    const uint32_t type = CurrentRecord().cameraType;
    return type == 17 || type == 19;
}

// The record is zeroed first, so fields the command leaves unwritten read as 0.
uint16_t sampleOf(QueryTemperatureStatusResults& s) {
    s = QueryTemperatureStatusResults{};
    return morv::MicroCommand(MC_TEMP_STATUS, CurrentCameraCode(), nullptr, &s);
}

uint16_t regulate(uint32_t regulation, uint16_t setpoint, uint16_t preload) {
    Regulate r{regulation, setpoint, preload};
    return morv::MicroCommand(MC_REGULATE_TEMP, CurrentCameraCode(), &r, nullptr);
}

uint16_t freezeWord(uint16_t word) {
    uint16_t words[4] = {word, 0, 0, 0};
    return morv::MicroCommand(MC_REGULATE_TEMP2, CurrentCameraCode(), words, nullptr);
}

// The cooler power the camera starts from with a new setpoint.
uint16_t preloadFor(uint16_t setpoint, const QueryTemperatureStatusResults& s) {
    if (zelmoLine()) return s.power;
    if (s.enabled != 0 && setpoint / 16 == s.ccdSetpoint / 16) return s.power;
    // The arithmetic is done in int. With setpoint 2000 and ambient 2500: (2000 − 2500 + 1104) × 6
    // = 3624, and (3624 + 16) / 32 = 113.
    const auto p = static_cast<uint16_t>((setpoint - s.ambientThermistor + 1104) * 6);
    return static_cast<uint16_t>((p + 16) / 32);
}

// Regulations 3-6 act in the library; true when `regulation` was one of them.
bool libraryRegulation(uint16_t regulation) {
    DriverHandleRecord& r = CurrentRecord();
    switch (regulation) {
        // The error from FreezeTE is discarded, and regulations 5 and 6 send no command; they only
        // set the flag kept in the handle's record.
        case 3: (void)FreezeTE(1); return true;
        case 4: (void)FreezeTE(0); return true;
        case 5: r.autoFreeze = 1; return true;
        case 6: r.autoFreeze = 0; return true;
        default: return false;
    }
}

int16_t le16(const uint8_t* block, std::size_t at) {
    // Assembled low byte first and sign-extended through int16_t.
    return static_cast<int16_t>(block[at] | block[at + 1] << 8);
}

uint16_t advancedZelmo(QueryTemperatureStatusResults2& a, uint16_t request, bool secondSensor) {
    uint8_t block[INFO_BLOCK_BYTES] = {};
    const uint16_t error = ZELMOGetTemperatureInfo(block);
    if (error != MORV_ERR_NO_ERROR) return error;
    auto u16 = [&](std::size_t at) { return static_cast<uint16_t>(le16(block, at)); };
    // Temperatures are kept in 1/32 °C: a raw 0xFF60 is −160, which is −5.0 °C. Power is kept in
    // counts up to 4095, so 4095 reports 100 %.
    auto degrees = [&](std::size_t at) { return le16(block, at) / 32.0; };
    a.coolingEnabled = u16(4);
    // Request 2 with a nonzero word at offset 34 reports 2; otherwise a nonzero word at offset 6
    // reports 1, and anything else reports 0.
    a.fanEnabled = request == 2 && u16(34) != 0 ? 2 : u16(6) != 0 ? 1 : 0;
    a.ccdSetpoint = degrees(8);
    a.imgCcdTemperature = degrees(10);
    a.ambientTemperature = degrees(14);
    a.imgCcdPower = 100.0 * u16(18) / 4095.0;
    // The second-sensor flag moves the tracking temperature and power from offsets 10 and 18 to 12
    // and 22.
    a.trackingCcdTemperature = a.extTrackingCcdTemperature = degrees(secondSensor ? 12 : 10);
    a.trackingCcdPower = 100.0 * u16(secondSensor ? 22 : 18) / 4095.0;
    a.extTrackingCcdPower = u16(18) != 0 ? 100.0 : 0.0;
    a.heatsinkTemperature = degrees(16);
    a.fanPower = u16(24);
    if (request == 2) {
        a.fanSpeed = u16(32);
        a.trackingCcdSetpoint = degrees(28);
    }
    return MORV_ERR_NO_ERROR;
}

uint16_t advancedOther(QueryTemperatureStatusResults2& a, uint16_t request, const QueryTemperatureStatusResults& s) {
    const DriverHandleRecord& r = CurrentRecord();
    MicroStatusResults status{};
    const uint16_t error = MicroStatus(CurrentCameraCode(), status);
    if (error != MORV_ERR_NO_ERROR) return error;
    a.coolingEnabled = s.enabled;
    a.fanEnabled = status.fanOn != 0 ? 1 : 0;
    a.ccdSetpoint = CCDThermistorToDegrees(s.ccdSetpoint);
    a.imgCcdTemperature = CCDThermistorToDegrees(s.ccdThermistor);
    a.ambientTemperature = AmbientThermistorToDegrees(s.ambientThermistor);
    // Here power is on a 0..255 scale. The heat sink copies the ambient temperature, and the fan
    // fields only reflect whether the fan is on.
    a.imgCcdPower = 100.0 * s.power / 255.0;
    a.heatsinkTemperature = a.ambientTemperature;
    a.fanPower = a.fanEnabled ? 100.0 : 0.0;
    if (request == 2) {
        a.fanSpeed = a.fanEnabled ? 1000.0 : 0.0;
        a.trackingCcdSetpoint = a.ccdSetpoint;
    }
    // Cameras without a tracking CCD report 25 °C and 0 % power for it; otherwise the imaging
    // CCD's values are copied.
    a.trackingCcdTemperature = a.extTrackingCcdTemperature = NO_TRACKING_TEMPERATURE;
    a.trackingCcdPower = a.extTrackingCcdPower = 0.0;
    if (r.hasTrackingCCD) {
        a.trackingCcdTemperature = a.imgCcdTemperature;
        a.trackingCcdPower = a.imgCcdPower;
        if (r.externalTrackingCCD) {
            a.extTrackingCcdTemperature = a.imgCcdTemperature;
            a.extTrackingCcdPower = s.power != 0 ? 100.0 : 0.0;
        }
    }
    return MORV_ERR_NO_ERROR;
}

uint64_t leBytes(const uint8_t* at, std::size_t n) {
    uint64_t value = 0;
    // Combines up to 8 bytes, the first as the least significant.
    for (std::size_t i = 0; i < n; ++i) value |= uint64_t{at[i]} << (8 * i);
    return value;
}

// Reads the event log into `log`; a header other than {1, 388} is reported as a memory error.
uint16_t readEventLog(uint8_t (&log)[EVENT_LOG_BYTES]) {
    bool good = false;
    const uint16_t error = ReadSystemMemoryHeader(EVENT_LOG_ADDRESS, log, EVENT_LOG_BYTES, good);
    if (error != MORV_ERR_NO_ERROR) return error;
    // A wrong header stops the read before the 384 entry bytes are fetched. The entries are then
    // read in 48 pieces starting at address 644.
    if (!good) return MORV_ERR_MEMORY_ERROR;
    // The entries after the header, in pieces counted from the header's end.
    return TransferSystemMemory(READ_MEMORY, static_cast<uint16_t>(EVENT_LOG_ADDRESS + EVENT_LOG_HEADER),
                                log + EVENT_LOG_HEADER, EVENT_LOG_BYTES - EVENT_LOG_HEADER);
}

// Writes the camera's temperature events to the debug log: a title and one line per entry that
// holds an event. A log that cannot be read is named by its error and left out.
void logTemperatureEvents() {
    uint8_t log[EVENT_LOG_BYTES] = {};
    const uint16_t error = readEventLog(log);
    if (error != MORV_ERR_NO_ERROR) {
        LogLine("Temperature event log not read: err = %u", error);
        return;
    }
    bool title = false;
    for (std::size_t k = 0; k < EVENT_ENTRIES; ++k) {
        const uint8_t* entry = log + EVENT_LOG_HEADER + k * EVENT_ENTRY_BYTES;
        const auto code = static_cast<uint16_t>(le16(entry, 8));
        // Entries with event code 0 are skipped, and the title line is written only before the
        // first entry that holds an event. Each entry holds its time in bytes 0–7, its code at
        // byte 8, its index at byte 10, its heat-sink temperature at byte 12 in 1/32 °C, and the
        // last field in bytes 16–23.
        if (code == 0) continue;
        if (!title) {
            LogLine("Index\tEvent\t\tTime\t\tHS Temp\tLong");
            title = true;
        }
        // Codes 0 through 5 have names; any larger code is logged as "Unknown Event".
        const char* name = code < std::size(EVENT_NAMES) ? EVENT_NAMES[code] : "Unknown Event";
        LogLine("%05d\t%-15s\t%010llu\t%-5.2lf\t%010llu", int{static_cast<uint16_t>(le16(entry, 10))}, name,
                static_cast<unsigned long long>(leBytes(entry, 8)), le16(entry, 12) / 32.0,
                static_cast<unsigned long long>(leBytes(entry + 16, 8)));
    }
}

// The index of the record holding the median of `key` over the five.
template <class T, class Key>
int medianOf(const T (&records)[SAMPLES], Key key) {
    // The indices are sorted rather than the records themselves. Keys {5, 1, 4, 2, 3} order the
    // indices as 1, 3, 4, 2, 0, and the middle one, index 4, holds key 3.
    int order[SAMPLES] = {0, 1, 2, 3, 4};
    std::sort(order, order + SAMPLES, [&](int a, int b) { return key(records[a]) < key(records[b]); });
    return order[SAMPLES / 2];
}

}  // namespace

uint16_t FreezeTE(uint16_t freeze) {
    DriverHandleRecord& r = CurrentRecord();
    // A request to freeze does nothing unless the auto-freeze driver option is set; an unfreeze is
    // never blocked by that option.
    if (freeze == 1 && r.driverOptions[DO_AUTO_FREEZE] == 0) return MORV_ERR_NO_ERROR;
    uint16_t error = MORV_ERR_NO_ERROR;
    if (freeze == 1 && r.teFrozen == 0 && r.microReadout) {
        QueryTemperatureStatusResults s;
        error = sampleOf(s);
        if (error != MORV_ERR_NO_ERROR) return error;
        // With cooling off there is nothing to hold, so the state is marked frozen-while-off and
        // no command is sent; the matching unfreeze then only clears the flags.
        if (s.enabled == 0) {
            r.teFrozen = r.teFrozenWhileOff = 1;
            return MORV_ERR_NO_ERROR;
        }
        // The USB-class link has its own freeze word. Other links save the setpoint and power and
        // regulate with mode 2 at the current power, which the unfreeze later restores with mode
        // 1.
        if (r.usbClassLink) {
            error = freezeWord(1);
        } else {
            r.savedSetpoint = s.ccdSetpoint;
            r.savedPower = s.power;
            error = regulate(2, s.power, s.power);
        }
        if (error == MORV_ERR_NO_ERROR) {
            r.teFrozen = 1;
            r.teFrozenWhileOff = 0;
        }
    } else if (freeze == 0 && r.teFrozen != 0) {
        // Without micro-controller readout, an unfreeze sends nothing and leaves teFrozen set.
        // Freeze values other than 0 and 1 do nothing.
        if (r.teFrozenWhileOff) {
            r.teFrozen = 0;
        } else if (r.microReadout) {
            error = r.usbClassLink ? freezeWord(0) : regulate(1, r.savedSetpoint, r.savedPower);
            if (error == MORV_ERR_NO_ERROR) r.teFrozen = 0;
        }
    }
    return error;
}

uint16_t SetTemperatureRegulation(void* params) {
    if (params == nullptr) return MORV_ERR_BAD_PARAMETER;
    auto p = readRecord<SetTemperatureRegulationParams>(params);
    if (libraryRegulation(p.regulation)) return MORV_ERR_NO_ERROR;
    if (p.regulation == 1) {
        // For regulation 1, a setpoint count above the count for −35 °C is replaced by it, and the
        // corrected record is copied back to the caller.
        const auto coldest = static_cast<uint16_t>(CCDDegreesToThermistor(COLDEST_SETPOINT));
        if (p.ccdSetpoint > coldest) {
            p.ccdSetpoint = coldest;
            writeRecord(params, p);
        }
    }
    QueryTemperatureStatusResults s;
    const uint16_t error = sampleOf(s);
    if (error != MORV_ERR_NO_ERROR) return error;
    return regulate(p.regulation, p.ccdSetpoint, preloadFor(p.ccdSetpoint, s));
}

uint16_t SetTemperatureRegulation2(void* params) {
    if (params == nullptr) return MORV_ERR_BAD_PARAMETER;
    auto p = readRecord<SetTemperatureRegulationParams2>(params);
    if (libraryRegulation(p.regulation)) return MORV_ERR_NO_ERROR;
    // Colder setpoints are raised to −35 °C before either conversion.
    const double t = std::max(p.ccdSetpoint, COLDEST_SETPOINT);
    if (zelmoLine()) {
        // Types 17 and 19 take a word of 0x8000 plus half of t × 64 + 1, truncated and cut to 16
        // bits, with a preload of 0 and no status sample. The caller sees its setpoint cut to
        // whole 1/32 degrees: 5.01 becomes 5.0.
        const auto scaled = static_cast<uint16_t>(static_cast<int32_t>(t * 64.0 + 1.0));
        const auto word = static_cast<uint16_t>(0x8000 + scaled / 2);
        p.ccdSetpoint = static_cast<int32_t>(32.0 * t + 0.5) / 32.0;
        writeRecord(params, p);
        return regulate(p.regulation, word, 0);
    }
    // The full count is sent to the camera, but the caller is told the setpoint that bits 4–11
    // alone give: count 0x7A5 is reported as the temperature of 0x7A0.
    const auto counts = static_cast<uint16_t>(CCDDegreesToThermistor(t));
    p.ccdSetpoint = CCDThermistorToDegrees(counts & 0xFF0u);
    writeRecord(params, p);
    QueryTemperatureStatusResults s;
    const uint16_t error = sampleOf(s);
    if (error != MORV_ERR_NO_ERROR) return error;
    return regulate(p.regulation, counts, preloadFor(counts, s));
}

namespace {

uint16_t queryTemperatureStatus(void* params, void* results) {
    uint16_t request = 0;
    if (params != nullptr) {
        auto p = readRecord<QueryTemperatureStatusParams>(params);
        request = p.request;
        // The second-sensor flag is removed from the caller's record and written back before any
        // sample is taken.
        p.request = static_cast<uint16_t>(p.request & ~SECOND_SENSOR);
        writeRecord(params, p);
    }
    const bool secondSensor = (request & SECOND_SENSOR) != 0;
    request = static_cast<uint16_t>(request & ~SECOND_SENSOR);
    const DriverHandleRecord& r = CurrentRecord();
    // Requests above 2 accept a null results record; they still take all five samples but write
    // nothing and return no error.
    if (results == nullptr && request <= 2) return MORV_ERR_BAD_PARAMETER;

    QueryTemperatureStatusResults samples[SAMPLES];
    QueryTemperatureStatusResults2 advanced[SAMPLES] = {};
    // Five samples taken 30 ms apart keep the query busy for at least 150 ms. The first failing
    // sample's error is returned, and nothing is written in that case.
    for (int i = 0; i < SAMPLES; ++i) {
        uint16_t error = sampleOf(samples[i]);
        if (error != MORV_ERR_NO_ERROR) return error;
        if (request == 0) {
            // In the standard record, the top bit of `enabled` is replaced with the library's
            // frozen state; the advanced record's coolingEnabled gets the same treatment below.
            samples[i].enabled = static_cast<uint16_t>((samples[i].enabled & ~FROZEN_BIT) | (r.teFrozen ? FROZEN_BIT : 0));
        } else if (request == 1 || request == 2) {
            error = zelmoLine() ? advancedZelmo(advanced[i], request, secondSensor)
                                : advancedOther(advanced[i], request, samples[i]);
            if (error != MORV_ERR_NO_ERROR) return error;
            advanced[i].coolingEnabled =
                static_cast<uint16_t>((advanced[i].coolingEnabled & ~FROZEN_BIT) | (r.teFrozen ? FROZEN_BIT : 0));
        }
        SleepMilliseconds(SAMPLE_PAUSE_MS);
    }
    if (request == 0) {
        // The whole record of the median sample is returned: the median by CCD thermistor count
        // for request 0, or by imaging CCD temperature for requests 1 and 2.
        writeRecord(results, samples[medianOf(samples, [](const auto& s) { return s.ccdThermistor; })]);
    } else if (request == 1 || request == 2) {
        writeRecord(results, advanced[medianOf(advanced, [](const auto& a) { return a.imgCcdTemperature; })]);
    }
    return MORV_ERR_NO_ERROR;
}

void logQuery(uint16_t request, uint16_t error, const void* results) {
    LogLine("QueryTemperatureStatus: request %u, err = %u", request, error);
    if (error != MORV_ERR_NO_ERROR || results == nullptr) return;
    if (request == 0) {
        const auto s = readRecord<QueryTemperatureStatusResults>(results);
        LogLine("QueryTemperatureStatus: enabled 0x%04X, setpoint %u, power %u, CCD %u, ambient %u",
                s.enabled, s.ccdSetpoint, s.power, s.ccdThermistor, s.ambientThermistor);
    } else if (request == 1 || request == 2) {
        const auto a = readRecord<QueryTemperatureStatusResults2>(results);
        LogLine(
            "QueryTemperatureStatus: cooling 0x%04X, fan %u, setpoint %.2f, CCD %.2f, ambient %.2f, "
            "heat sink %.2f, power %.1f%%",
            a.coolingEnabled, a.fanEnabled, a.ccdSetpoint, a.imgCcdTemperature, a.ambientTemperature,
            a.heatsinkTemperature, a.imgCcdPower);
    }
}

}  // namespace

uint16_t QueryTemperatureStatus(void* params, void* results) {
    // Without the temperature trace flag, nothing is logged. With it, the request is read before
    // the query so that it can be logged with its result.
    if ((CurrentRecord().logFlagsCommand & TEMPERATURE_TRACE_FLAG) == 0)
        return queryTemperatureStatus(params, results);
    const uint16_t request =
        params != nullptr
            ? static_cast<uint16_t>(readRecord<QueryTemperatureStatusParams>(params).request & ~SECOND_SENSOR)
            : 0;
    const uint16_t error = queryTemperatureStatus(params, results);
    logQuery(request, error, results);
    // On types 17 and 19, each traced query also reads the camera's event log and writes it to the
    // log.
    if (zelmoLine()) logTemperatureEvents();
    return error;
}

}  // namespace morv
