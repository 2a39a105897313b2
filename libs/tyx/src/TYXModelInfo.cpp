// Model-number composition rules over a fixed vocabulary table.
#include "TYXModelInfo.h"

#include <array>

#include "TYXConstants.h"

namespace {

// Model vocabulary. These texts are placeholders of the right shapes, to be replaced by the
// maker's own once known; the rules that choose among them are fixed.
struct ModelVocabulary {
    std::array<const char*, 3> seriesPrefix;      // families 2, 4 (one digit) and 5 (two letters)
    std::array<const char*, 9> sensorCode;        // sensor types 2 to 10
    std::array<const char*, 9> sensorCodeDotted;  // the same, for the two-letter series
    const char* colourLetter;
    const char* wheelLetter;
    const char* shutterLetter;
    const char* noShutterLetterTypes6And7;              // neither shutter nor wheel, sensor type 6 or 7
    const char* noShutterLetterOtherTypes;              // neither shutter nor wheel, any other sensor
    std::array<const char*, 3> variantSuffix;           // sensor classes 3, 4 and 5
    std::array<const char*, 3> variantSuffixMicrolens;  // the same, for microlens sensors
};

// Each table is indexed by position. seriesPrefix uses the series chosen from the family byte. The
// sensor-code tables use sensor type minus 2, and the suffix tables use sensor class minus 3.
constexpr ModelVocabulary kVocabulary{
    {"3", "6", "QX"},
    {"02", "05", "08", "14", "16", "20", "25", "32", "40"},
    {"0.2", "0.5", "0.8", "1.4", "1.6", "2.0", "2.5", "3.2", "4.0"},
    "c",
    "w",
    "s",
    "n",
    "m",
    {"-p", "-r", "-x"},
    {"-Lp", "-Lr", "-Lx"},
};

// These family values select the three series. Any other family yields the default text in place
// of a model number.
constexpr std::uint8_t kFamilyFirstDigitSeries = 2;
constexpr std::uint8_t kFamilySecondDigitSeries = 4;
constexpr std::uint8_t kFamilyLetterSeries = 5;
// Sensor types outside 2 to 10 have no code and yield the default text.
constexpr std::uint8_t kFirstSensorType = 2;
constexpr std::uint8_t kLastSensorType = 10;
// The microlens value that selects the microlens suffix table.
constexpr std::uint8_t kMicrolensForm = 3;

}  // namespace

// Every accessor reads its byte through the EEPROM interface when called. So GetModelNumber reads
// the sensor type a second time when it needs a no-shutter letter.
std::uint8_t TYXModelInfo::Family() {
    return eeprom_.EepromRead(tyx::EEPROM_FAMILY);
}
std::uint8_t TYXModelInfo::Origination() {
    return eeprom_.EepromRead(tyx::EEPROM_ORIGINATION);
}
std::uint8_t TYXModelInfo::HardwareType() {
    return eeprom_.EepromRead(tyx::EEPROM_HARDWARE_TYPE);
}
std::uint8_t TYXModelInfo::CoolingConfiguration() {
    return eeprom_.EepromRead(tyx::EEPROM_COOLING_CONFIGURATION);
}
std::uint8_t TYXModelInfo::ChamberWindowConfiguration() {
    return eeprom_.EepromRead(tyx::EEPROM_CHAMBER_WINDOW_CONFIGURATION);
}
std::uint8_t TYXModelInfo::ShutterConfiguration() {
    return eeprom_.EepromRead(tyx::EEPROM_SHUTTER_CONFIGURATION);
}
std::uint8_t TYXModelInfo::FilterWheelConfiguration() {
    return eeprom_.EepromRead(tyx::EEPROM_FILTER_WHEEL_CONFIGURATION);
}
std::uint8_t TYXModelInfo::CcdSensorManufacturer() {
    return eeprom_.EepromRead(tyx::EEPROM_CCD_SENSOR_MANUFACTURER);
}
std::uint8_t TYXModelInfo::CcdSensorManufacturerPartNumber() {
    return eeprom_.EepromRead(tyx::EEPROM_CCD_SENSOR_MANUFACTURER_PART_NUMBER);
}
std::uint8_t TYXModelInfo::CcdSensorType() {
    return eeprom_.EepromRead(tyx::EEPROM_CCD_SENSOR_TYPE);
}
std::uint8_t TYXModelInfo::CcdSensorColorMask() {
    return eeprom_.EepromRead(tyx::EEPROM_CCD_SENSOR_COLOR_MASK);
}
std::uint8_t TYXModelInfo::CcdSensorMicrolens() {
    return eeprom_.EepromRead(tyx::EEPROM_CCD_SENSOR_MICROLENS);
}
std::uint8_t TYXModelInfo::CcdSensorBlueEnhanced() {
    return eeprom_.EepromRead(tyx::EEPROM_CCD_SENSOR_BLUE_ENHANCED);
}
std::uint8_t TYXModelInfo::CcdSensorCoverGlass() {
    return eeprom_.EepromRead(tyx::EEPROM_CCD_SENSOR_COVER_GLASS);
}
std::uint8_t TYXModelInfo::CcdSensorClass() {
    return eeprom_.EepromRead(tyx::EEPROM_CCD_SENSOR_CLASS);
}
std::uint8_t TYXModelInfo::CcdSensorBackThinned() {
    return eeprom_.EepromRead(tyx::EEPROM_CCD_SENSOR_BACK_THINNED);
}

