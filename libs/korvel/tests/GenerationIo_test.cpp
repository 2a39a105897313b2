// The generation front ends over the libusb fake and the loopback HTTP simulator: which
// transport each builds, the identities, the interface refusals (always before any request or
// file access) and the first-generation serial ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CamHelpers.h"
#include "CaptureLog.h"
#include "KorvelHttpSim.h"
#include "KorvelUsbModels.h"
#include "KrvTestUtil.h"
#include "OskaIo.h"
#include "QuelmIo.h"
#include "TarvikBasedIo.h"
#include "VirtualClock.h"

using namespace krvtest;

namespace {

// Builds a 39-entry string list where every entry is "Not Set" except index 2, which holds idText.
// The identity readers below take their value from index 2, so dbWithId("412") yields an identity
// of 412.
std::vector<std::string> dbWithId(const std::string& idText) {
    std::vector<std::string> texts(39, "Not Set");
    texts[2] = idText;
    return texts;
}

// Fills EEPROM bank {0, 0} with 0x8000 bytes of 0xFF, then copies the packed image in at offset
// 0x5000. The image therefore has to fit in the 0x3000 bytes that remain after that offset.
void storeTarvikStrDb(KorvelCameraModel& camera, const std::vector<uint8_t>& image) {
    auto& bank = camera.eeprom[{0, 0}];
    bank.assign(0x8000, 0xFF);
    std::copy(image.begin(), image.end(), bank.begin() + 0x5000);
}

}  // namespace

// Each constructor given an interface type it refuses throws a kind-6 error. It throws before it
// asks the server for anything or opens a USB handle, even though a server is running and a device
// is plugged in for it to use.
TEST(GenerationIo, RefusedInterfaceTypesOpenNothing) {
    ScopedLogCapture log;
    OskaHttpCamera http;
    auto usb = fu::plug(std::make_shared<KorvelCameraModel>(0x0020, 5));
    EXPECT_TRUE(isKorvelError(thrownText([&] { OskaIo io(CamModel::Interface_Unknown, "5"); }), "OskaIo",
                              "Undefined camera interface type", 6));
    EXPECT_TRUE(isKorvelError(thrownText([&] { QuelmIo io(CamModel::Interface_Unknown, "5"); }), "QuelmIo",
                              "Undefined camera interface type", 6));
    EXPECT_TRUE(isKorvelError(
        thrownText([&] { TarvikBasedIo io(CamModel::Interface_Ethernet, http.server.address()); }),
        "TarvikBasedIo", "Undefined camera interface type", 6));
    EXPECT_TRUE(http.server.targets().empty());
    EXPECT_EQ(fu::counters().openHandles, 0);
    EXPECT_TRUE(fu::transfers().empty());
    // The first logged line is the OskaIo constructor's connection attempt, so that attempt is
    // logged before the refusal is thrown.
    ASSERT_FALSE(log.lines().empty());
    EXPECT_TRUE(contains(log.lines().front().message, "OskaIo(") &&
                contains(log.lines().front().message, "Try to connection to device 5"));
}

// All three models hold the same value in register 100. Any difference in identity therefore comes
// from the front end alone: Oska reduces 0x193 to 0x13, while Quelm returns it whole.
TEST(GenerationIo, Identities) {
    ScopedLogCapture log;
    auto oska = fu::plug(std::make_shared<KorvelCameraModel>(0x0010, 4));
    auto tarvik = fu::plug(std::make_shared<KorvelCameraModel>(0x0020, 5));
    auto quelm = fu::plug(std::make_shared<KorvelCameraModel>(0x0030, 6));
    for (auto* camera : {oska.get(), tarvik.get(), quelm.get()}) camera->registers[100] = 0x0193;
    EXPECT_EQ(OskaIo(CamModel::Interface_Usb, "4").GetId(), 0x13);
    EXPECT_EQ(QuelmIo(CamModel::Interface_Usb, "6").GetId(), 0x193);

    // Tarvik reads its identity from the text at index 2 of the EEPROM string database. "412"
    // gives 412, and " 412abc" still gives 412. "abc" gives 0. "Not Set" and an erased EEPROM both
    // give 0x193, the register 100 value set above.
    TarvikBasedIo io(CamModel::Interface_Usb, "5");
    const struct {
        const char* text;  // nullptr: an erased EEPROM
        uint16_t id;
    } cases[] = {{"412", 412}, {"Not Set", 0x193}, {" 412abc", 412}, {"abc", 0}, {nullptr, 0x193}};
    for (const auto& c : cases) {
        if (c.text) {
            storeTarvikStrDb(*tarvik, CamStrDb::PackStrings(dbWithId(c.text)));
        } else {
            // Clearing the bank map leaves no EEPROM content at all, which stands for an erased
            // chip.
            tarvik->eeprom.clear();
        }
        EXPECT_EQ(io.GetId(), c.id) << (c.text ? c.text : "erased");
    }
}

