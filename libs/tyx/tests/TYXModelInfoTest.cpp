// Model texts from the EEPROM's model-description bytes, and the feature bytes.
#include <gtest/gtest.h>

#include <map>

#include "TYXFeatures.h"
#include "TYXModelInfo.h"

namespace {

// Stands in for the camera: a table of EEPROM bytes, 0xFF (unreadable) everywhere else.
class TableEeprom : public ICameraEeprom {
public:
    // Takes the byte table by value; reads counts every EepromRead call, so a test can check
    // whether values are cached.
    explicit TableEeprom(std::map<std::uint16_t, std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    // Any address missing from the table reads as 0xFF.
    std::uint8_t EepromRead(std::uint16_t address) override {
        ++reads;
        const auto it = bytes_.find(address);
        return it == bytes_.end() ? 0xFF : it->second;
    }
    int reads = 0;

private:
    std::map<std::uint16_t, std::uint8_t> bytes_;
};

// The seven model-description bytes, in the order the case table below lists them.
struct ModelBytes {
    std::uint8_t family, sensorType, colour, wheel, shutter, microlens, sensorClass;
};

// Puts each byte at its EEPROM address, as the accessor test confirms: family 568, sensor type
// 559, colour mask 558, filter wheel 562, shutter 563, microlens 557 and sensor class 554.
std::map<std::uint16_t, std::uint8_t> eepromOf(const ModelBytes& m) {
    return {{568, m.family},  {559, m.sensorType}, {558, m.colour},     {562, m.wheel},
            {563, m.shutter}, {557, m.microlens},  {554, m.sensorClass}};
}

// Each row gives the bytes and the expected base number, full number and name, with "DEF" passed
// as the default to every getter. The family picks the series and the sensor type the digits, so
// family 2 with type 2 gives 302. Colour 3 or 4, wheel 3 and shutter 3 add c, w and s. Classes 3
// to 5 add a dash suffix taken from the microlens byte, and any byte outside its range turns the
// whole number into the default.
TEST(TYXModelInfo, ComposesModelTexts) {
    const struct {
        const char* what;
        ModelBytes bytes;
        const char* base;
        const char* number;
        const char* name;
    } cases[] = {
        {"first series, shutter", {2, 2, 0, 0, 3, 0, 0}, "302", "302s", "TYX 302 Series Camera"},
        {"second series, last sensor", {4, 10, 0, 0, 3, 0, 0}, "640", "640s", "TYX 640 Series Camera"},
        {"letter series uses dotted code",
         {5, 4, 0, 0, 3, 0, 0},
         "QX0.8",
         "QX0.8s",
         "TYX QX0.8 Series Camera"},
        {"colour, wheel and shutter", {2, 3, 4, 3, 3, 0, 0}, "305", "305cws", "TYX 305 Series Camera"},
        {"wheel without shutter: wheel letter only",
         {2, 3, 0, 3, 0, 0, 0},
         "305",
         "305w",
         "TYX 305 Series Camera"},
        {"neither, sensor 6", {2, 6, 0, 0, 0, 0, 0}, "316", "316n", "TYX 316 Series Camera"},
        {"neither, sensor 7", {2, 7, 0, 0, 2, 0, 0}, "320", "320n", "TYX 320 Series Camera"},
        {"neither, other sensor", {2, 8, 0, 0, 1, 0, 0}, "325", "325m", "TYX 325 Series Camera"},
        {"class 2 adds nothing", {2, 2, 0, 0, 3, 3, 2}, "302", "302s", "TYX 302 Series Camera"},
        {"class 3 microlens form", {2, 2, 0, 0, 3, 3, 3}, "302", "302s-Lp", "TYX 302 Series Camera"},
        {"class 5 plain form", {2, 2, 0, 0, 3, 1, 5}, "302", "302s-x", "TYX 302 Series Camera"},
        {"class 6 gives the default", {2, 2, 0, 0, 3, 0, 6}, "302", "DEF", "TYX 302 Series Camera"},
        {"colour mask 9 gives the default", {2, 2, 9, 0, 3, 0, 0}, "302", "DEF", "TYX 302 Series Camera"},
        {"wheel 4 gives the default", {2, 2, 0, 4, 3, 0, 0}, "302", "DEF", "TYX 302 Series Camera"},
        {"shutter 4 gives the default", {2, 2, 0, 0, 4, 0, 0}, "302", "DEF", "TYX 302 Series Camera"},
        {"microlens 4 gives the default", {2, 2, 0, 0, 3, 4, 0}, "302", "DEF", "TYX 302 Series Camera"},
        {"unknown family builds on the default", {3, 2, 3, 3, 3, 3, 4}, "DEF", "DEFcws-Lr", "DEF"},
        {"unknown sensor type", {2, 11, 0, 0, 3, 0, 0}, "DEF", "DEFs", "DEF"},
        {"sensor type 1", {2, 1, 0, 0, 3, 0, 0}, "DEF", "DEFs", "DEF"},
    };
    // Each row gets a fresh table and TYXModelInfo. An unknown family or sensor type leaves the
    // base and the name at the default, but the suffix is still appended, as in "DEFcws-Lr".
    for (const auto& c : cases) {
        TableEeprom eeprom(eepromOf(c.bytes));
        TYXModelInfo info(eeprom);
        EXPECT_EQ(info.GetBaseModelNumber("DEF"), c.base) << c.what;
        EXPECT_EQ(info.GetModelNumber("DEF"), c.number) << c.what;
        EXPECT_EQ(info.GetModelName("DEF"), c.name) << c.what;
    }
}

// With every byte at 0xFF each getter returns the default it was given, and Family reports the raw
// 0xFF.
TEST(TYXModelInfo, UnreadableEepromGivesTheDefaults) {
    TableEeprom eeprom({});
    TYXModelInfo info(eeprom);
    EXPECT_EQ(info.GetBaseModelNumber("base"), "base");
    EXPECT_EQ(info.GetModelNumber("number"), "number");
    EXPECT_EQ(info.GetModelName("name"), "name");
    EXPECT_EQ(info.Family(), 0xFF);
}

TEST(TYXModelInfo, AccessorsReadTheirAddressEachTime) {
    std::map<std::uint16_t, std::uint8_t> bytes;
    // Addresses 553 to 568 hold the address minus 550, that is 3 to 18, so each accessor's value
    // shows which address it read.
    for (std::uint16_t a = 553; a <= 568; ++a) bytes[a] = static_cast<std::uint8_t>(a - 550);
    TableEeprom eeprom(bytes);
    TYXModelInfo info(eeprom);
    const std::pair<std::uint8_t (TYXModelInfo::*)(), std::uint16_t> accessors[] = {
        {&TYXModelInfo::Family, 568},
        {&TYXModelInfo::Origination, 567},
        {&TYXModelInfo::HardwareType, 566},
        {&TYXModelInfo::CoolingConfiguration, 565},
        {&TYXModelInfo::ChamberWindowConfiguration, 564},
        {&TYXModelInfo::ShutterConfiguration, 563},
        {&TYXModelInfo::FilterWheelConfiguration, 562},
        {&TYXModelInfo::CcdSensorManufacturer, 561},
        {&TYXModelInfo::CcdSensorManufacturerPartNumber, 560},
        {&TYXModelInfo::CcdSensorType, 559},
        {&TYXModelInfo::CcdSensorColorMask, 558},
        {&TYXModelInfo::CcdSensorMicrolens, 557},
        {&TYXModelInfo::CcdSensorBlueEnhanced, 556},
        {&TYXModelInfo::CcdSensorCoverGlass, 555},
        {&TYXModelInfo::CcdSensorClass, 554},
        {&TYXModelInfo::CcdSensorBackThinned, 553},
    };
    // Each of the 16 accessors is called twice; 32 reads in all show that every call goes back to
    // the EEPROM instead of a cached copy.
    for (const auto& [accessor, address] : accessors) {
        EXPECT_EQ((info.*accessor)(), address - 550) << address;
        EXPECT_EQ((info.*accessor)(), address - 550) << address;
    }
    EXPECT_EQ(eeprom.reads, 32);
}

TEST(TYXFeatures, CopiesBoundedAndTestsExactlyOne) {
    TYXFeatures features;
    // A fresh TYXFeatures reports no feature.
    EXPECT_FALSE(features.HasHSRExposure());

    const std::uint8_t all[] = {1, 1, 1, 1, 1};
    // GetFeatures copies the given number of bytes into the feature bytes.
    features.GetFeatures(all, 5);
    EXPECT_TRUE(features.HasHSRExposure());
    EXPECT_TRUE(features.HasPVIMode());
    EXPECT_TRUE(features.HasLockCamera());
    EXPECT_TRUE(features.HasBasicHWTrigger());

    const std::uint8_t three[] = {2, 1, 1, 1, 1};
    // Only 3 bytes are copied and the rest become zero, so the lock and trigger features, which
    // sit past the third byte, drop out. The first byte is 2, and HSR reads as absent because a
    // feature counts only when its byte is exactly 1.
    features.GetFeatures(three, 3);
    EXPECT_FALSE(features.HasHSRExposure());
    EXPECT_TRUE(features.HasPVIMode());
    EXPECT_FALSE(features.HasLockCamera());
    EXPECT_FALSE(features.HasBasicHWTrigger());
    for (std::size_t i = 3; i < features.Bytes().size(); ++i) ASSERT_EQ(features.Bytes()[i], 0) << i;

    // A negative count copies nothing and clears every byte.
    features.GetFeatures(all, -1);
    for (auto b : features.Bytes()) ASSERT_EQ(b, 0);

    std::vector<std::uint8_t> many(300, 7);
    // Of 300 bytes only 254 are kept, the fixed length of the feature bytes.
    features.GetFeatures(many.data(), 300);
    EXPECT_EQ(features.Bytes().size(), 254u);
    EXPECT_EQ(features.Bytes()[253], 7);
}

}  // namespace