// Family 2 with sensor type 10 gives "3" + "40" = "340". Family 5 with sensor type 4 gives "QX" +
// "0.8" = "QX0.8", because the two-letter series uses the dotted codes.
std::string TYXModelInfo::GetBaseModelNumber(const std::string& defaultText) {
    const std::uint8_t family = Family();
    std::size_t series;
    bool dotted = false;
    if (family == kFamilyFirstDigitSeries) {
        series = 0;
    } else if (family == kFamilySecondDigitSeries) {
        series = 1;
    } else if (family == kFamilyLetterSeries) {
        series = 2;
        dotted = true;
    } else {
        return defaultText;
    }
    const std::uint8_t sensor = CcdSensorType();
    if (sensor < kFirstSensorType || sensor > kLastSensorType) return defaultText;
    const std::size_t code = sensor - kFirstSensorType;
    return std::string(kVocabulary.seriesPrefix[series]) +
           (dotted ? kVocabulary.sensorCodeDotted[code] : kVocabulary.sensorCode[code]);
}

std::string TYXModelInfo::GetModelNumber(const std::string& defaultText) {
    // The base may already be defaultText, and the checks below then append their letters to it.
    // Any later out-of-range byte replaces the whole result with defaultText.
    std::string model = GetBaseModelNumber(defaultText);

    const std::uint8_t colour = CcdSensorColorMask();
    // A colour mask of 0 to 2 adds nothing, 3 or 4 adds the colour letter, and 5 or more names no
    // model.
    if (colour >= 5) return defaultText;
    if (colour >= 3) model += kVocabulary.colourLetter;

    const std::uint8_t wheel = FilterWheelConfiguration();
    if (wheel >= 4) return defaultText;
    const bool hasWheelLetter = wheel == 3;
    if (hasWheelLetter) model += kVocabulary.wheelLetter;

    const std::uint8_t shutter = ShutterConfiguration();
    if (shutter >= 4) return defaultText;
    // At most one of the shutter and no-shutter letters is added. When the wheel letter is present
    // without a shutter, neither is added: wheel 3 with shutter 0 adds only the wheel letter.
    if (shutter == 3) {
        model += kVocabulary.shutterLetter;
    } else if (!hasWheelLetter) {
        const std::uint8_t sensor = CcdSensorType();
        model += (sensor == 6 || sensor == 7) ? kVocabulary.noShutterLetterTypes6And7
                                              : kVocabulary.noShutterLetterOtherTypes;
    }

    const std::uint8_t microlens = CcdSensorMicrolens();
    // Microlens is checked before class, so an out-of-range value rejects the model even when the
    // class adds no suffix.
    if (microlens >= 4) return defaultText;

    const std::uint8_t sensorClass = CcdSensorClass();
    if (sensorClass > 5) return defaultText;
    if (sensorClass >= 3) {
        const std::size_t variant = sensorClass - 3u;
        // Microlens is below 4 here, so the low-nibble mask leaves it unchanged and only value 3
        // picks the microlens suffix. Family 2, sensor 6, colour 3, wheel 0, shutter 0, microlens
        // 3 and class 4 give "3"+"16"+"c"+"n"+"-Lr" = "316cn-Lr".
        model += (microlens & 0x0F) == kMicrolensForm ? kVocabulary.variantSuffixMicrolens[variant]
                                                      : kVocabulary.variantSuffix[variant];
    }
    return model;
}

std::string TYXModelInfo::GetModelName(const std::string& defaultText) {
    // Every series prefix is non-empty, so an empty base can only be the empty default passed here
    // and marks an unknown model. Family 2 with sensor 10 gives "TYX 340 Series Camera".
    const std::string base = GetBaseModelNumber("");
    if (base.empty()) return defaultText;
    return "TYX " + base + " Series Camera";
}