// Quelm reads its database from flash at 0x1F8000 over USB and from the simulator's strDb over
// Ethernet. In both cases "Not Set" gives 0, not a register fallback.
TEST(GenerationIo, QuelmIdFromTheStringDatabase) {
    ScopedLogCapture log;
    {
        VirtualClock clock;  // the flash pauses
        auto camera = fu::plug(std::make_shared<KorvelCameraModel>(0x0030, 6));
        const auto image = CamStrDb::PackStrings(dbWithId("Not Set"));
        std::copy(image.begin(), image.end(), camera->flash.begin() + 0x1F8000);
        QuelmIo io(CamModel::Interface_Usb, "6");
        EXPECT_EQ(io.GetIdFromStrDB(), 0);
        // Rewriting the flash between two calls on the same object shows that each call reads the
        // database again rather than reusing the earlier result.
        const auto other = CamStrDb::PackStrings(dbWithId("300"));
        std::copy(other.begin(), other.end(), camera->flash.begin() + 0x1F8000);
        EXPECT_EQ(io.GetIdFromStrDB(), 300);
    }
    // Over Ethernet the simulator serves the packed list, and the text at index 1 comes back
    // unchanged.
    QuelmHttpCamera http;
    http.model.strDb = CamStrDb::PackStrings(dbWithId("Not Set"));
    QuelmIo io(CamModel::Interface_Ethernet, http.server.address());
    EXPECT_EQ(io.GetIdFromStrDB(), 0);
    EXPECT_EQ(io.ReadStrDatabase().Texts[1], "Not Set");
}

