// Opening the simulated USB camera on the current handle, as most camera tests start.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "CameraEEPROM.h"
#include "MorvServerSim.h"

#include "MorvCameraSim.h"
#include "MorvTestSupport.h"

namespace morvtest {

namespace test_access = morv::test_access;

// Plugs a fresh simulated camera, opens it and marks the link established.
inline void openSimulatedCamera(std::shared_ptr<morvsim::MorvCamera>& camera) {
    morvsim::fu::reset();
    camera = morvsim::fu::plug(std::make_shared<morvsim::MorvCamera>(
        morvsim::PRODUCT_FIRST, morvsim::ENGINE_ZELMO, morvsim::Endpoints::AlternatePipe));
    openDriver();
    OpenDeviceParams open{};
    open.deviceType = DEV_USB1;
    ASSERT_EQ(command(CC_OPEN_DEVICE, &open), 0);
    current().linkEstablished = 1;
}

// Writes `record` as the camera's EEPROM identity, with a good checksum unless `badChecksum`.
inline void storeIdentity(morvsim::MicroModel& micro, CameraEEPROM record, bool badChecksum = false) {
    record.checksum = static_cast<uint16_t>(morv::EEPROMChecksum(record) ^ (badChecksum ? 1 : 0));
    uint8_t bytes[sizeof record];
    std::memcpy(bytes, &record, sizeof record);
    for (std::size_t i = 0; i < sizeof record; ++i) micro.i2c[static_cast<uint16_t>(0xA000 + i)] = bytes[i];
}

inline CameraEEPROM identity(uint8_t model, uint8_t modelIndex = 0, uint16_t options = 0, const char* serial = "S1") {
    CameraEEPROM r{};
    r.version = 1;
    r.model = model;
    r.modelIndex = modelIndex;
    r.options = options;
    r.imagingGain = 0x0230;
    r.trackingGain = 0x0130;
    std::strncpy(r.serialNumber, serial, sizeof r.serialNumber);
    return r;
}

// Engine string and endpoints of each USB camera family.
struct Family {
    const char* engine;
    morvsim::Endpoints endpoints;
};
inline const Family OLDER{morvsim::ENGINE_OLDER, morvsim::Endpoints::Older};
inline const Family NOLLIN{morvsim::ENGINE_NOLLIN, morvsim::Endpoints::PixelPipe};
inline const Family ZELMO{morvsim::ENGINE_ZELMO, morvsim::Endpoints::AlternatePipe};
inline const Family BRUNTA{morvsim::ENGINE_BRUNTA, morvsim::Endpoints::AlternatePipe};
inline const Family GIRVA{morvsim::ENGINE_GIRVA, morvsim::Endpoints::PixelPipe};
inline const Family MOXTAN{morvsim::ENGINE_MOXTAN, morvsim::Endpoints::PixelPipeRight};

constexpr uint16_t VERSION_CODE4 = 0x0105;  // version code 4, firmware 0x105

// Plugs a camera of `family` whose EEPROM holds `e` (answering version code 4).
inline std::shared_ptr<morvsim::MorvCamera> plugCamera(const Family& family, const CameraEEPROM& e,
                                                       bool badChecksum = false) {
    auto cam = morvsim::fu::plug(
        std::make_shared<morvsim::MorvCamera>(morvsim::PRODUCT_FIRST, family.engine, family.endpoints));
    cam->micro.versionWord = VERSION_CODE4;
    storeIdentity(cam->micro, e, badChecksum);
    return cam;
}

// Opens USB camera `index` on the current handle and links it; the link's result.
inline int16_t openAndLink(uint16_t index = 0, EstablishLinkResults* out = nullptr) {
    OpenDeviceParams open{};
    open.deviceType = static_cast<uint16_t>(DEV_USB1 + index);
    EXPECT_EQ(command(CC_OPEN_DEVICE, &open), 0);
    return command(CC_ESTABLISH_LINK, nullptr, out);
}

inline void setDriverControl(uint16_t index, uint64_t value) {
    SetDriverControlParams p{index, value};
    ASSERT_EQ(command(CC_SET_DRIVER_CONTROL, &p), 0);
}

// Opens the camera behind `server` (a camera of the given version word; its server reports no
// USB camera) and links it; the link's result.
inline int16_t openServerCamera(morvsim::MorvCameraServer& server, uint16_t versionWord) {
    server.micro.versionWord = versionWord;
    morvsim::MorvCameraServer::setDriverName(server.driverInfo, "Camera Server");
    OpenDeviceParams open{};
    open.deviceType = DEV_ETH;
    open.ipAddress = server.addressValue();
    EXPECT_EQ(command(CC_OPEN_DEVICE, &open), 0);
    return command(CC_ESTABLISH_LINK);
}

// Payloads of the micro commands `mc` the camera received, in order; with `sub`, only those whose
// first payload byte is `sub`.
inline std::vector<std::vector<uint8_t>> payloadsOf(const morvsim::MicroModel& micro, uint16_t mc, int sub = -1) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& c : micro.commands)
        if (c.command == mc && (sub < 0 || (!c.payload.empty() && c.payload[0] == sub))) out.push_back(c.payload);
    return out;
}

// Tests on one linked simulated USB camera, on the virtual clock, without the link's A/D steps.
class LinkedCameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        morvsim::fu::reset();
        test_access::useVirtualClock(1000000);
        openDriver();
        setDriverControl(14, 1);
    }
    // Links a camera of `f` whose EEPROM holds `e`, with these status bytes; its record starts empty.
    void linked(const Family& f, const CameraEEPROM& e, std::vector<uint8_t> status = {0, 0, 9}) {
        cam = plugCamera(f, e);
        cam->micro.status = std::move(status);
        cam->micro.clock = [] { return test_access::virtualClock(); };
        ASSERT_EQ(openAndLink(), 0);
        cam->micro.commands.clear();
    }
    // The commands of number `mc` (and MC_READOUT sub-command `sub`) the camera received.
    std::vector<morvsim::DecodedCommand> sent(uint16_t mc, int sub = -1) const {
        std::vector<morvsim::DecodedCommand> out;
        for (const auto& c : cam->micro.commands)
            if (c.command == mc && (sub < 0 || (!c.payload.empty() && c.payload[0] == sub))) out.push_back(c);
        return out;
    }
    std::shared_ptr<morvsim::MorvCamera> cam;
};

}  // namespace morvtest