// Each operation that an interface does not offer throws a kind-5 error before any HTTP request or
// USB transfer is made. The missing path would give a file error instead if Program tried to open
// it first.
TEST(GenerationIo, InterfaceRefusalsComeFirst) {
    ScopedLogCapture log;
    OskaHttpCamera oskaHttp;
    QuelmHttpCamera quelmHttp;
    auto usbOska = fu::plug(std::make_shared<KorvelCameraModel>(0x0010, 4));
    auto usbQuelm = fu::plug(std::make_shared<KorvelCameraModel>(0x0030, 6));
    OskaIo oskaE(CamModel::Interface_Ethernet, oskaHttp.server.address());
    QuelmIo quelmE(CamModel::Interface_Ethernet, quelmHttp.server.address());
    OskaIo oskaU(CamModel::Interface_Usb, "4");
    QuelmIo quelmU(CamModel::Interface_Usb, "6");
    // The constructors themselves talk to the devices, so their traffic is cleared here. The empty
    // checks after the loop then cover only the refused calls.
    oskaHttp.server.clearTargets();
    quelmHttp.server.clearTargets();
    fu::clearTransfers();

    const std::string missing = "/nonexistent/file.bin";  // never opened: refused first
    const struct {
        const char* unit;
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {"OskaIo", [&] { oskaE.Program(missing, missing, missing, missing, missing, missing, false); },
         "cannot program camera via ethernet"},
        {"QuelmIo", [&] { quelmE.Program(missing, missing, missing, missing, missing, missing, false); },
         "cannot program camera via ethernet"},
        {"OskaIo", [&] { oskaU.GetMacAddress(); }, "cannot read mac address via usb"},
        {"QuelmIo", [&] { quelmU.GetMacAddress(); }, "cannot read mac address via usb"},
        {"QuelmIo", [&] { quelmE.WriteStrDatabase(CamInfo::GetNoOpDb()); },
         "cannot write string db via ethernet"},
        {"QuelmIo", [&] { quelmE.GetFlashBuffer(0, 16); }, "cannot read flash ethernet"},
        {"QuelmIo", [&] { quelmE.ReadNetDatabase(); }, "cannot read net db via ethernet"},
        {"QuelmIo", [&] { quelmE.WriteNetDatabase(CamInfo::NetDb{}); }, "cannot write net db via ethernet"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(isKorvelError(thrownText(c.call), c.unit, c.message, 5)) << c.message;
    EXPECT_TRUE(oskaHttp.server.targets().empty());
    EXPECT_TRUE(quelmHttp.server.targets().empty());
    EXPECT_TRUE(fu::transfers().empty());

    // Over the interface that offers them, the transport's answers come back unchanged.
    EXPECT_EQ(oskaE.GetMacAddress(), oskaHttp.model.mac);
    EXPECT_EQ(quelmE.GetMacAddress(), quelmHttp.model.mac);
}

// Port and baud-rate checks run before any traffic on both interfaces. Ports 0 and 1 are accepted
// while 2 and 7 are refused, and 9600 is accepted while 9601 is refused.
TEST(GenerationIo, OskaSerialPorts) {
    ScopedLogCapture log;
    OskaHttpCamera http;
    auto usb = fu::plug(std::make_shared<KorvelCameraModel>(0x0010, 4));
    OskaIo ethernet(CamModel::Interface_Ethernet, http.server.address());
    OskaIo io(CamModel::Interface_Usb, "4");
    // This drops the constructors' traffic so that the checks after the loop see only the refused
    // calls.
    http.server.clearTargets();
    fu::clearTransfers();
    for (OskaIo* each : {&io, &ethernet}) {
        EXPECT_TRUE(isKorvelError(thrownText([&] { each->SetSerialBaudRate(2, 9600); }), "OskaIo",
                                  "Invalid port 2", 6));
        EXPECT_TRUE(isKorvelError(thrownText([&] { each->SetSerialBaudRate(0, 9601); }), "OskaIo",
                                  "Invalid baud rate 9601", 6));
        std::string text;
        EXPECT_TRUE(
            isKorvelError(thrownText([&] { each->ReadSerial(7, text); }), "OskaIo", "Invalid port 7", 6));
    }
    EXPECT_TRUE(http.server.targets().empty());
    EXPECT_TRUE(fu::transfers().empty());

    // Over USB, setting the rate is a read followed by a write. It shows up as two control
    // transfers with request 0xC4, an IN transfer and then an OUT transfer.
    io.SetSerialBaudRate(0, 9600);
    const auto settings = controlTransfers(0xC4);
    ASSERT_EQ(settings.size(), 2u);
    EXPECT_TRUE(settings[0].setup.in());
    EXPECT_FALSE(settings[1].setup.in());
    EXPECT_EQ(io.GetSerialBaudRate(0), 9600u);
    io.SetSerialParity(1, Krv::SerialParity_Even);
    EXPECT_EQ(io.GetSerialParity(1), Krv::SerialParity_Even);

    // Over Ethernet the same setting is a single request in which port 0 is written as "A".
    ethernet.SetSerialBaudRate(0, 9600);
    EXPECT_EQ(http.server.targets(), (std::vector<std::string>{"/SERCFG?SetBitRate=A,9600"}));
    ethernet.SetSerialFlowControl(1, Krv::SerialFC_On);
    EXPECT_EQ(ethernet.GetSerialFlowControl(1), Krv::SerialFC_On);
}

// The string database written over USB reads back with identical texts. GetId parses the text at
// index 2 and GetSerialNumber returns the text at index 1. The three-file Program overload fails
// with a runtime_error when the files are missing.
TEST(GenerationIo, TarvikStringDatabaseAndProgramRouting) {
    ScopedLogCapture log;
    auto camera = fu::plug(std::make_shared<KorvelCameraModel>(0x0020, 5));
    TarvikBasedIo io(CamModel::Interface_Usb, "5");
    CamInfo::StrDb db = CamInfo::GetNoOpDb();
    db.Texts[1] = "SN-1";
    db.Texts[2] = "412";
    io.WriteStrDatabase(db);
    EXPECT_EQ(io.ReadStrDatabase().Texts, db.Texts);
    EXPECT_EQ(io.GetId(), 412);
    EXPECT_EQ(io.GetSerialNumber(), "SN-1");
    EXPECT_THROW(io.Program("/nonexistent/a", "/nonexistent/b", "/nonexistent/c", false), std::runtime_error);
}
