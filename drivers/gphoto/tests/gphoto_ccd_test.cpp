// The DSLR device through the harness: naming at start-up, routing, its properties, the camera's
// settings as properties, connection in simulation and with fake cameras, and the handlers.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ccdfixture.h"
#include "zant/config.h"
#include "zant/logger.h"

namespace gphototest {
namespace {

// ---- naming and routing ----

struct NamingCase {
    // Program name handed to the harness; the cases show it names a device only when the model's
    // own maker is not recognised, as with "zant_sony_ccd" and "Acme X1" giving "Sony".
    const char* program;
    // Models plugged in this order, each on its own port starting at usb:001,004.
    std::vector<std::string> models;
    // Device names expected in detection order; an empty list means the program makes no device at
    // all.
    std::vector<std::string> expected;
};

TEST(GPhotoNaming, DevicesFollowTheModelsAndTheProgramName) {
    // Names are maker, "DSLR", then the rest of the model, and the second and third device of one
    // maker get " 2" and " 3". The count is per maker: in the last case the Nikon in between does
    // not push the second Canon to " 3". A model the driver does not recognise takes the program's
    // maker alone ("Canon") when it comes after a known one, but is dropped when it comes first.
    const NamingCase cases[] = {
        {"zant_canon_ccd", {"Canon EOS 600D"}, {"Canon DSLR EOS 600D"}},
        {"zant_canon_ccd",
         {"Canon EOS 600D", "Canon EOS 70D", "Canon EOS 5D"},
         {"Canon DSLR EOS 600D", "Canon DSLR EOS 70D 2", "Canon DSLR EOS 5D 3"}},
        {"zant_nikon_ccd", {"Canon EOS 600D"}, {"Canon DSLR EOS 600D"}},
        {"zant_canon_ccd", {"GPhoto Test"}, {"GPhoto CCD Test"}},
        {"zant_sony_ccd", {"Acme X1"}, {"Sony"}},
        {"zant_foo_ccd", {"Acme X1"}, {}},
        {"zant_canon_ccd", {"Acme X1", "Canon EOS 600D"}, {"Canon DSLR EOS 600D"}},
        {"zant_canon_ccd", {"Canon EOS 600D", "Acme X1"}, {"Canon DSLR EOS 600D", "Canon"}},
        {"zant_canon_ccd",
         {"Canon EOS 600D", "Nikon D750", "Canon EOS 70D"},
         {"Canon DSLR EOS 600D", "Nikon DSLR D750", "Canon DSLR EOS 70D 2"}},
    };
    zanttest::ScopedHome home;
    for (const auto& c : cases) {
        // Every case lists at least one model, which front() needs; the trace names the failing
        // case.
        SCOPED_TRACE(std::string(c.program) + " with " + c.models.front());
        fg::reset();
        // A fresh harness per case, built before any model is plugged, so detection and naming can
        // only happen on the first entry call below.
        zant::Harness h(c.program);
        // Cases have at most three models, so ports run from usb:001,004 to usb:001,006 and stay
        // in the single-digit form.
        for (size_t i = 0; i < c.models.size(); ++i)
            plugModel(c.models[i], "usb:001,00" + std::to_string(4 + i));
        // This first entry call is the one that detects the plugged models and names the devices.
        h.getProperties();
        EXPECT_EQ(deviceNames(), c.expected);
        // Only the first case also checks that the device kept the detected model and port, which
        // connection later uses to open the camera.
        if (&c == &cases[0]) {
            EXPECT_STREQ(GPhotoCCDTest::cameraModel(*gphotoccd::deviceForTests(0)), "Canon EOS 600D");
            EXPECT_STREQ(GPhotoCCDTest::cameraPort(*gphotoccd::deviceForTests(0)), "usb:001,004");
        }
        // Called at the end of each case, before the next case builds its own harness and detects
        // again.
        gphotoccd::resetForTests();
    }
}

// The generic program makes exactly one device, "GPhoto CCD", with no model stored, even though a
// camera is plugged.
TEST(GPhotoNaming, GenericProgramMakesOneDeviceWithoutDetecting) {
    zanttest::ScopedHome home;
    fg::reset();
    zant::Harness h("zant_gphoto_ccd");
    plugModel("Canon EOS 600D", "usb:001,004");
    h.getProperties();
    EXPECT_EQ(deviceNames(), std::vector<std::string>{"GPhoto CCD"});
    EXPECT_STREQ(GPhotoCCDTest::cameraModel(*gphotoccd::deviceForTests(0)), "");
    // No log line may carry the detection count, which shows autodetection did not run for the
    // generic program.
    for (const auto& line : h.logLines())
        EXPECT_EQ(line.find("Number of cameras detected"), std::string::npos);
    // The device still defines CONNECTION, so it can be connected without any detection.
    EXPECT_TRUE(h.last(Event::Kind::Define, "CONNECTION"));
    gphotoccd::resetForTests();
}

TEST(GPhotoNaming, DetectsAgainUntilACameraAppears) {
    zanttest::ScopedHome home;
    fg::reset();
    zant::Harness h("zant_canon_ccd");
    const std::string noCamera =
        "No cameras detected.Check power and make sure camera is not mounted by other programs and try "
        "again.";
    // With nothing plugged, each entry call detects again: two calls give two user messages and
    // two "Failed to detect" log lines.
    h.getProperties();
    h.getProperties();
    int told = 0;
    // Counts exact matches only, so a message with extra text around it would not count.
    for (const auto& m : h.messages()) told += m == noCamera;
    EXPECT_EQ(told, 2);
    int detections = 0;
    for (const auto& line : h.logLines())
        detections += line.find("Failed to detect any cameras.") != std::string::npos;
    EXPECT_EQ(detections, 2);
    plugModel("Canon EOS 600D", "usb:001,004");
    // Null arrays with a count of zero are enough here: reaching the entry point triggers
    // detection, and the device name passed matches the device that detection then creates.
    ISNewNumber("Canon DSLR EOS 600D", "CCD_EXPOSURE", nullptr, nullptr, 0);  // any entry call detects
    EXPECT_EQ(deviceNames(), std::vector<std::string>{"Canon DSLR EOS 600D"});
    gphotoccd::resetForTests();

    // A failed detection starts with no devices and stays so.
    fg::reset();
    // An autodetection call that returns an error differs from one that finds nothing: after it,
    // the later plug is never seen and no device appears.
    fg::failNextCall("gp_camera_autodetect", GP_ERROR_IO);
    // Clearing first makes the comparison at the end count only the two messages from this part.
    h.clear();
    h.getProperties();
    plugModel("Canon EOS 600D", "usb:001,004");
    h.getProperties();
    EXPECT_EQ(gphotoccd::deviceCountForTests(), 0);
    // The user is still told "No cameras detected" on each entry call, even though no further
    // detection takes effect.
    EXPECT_EQ(h.messages(), (std::vector<std::string>{noCamera, noCamera}));
    gphotoccd::resetForTests();
}

// Seventeen models are plugged, indexes 0 to 16; the table holds sixteen devices, so only the last
// one is refused.
TEST(GPhotoNaming, SixteenDevicesAtMost) {
    zanttest::ScopedHome home;
    fg::reset();
    zant::Harness h("zant_canon_ccd");
    for (int i = 0; i < 17; ++i) plugModel("Canon EOS " + std::to_string(i), "usb:002," + std::to_string(i));
    h.getProperties();
    EXPECT_EQ(gphotoccd::deviceCountForTests(), 16);
    int refused = 0;
    for (const auto& line : h.logLines())
        refused += line.find("Canon EOS 16 on port usb:002,16 is left out") != std::string::npos;
    EXPECT_EQ(refused, 1);
    gphotoccd::resetForTests();
}

using GPhotoRouting = CcdTest;

// Both models are plugged before the harness exists, and the very first entry call names the
// second device, so routing by name must work on the devices that this same call detects.
TEST_F(GPhotoRouting, ByTheFrameworkNameEvenBeforeTheFirstRequest) {
    plugModel("Canon EOS 600D", "usb:001,004");
    plugModel("Canon EOS 70D", "usb:001,005");
    h = std::make_unique<zant::Harness>("zant_canon_ccd");
    h->getProperties("Canon DSLR EOS 70D 2");
    auto defines = h->find(Event::Kind::Define);
    ASSERT_FALSE(defines.empty());
    // Every define from that call belongs to the named device; the first device defines nothing.
    for (const auto& d : defines) EXPECT_EQ(d.device, "Canon DSLR EOS 70D 2");
    h->clear();
    // An unknown device name is ignored without any event.
    h->getProperties("Nobody");
    EXPECT_TRUE(h->events().empty());
    // With no name, every device answers; the two CONNECTION defines come in table order, which is
    // detection order.
    h->getProperties();  // every device, in table order
    defines = h->find(Event::Kind::Define, "CONNECTION");
    ASSERT_EQ(defines.size(), 2u);
    EXPECT_EQ(defines[0].device, "Canon DSLR EOS 600D");
    EXPECT_EQ(defines[1].device, "Canon DSLR EOS 70D 2");
    // Index 1 is the second detected model, whose name carries the " 2" suffix.
    EXPECT_STREQ(GPhotoCCDTest::deviceName(device(1)), "Canon DSLR EOS 70D 2");
}

// ---- properties before connection ----

using GPhotoProperties = CcdTest;

TEST_F(GPhotoProperties, InitialProperties) {
    start("zant_gphoto_ccd");
    // The capability mask is pinned as one exact value, so adding or removing any capability flag
    // fails this check.
    EXPECT_EQ(device().GetCCDCapability(), 390u);
    // CCD_INFO stays writable, which the range checks further down rely on.
    EXPECT_EQ(device().PrimaryCCD.getCCDInfo()->p, IP_RW);
    EXPECT_EQ(device().GetCapability(), static_cast<uint32_t>(ZANT::FocuserInterface::FOCUSER_CAN_REL_MOVE));
    auto info = h->last(Event::Kind::Define, "DRIVER_INFO");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->element("DRIVER_VERSION")->value, "3.0");
    // The interface value is sent as decimal text; it is parsed back so the focuser bit can be
    // tested.
    EXPECT_TRUE(std::stoul(info->element("DRIVER_INTERFACE")->value) & ZANT::FOCUSER_INTERFACE);
    auto port = h->last(Event::Kind::Define, "DEVICE_PORT");
    ASSERT_TRUE(port);
    EXPECT_EQ(port->group, "Main Control");
    // The port is empty until the user sets one.
    EXPECT_EQ(port->element("PORT")->value, "");
    // The upload file property exists only while simulation is on.
    EXPECT_FALSE(h->last(Event::Kind::Define, "CCD_UPLOAD_FILE"));
}

TEST_F(GPhotoProperties, PortIsSavedOnceAndComesBackAfterARestart) {
    start("zant_gphoto_ccd");
    // The same port is sent twice; only the first send changes anything, so the restart notice
    // appears exactly once.
    h->newTexts("GPhoto CCD", "DEVICE_PORT", {{"PORT", "DSUSB"}});
    h->newTexts("GPhoto CCD", "DEVICE_PORT", {{"PORT", "DSUSB"}});
    int told = 0;
    for (const auto& m : h->messages())
        told += m.find("Please restart the driver for this change to have effect.") != std::string::npos;
    EXPECT_EQ(told, 1);

    // Pixel sizes saved by an earlier run reach the chip before any connection.
    std::string saved = zanttest::TempDir::read(zant::configPath("GPhoto CCD"));
    // The saved file must already contain "</cfg>": if find returned npos, std::string::insert
    // would throw std::out_of_range.
    saved.insert(
        saved.find("</cfg>"),
        "<newn d=\"GPhoto CCD\" p=\"CCD_INFO\"><e n=\"CCD_PIXEL_SIZE\">4.3</e><e n=\"CCD_PIXEL_SIZE_X\">4.3"
        "</e><e n=\"CCD_PIXEL_SIZE_Y\">4.3</e></newn>\n");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the driver starts again.
    std::ofstream(zant::configPath("GPhoto CCD")) << saved;

    // The devices are dropped and the harness destroyed before starting again, so the new start
    // reads the saved file as a real restart would.
    gphotoccd::resetForTests();
    h.reset();
    start("zant_gphoto_ccd");
    EXPECT_EQ(h->last(Event::Kind::Define, "DEVICE_PORT")->element("PORT")->value, "DSUSB");
    // 4.3 comes from the saved CCD_INFO entry, applied to the chip with no camera connected.
    EXPECT_DOUBLE_EQ(device().PrimaryCCD.getPixelSizeX(), 4.3);
    EXPECT_DOUBLE_EQ(device().PrimaryCCD.getPixelSizeY(), 4.3);
}

TEST_F(GPhotoProperties, ChipInformationOutsideItsRangeIsRefusedByName) {
    start("zant_gphoto_ccd");
    simulate();
    ASSERT_TRUE(connect());
    // A valid first write sets the baseline of 6000 pixels wide, 4.3 microns and 16 bits that
    // every refused case below must leave untouched.
    ASSERT_TRUE(h->newNumbers("GPhoto CCD", "CCD_INFO",
                              {{"CCD_MAX_X", 6000}, {"CCD_PIXEL_SIZE", 4.3}, {"CCD_BITSPERPIXEL", 16}}));
    EXPECT_EQ(h->last(Event::Kind::Set, "CCD_INFO")->state, STATE_OK);
    // One bad element per case, with the exact message the driver must send for it.
    struct Case {
        const char* element;
        double value;
        const char* message;
    } cases[] = {
        {"CCD_PIXEL_SIZE", -4.3, "Value -4.3 of CCD_PIXEL_SIZE is outside its range [0, 1000]."},
        {"CCD_PIXEL_SIZE_Y", 1e6, "Value 1e+06 of CCD_PIXEL_SIZE_Y is outside its range [0, 1000]."},
        {"CCD_MAX_X", -640, "Value -640 of CCD_MAX_X is outside its range [0, 65535]."},
        {"CCD_MAX_Y", 70000, "Value 70000 of CCD_MAX_Y is outside its range [0, 65535]."},
        {"CCD_BITSPERPIXEL", 7, "Value 7 of CCD_BITSPERPIXEL is outside its range [8, 16]."},
        {"CCD_BITSPERPIXEL", 12, "Value 12 of CCD_BITSPERPIXEL is neither 8 nor 16."},
    };
    // Each case writes only its one element; a refusal must leave all elements at the baseline, so
    // nothing is half applied.
    for (const Case& c : cases) {
        h->clear();
        h->newNumbers("GPhoto CCD", "CCD_INFO", {{c.element, c.value}});
        // The last CCD_INFO reply after clearing; ASSERT stops this test if the driver sends no
        // reply.
        const auto sent = h->last(Event::Kind::Set, "CCD_INFO");
        ASSERT_TRUE(sent) << c.element;
        EXPECT_EQ(sent->state, STATE_ALERT) << c.element;
        // The message names the element and its range; 12 lies inside [8, 16] yet still fails,
        // with its own "neither 8 nor 16" text.
        EXPECT_TRUE(h->sawMessage(c.message)) << c.element;
        EXPECT_EQ(sent->element("CCD_MAX_X")->number, 6000) << c.element;
        EXPECT_EQ(sent->element("CCD_PIXEL_SIZE")->number, 4.3) << c.element;
        EXPECT_EQ(sent->element("CCD_BITSPERPIXEL")->number, 16) << c.element;
    }
}

// The upload file property follows the simulation switch: defined when it is turned on and deleted
// when it is turned off.
TEST_F(GPhotoProperties, UploadFileFollowsSimulationAndMustExist) {
    start("zant_gphoto_ccd");
    simulate();
    ASSERT_TRUE(h->last(Event::Kind::Define, "CCD_UPLOAD_FILE"));
    h->newTexts("GPhoto CCD", "CCD_UPLOAD_FILE", {{"PATH", home.home() + "/missing.jpg"}});
    EXPECT_TRUE(h->sawMessage("File " + home.home() + "/missing.jpg does not exist. Check path again."));
    EXPECT_EQ(h->last(Event::Kind::Set, "CCD_UPLOAD_FILE")->state, STATE_ALERT);
    // The home directory itself exists, so a directory is accepted as an existing path and the
    // property goes OK.
    h->newTexts("GPhoto CCD", "CCD_UPLOAD_FILE", {{"PATH", home.home()}});
    EXPECT_EQ(h->last(Event::Kind::Set, "CCD_UPLOAD_FILE")->state, STATE_OK);
    h->newSwitches("GPhoto CCD", "SIMULATION", {{"DISABLE", SWITCH_ON}});
    EXPECT_TRUE(h->last(Event::Kind::Delete, "CCD_UPLOAD_FILE"));
}

// ---- connection ----

using GPhotoConnection = CcdTest;

// In simulation, connection creates no camera at all: zero inits are counted.
TEST_F(GPhotoConnection, SimulationUsesFixedListsAndNoCamera) {
    start("zant_gphoto_ccd");
    simulate();
    h->clear();
    ASSERT_TRUE(connect());
    EXPECT_EQ(fg::counters().inits, 0);
    // Property names of all defines since the clear, in the order they were sent.
    const auto defined = propertiesOf(h->events(), Event::Kind::Define);
    const std::vector<std::string> own = {
        "CCD_EXPOSURE_PRESETS", "CCD_ISO",    "CAPTURE_FORMAT",     "AUX_VIDEO_STREAM",
        "CCD_TRANSFER_FORMAT",  "Auto Focus", "CCD_SD_CARD_ACTION", "CCD_FORCE_BLOB"};
    // The driver's own properties are compared as the tail of the define list; base class
    // properties may come before them, and the ASSERT keeps the subtraction below inside the list.
    ASSERT_GE(defined.size(), own.size());
    EXPECT_EQ(std::vector<std::string>(defined.end() - own.size(), defined.end()), own);
    auto presets = switchLabels("CCD_EXPOSURE_PRESETS");
    // The fixed exposure list has thirteen presets, the last being "bulb".
    ASSERT_EQ(presets.size(), 13u);
    EXPECT_EQ(presets.back(), "bulb");
    EXPECT_EQ(switchLabels("CCD_ISO"), (std::vector<std::string>{"100", "200", "400", "800"}));
    EXPECT_EQ(switchLabels("CAPTURE_FORMAT"), std::vector<std::string>{"Custom"});
    auto exposure = h->last(Event::Kind::Define, "CCD_EXPOSURE");
    ASSERT_TRUE(exposure);
    // Simulation fixes the exposure range at 0.001 to 3600 seconds.
    EXPECT_DOUBLE_EQ(exposure->elements[0].min, 0.001);
    EXPECT_DOUBLE_EQ(exposure->elements[0].max, 3600);
    EXPECT_TRUE(h->sawMessage("GPhoto CCD is online."));

    // The handlers that reach the camera skip it in simulation and succeed.
    h->newSwitches("GPhoto CCD", "Auto Focus", {{"Set", SWITCH_ON}});
    // Auto focus and the card action would reach the camera; in simulation they skip it and report
    // OK.
    EXPECT_EQ(h->last(Event::Kind::Set, "Auto Focus")->state, STATE_OK);
    h->newSwitches("GPhoto CCD", "CCD_SD_CARD_ACTION", {{"Delete", SWITCH_ON}});
    EXPECT_EQ(h->last(Event::Kind::Set, "CCD_SD_CARD_ACTION")->state, STATE_OK);

    h->clear();
    // Disconnect deletes each of the driver's own properties; in simulation no "offline" message
    // is sent.
    disconnect();
    const auto deleted = propertiesOf(h->events(), Event::Kind::Delete);
    for (const auto& p : own) EXPECT_NE(std::find(deleted.begin(), deleted.end(), p), deleted.end()) << p;
    EXPECT_FALSE(h->sawMessage("offline"));
}

TEST_F(GPhotoConnection, CanonCameraPropertiesInOrder) {
    // The fake's capture target text is set to "Memory card" before connecting, so the target
    // switch below must start on SD Card.
    auto cam = fg::plug(fg::canonEos600D());
    cam->find("capturetarget")->text = "Memory card";
    start("zant_canon_ccd");
    ASSERT_EQ(name(), "Canon DSLR EOS 600D");
    h->clear();
    ASSERT_TRUE(connect());
    // Connection opens the detected camera by its model and port; the generic program instead uses
    // autodetection and counts one init.
    EXPECT_EQ(fg::counters().inits, 0);  // a detected camera is opened by model and port
    auto defined = propertiesOf(h->events(), Event::Kind::Define);
    // Everything from the first preset property onward is the driver's own; the order below is
    // pinned exactly.
    auto from = std::find(defined.begin(), defined.end(), "CCD_EXPOSURE_PRESETS");
    ASSERT_NE(from, defined.end());
    // The focus properties and the capture target come before the card action, then the camera's
    // own settings, then MIRROR_LOCK and CCD_TEMPERATURE, which only a Canon gets, and
    // CCD_FORCE_BLOB last.
    const std::vector<std::string> expected = {"CCD_EXPOSURE_PRESETS",
                                               "CCD_ISO",
                                               "CAPTURE_FORMAT",
                                               "AUX_VIDEO_STREAM",
                                               "CCD_TRANSFER_FORMAT",
                                               "Auto Focus",
                                               "FOCUS_MOTION",
                                               "REL_FOCUS_POSITION",
                                               "CCD_CAPTURE_TARGET",
                                               "CCD_SD_CARD_ACTION",
                                               "manufacturer",
                                               "cameramodel",
                                               "autoexposuremode",
                                               "capturetarget",
                                               "capture",
                                               "manualfocusdrive",
                                               "viewfinder",
                                               "MIRROR_LOCK",
                                               "CCD_TEMPERATURE",
                                               "CCD_FORCE_BLOB"};
    EXPECT_EQ(std::vector<std::string>(from, defined.end()), expected);
    EXPECT_EQ(h->last(Event::Kind::Define, "FOCUS_MOTION")->group, "Focus");
    EXPECT_EQ(h->last(Event::Kind::Define, "CCD_TEMPERATURE")->perm, IP_RO);
    auto target = h->last(Event::Kind::Define, "CCD_CAPTURE_TARGET");
    EXPECT_EQ(target->element("SD Card")->value, "On");
    EXPECT_EQ(target->element("RAM")->value, "Off");
    // This camera's ISO list has "Auto" first, unlike the four fixed values used in simulation.
    EXPECT_EQ(switchLabels("CCD_ISO"), (std::vector<std::string>{"Auto", "100", "200", "400", "800"}));
    EXPECT_EQ(onElement(GPhotoCCDTest::isos(device())), "100");
    EXPECT_TRUE(h->sawMessage("Canon DSLR EOS 600D is online."));
    EXPECT_TRUE(h->sawMessage("Detected Canon Inc. Model Canon EOS 600D."));
    // The session logs under the device's name, not under the camera's model.
    EXPECT_STREQ(session()->log_name, "Canon DSLR EOS 600D");

    h->clear();
    disconnect();
    // Delete order differs from define order: MIRROR_LOCK comes fourth, and the camera's settings
    // come last and alphabetically.
    const std::vector<std::string> ownDeletes = {"CCD_EXPOSURE_PRESETS", "CCD_ISO",
                                                 "CAPTURE_FORMAT",       "MIRROR_LOCK",
                                                 "AUX_VIDEO_STREAM",     "Auto Focus",
                                                 "CCD_TRANSFER_FORMAT",  "FOCUS_MOTION",
                                                 "REL_FOCUS_POSITION",   "CCD_CAPTURE_TARGET",
                                                 "CCD_TEMPERATURE",      "CCD_SD_CARD_ACTION",
                                                 "CCD_FORCE_BLOB",       "autoexposuremode",
                                                 "cameramodel",          "capture",
                                                 "capturetarget",        "manualfocusdrive",
                                                 "manufacturer",         "viewfinder"};
    auto deleted = propertiesOf(h->events(), Event::Kind::Delete);
    auto ours = std::find(deleted.begin(), deleted.end(), "CCD_EXPOSURE_PRESETS");
    EXPECT_EQ(std::vector<std::string>(ours, deleted.end()), ownDeletes);
    // After disconnect the session is gone, the camera exited once, no camera is alive, no options
    // remain and the poll timer is cleared.
    EXPECT_EQ(session(), nullptr);
    EXPECT_EQ(fg::counters().exits, 1);
    EXPECT_EQ(fg::counters().camerasAlive, 0);
    EXPECT_TRUE(h->sawMessage("Canon DSLR EOS 600D is offline."));
    EXPECT_EQ(GPhotoCCDTest::optionCount(device()), 0u);
    EXPECT_EQ(GPhotoCCDTest::pollTimer(device()), 0);
    h->clear();
    // Three seconds pass with no events, so no poll is left running after the session ends.
    h->advance(3000);  // the poll is gone with the session
    EXPECT_TRUE(h->events().empty());
}

TEST_F(GPhotoConnection, OtherMakersHaveNoMirrorLockOrTemperature) {
    // A Nikon gets neither MIRROR_LOCK nor CCD_TEMPERATURE, on connect or on disconnect.
    fg::plug(fg::bulbToggleCamera());  // "Nikon DSC D750"
    start("zant_nikon_ccd");
    ASSERT_TRUE(connect());
    EXPECT_FALSE(h->last(Event::Kind::Define, "MIRROR_LOCK"));
    EXPECT_FALSE(h->last(Event::Kind::Define, "CCD_TEMPERATURE"));
    h->clear();
    disconnect();
    EXPECT_FALSE(h->last(Event::Kind::Delete, "MIRROR_LOCK"));
    EXPECT_FALSE(h->last(Event::Kind::Delete, "CCD_TEMPERATURE"));
}

TEST_F(GPhotoConnection, EachSessionCarriesItsOwnDevicesName) {
    // The Nikon is plugged first, so it is detected first and becomes device 0 even though the
    // program is the Canon one.
    fg::plug(fg::bulbToggleCamera());  // Nikon first, as autodetection lists it
    fg::plug(fg::canonEos600D());
    start("zant_canon_ccd");
    ASSERT_EQ(deviceNames(), (std::vector<std::string>{"Nikon DSLR DSC D750", "Canon DSLR EOS 600D"}));
    ASSERT_TRUE(connect(0));
    ASSERT_TRUE(connect(1));
    // Each session logs under its own device's name, so two connected cameras stay apart in the
    // log.
    EXPECT_STREQ(session(0)->log_name, "Nikon DSLR DSC D750");
    EXPECT_STREQ(session(1)->log_name, "Canon DSLR EOS 600D");
    EXPECT_STREQ(gphoto_get_model(session(1)), "Canon EOS 600D");
    disconnect(0);
    disconnect(1);
}

// The generic program opens its camera by autodetection: one init, with no model or port given.
TEST_F(GPhotoConnection, GenericOpenReconnectAndFailure) {
    auto cam = fg::plug(fg::canonEos600D());
    start("zant_gphoto_ccd");
    ASSERT_TRUE(connect());
    EXPECT_EQ(fg::counters().inits, 1);  // found by autodetection: no model or port given
    EXPECT_EQ(GPhotoCCDTest::isos(device()).nsp, 5);
    disconnect();
    // The camera's ISO list is changed between sessions; reconnecting must rebuild the switches
    // from the new list rather than keep the old five.
    cam->find("iso")->choices = {"100", "200"};
    cam->find("iso")->text = "200";
    ASSERT_TRUE(connect());
    EXPECT_EQ(GPhotoCCDTest::isos(device()).nsp, 2);
    EXPECT_EQ(onElement(GPhotoCCDTest::isos(device())), "200");
    disconnect();

    // With camera init failing, connect fails, the user gets the mount advice and CONNECTION is
    // set to alert.
    fg::failNextCall("gp_camera_init", GP_ERROR_IO);
    EXPECT_FALSE(connect());
    EXPECT_TRUE(
        h->sawMessage("Can not open camera: Power OK? If camera is auto-mounted as external disk storage, "
                      "please unmount it and disable auto-mount."));
    EXPECT_EQ(h->last(Event::Kind::Set, "CONNECTION")->state, STATE_ALERT);
}

struct FormatCase {
    std::vector<std::string> choices;
    std::string current;
    // Besides the switch that is on, an empty value also picks STATE_ALERT over STATE_IDLE and
    // whether the "not supported" message must appear.
    std::string expectedOn;  // empty: none on, alert
};

TEST_F(GPhotoConnection, RawPlusJpegFallsBackToRaw) {
    // A current format holding RAW together with JPEG falls back to a choice named exactly "RAW";
    // without one, as in "RAW + L, L, M", no switch is on.
    const FormatCase cases[] = {
        {{"RAW + Large Fine JPEG", "Large Fine JPEG", "RAW"}, "RAW + Large Fine JPEG", "RAW"},
        {{"RAW + L", "L", "M"}, "RAW + L", ""},
        {{"", "RAW+JPEG"}, "RAW+JPEG", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        // Each case starts from a fresh fake and a fresh harness, so one case's format list cannot
        // leak into the next.
        fg::reset();
        auto cam = fg::plug(fg::canonEos600D());
        cam->find("imageformat")->choices = c.choices;
        cam->find("imageformat")->text = c.current;
        start("zant_gphoto_ccd");
        ASSERT_TRUE(connect());
        ISwitchVectorProperty& formats = GPhotoCCDTest::formats(device());
        EXPECT_EQ(onElement(formats), c.expectedOn);
        // The vector goes to alert exactly when no fallback was found.
        EXPECT_EQ(formats.s, c.expectedOn.empty() ? STATE_ALERT : STATE_IDLE);
        EXPECT_EQ(h->sawMessage(c.current + " format is not supported. Please select another format."),
                  c.expectedOn.empty());
        // Dropping the devices and the harness lets the next case's start detect and connect from
        // the beginning.
        gphotoccd::resetForTests();
        h.reset();
    }
}

// ---- the device's own handlers ----

// Records the exposures a preset asks for.
class RecordingCCD : public GPhotoCCD {
public:
    // Records the duration and reports success without exposing anything, so a preset can be
    // checked by the duration it asks for.
    bool StartExposure(float duration) override {
        exposures.push_back(duration);
        return true;
    }
    // Durations in call order; a preset that asks for no exposure adds nothing.
    std::vector<float> exposures;
};

class GPhotoHandlers : public CcdTest {
protected:
    // Plugs a Canon, adds the recorder before the first entry call, connects, then clears, so each
    // test sees only its own events.
    void SetUp() override {
        CcdTest::SetUp();
        cam = fg::plug(fg::canonEos600D());
        h = std::make_unique<zant::Harness>("zant_gphoto_ccd");
        // The fixture keeps a plain pointer to read the recorded exposures; the handlers below
        // reach this device through name().
        recorder = new RecordingCCD;
        gphotoccd::addDeviceForTests(recorder);
        h->getProperties();
        ASSERT_TRUE(connect());
        h->clear();
    }
    std::shared_ptr<fg::CameraModel> cam;
    RecordingCCD* recorder = nullptr;
};

TEST_F(GPhotoHandlers, IsoFormatAndPresets) {
    // ISO2 is stored as the pending ISO index for the next capture, and the switch goes OK.
    h->newSwitches(name(), "CCD_ISO", {{"ISO2", SWITCH_ON}});
    EXPECT_EQ(session()->pending_iso, 2);
    EXPECT_EQ(h->last(Event::Kind::Set, "CCD_ISO")->state, STATE_OK);

    // Choosing a RAW plus JPEG format is refused: the switches go back to the previous choice,
    // FORMAT1, and no format change is pending (-1).
    h->newSwitches(name(), "CAPTURE_FORMAT", {{"FORMAT2", SWITCH_ON}});  // "RAW + Large Fine JPEG"
    EXPECT_TRUE(h->sawMessage("RAW + Large Fine JPEG format is not supported."));
    auto format = h->last(Event::Kind::Set, "CAPTURE_FORMAT");
    EXPECT_EQ(format->state, STATE_ALERT);
    EXPECT_EQ(format->element("FORMAT1")->value, "On");  // "RAW", as before
    EXPECT_EQ(format->element("FORMAT2")->value, "Off");
    EXPECT_EQ(session()->pending_format, -1);
    // An accepted format only becomes pending, here index 0.
    h->newSwitches(name(), "CAPTURE_FORMAT", {{"FORMAT0", SWITCH_ON}});
    EXPECT_EQ(session()->pending_format, 0);

    // Preset 1/100 starts an exposure of 0.01 seconds through StartExposure.
    h->newSwitches(name(), "CCD_EXPOSURE_PRESETS", {{"EXPOSURE_PRESET7", SWITCH_ON}});  // "1/100"
    ASSERT_EQ(recorder->exposures.size(), 1u);
    EXPECT_FLOAT_EQ(recorder->exposures[0], 0.01f);
    EXPECT_TRUE(h->sawMessage("Preset 1/100 seconds selected."));
    // The bulb preset starts no exposure but is still accepted.
    h->newSwitches(name(), "CCD_EXPOSURE_PRESETS", {{"EXPOSURE_PRESET0", SWITCH_ON}});  // "bulb"
    EXPECT_EQ(recorder->exposures.size(), 1u);
    EXPECT_EQ(h->last(Event::Kind::Set, "CCD_EXPOSURE_PRESETS")->state, STATE_OK);
    // Turning every preset off is refused with an alert, and the previous preset stays on.
    h->newSwitches(name(), "CCD_EXPOSURE_PRESETS", {{"EXPOSURE_PRESET0", SWITCH_OFF}});  // none on: refused
    EXPECT_EQ(h->last(Event::Kind::Set, "CCD_EXPOSURE_PRESETS")->state, STATE_ALERT);
    EXPECT_EQ(h->last(Event::Kind::Set, "CCD_EXPOSURE_PRESETS")->element("EXPOSURE_PRESET0")->value, "On");
}

TEST_F(GPhotoHandlers, ForceBulbFocusTargetAndCard) {
    // Force BULB sets the session's always_bulb flag both ways, with a message for each.
    h->newSwitches(name(), "CCD_FORCE_BLOB", {{"Off", SWITCH_ON}});
    EXPECT_FALSE(session()->always_bulb);
    EXPECT_TRUE(
        h->sawMessage("Force BULB is disabled. Exposures shall utilize camera predefined exposures time "
                      "first before attempting BULB."));
    h->newSwitches(name(), "CCD_FORCE_BLOB", {{"On", SWITCH_ON}});
    EXPECT_TRUE(session()->always_bulb);
    EXPECT_TRUE(
        h->sawMessage("Force BULB is enabled. All expsures shall be captured in BULB mode except for "
                      "subsecond captures."));

    // This camera has no auto focus drive: the session's text, alert.
    h->newSwitches(name(), "Auto Focus", {{"Set", SWITCH_ON}});
    auto focus = h->last(Event::Kind::Set, "Auto Focus");
    EXPECT_EQ(focus->state, STATE_ALERT);
    EXPECT_EQ(focus->element("Set")->value, "Off");
    EXPECT_TRUE(h->sawMessage("lookup 'autofocusdrive' failed"));

    // SD Card writes "Memory card" to the camera's capturetarget, and RAM writes "Internal RAM";
    // the applied list records each write in order.
    h->newSwitches(name(), "CCD_CAPTURE_TARGET", {{"SD Card", SWITCH_ON}});
    EXPECT_TRUE(h->sawMessage("Capture target set to SD Card"));
    EXPECT_EQ(cam->applied().back(), (fg::Applied{"capturetarget", "Memory card"}));
    h->newSwitches(name(), "CCD_CAPTURE_TARGET", {{"RAM", SWITCH_ON}});
    EXPECT_EQ(cam->applied().back(), (fg::Applied{"capturetarget", "Internal RAM"}));
    EXPECT_EQ(h->last(Event::Kind::Set, "CCD_CAPTURE_TARGET")->element("RAM")->value, "On");

    // Delete sets delete_from_card in the session; turning every switch off is refused and leaves
    // the flag set.
    h->newSwitches(name(), "CCD_SD_CARD_ACTION", {{"Delete", SWITCH_ON}});
    EXPECT_TRUE(session()->delete_from_card);
    EXPECT_TRUE(
        h->sawMessage("All images and folders shall be deleted from the camera SD card after capture if "
                      "capture target is set to SD Card."));
    h->newSwitches(name(), "CCD_SD_CARD_ACTION", {{"Delete", SWITCH_OFF}});  // none on: refused
    EXPECT_EQ(h->last(Event::Kind::Set, "CCD_SD_CARD_ACTION")->state, STATE_ALERT);
    EXPECT_TRUE(session()->delete_from_card);
}

TEST_F(GPhotoHandlers, AutoFocusDrivesTheCameraOnce) {
    // The drive setting is added to the fake while disconnected, because the session reads the
    // camera's settings only on connect.
    disconnect();
    fg::Setting drive;
    drive.section = "actions";
    drive.name = "autofocusdrive";
    drive.label = "Drive Canon DSLR Autofocus";
    drive.type = GP_WIDGET_TOGGLE;
    cam->settings.push_back(drive);
    ASSERT_TRUE(connect());
    // With the drive present, Set writes "1" to autofocusdrive once and the switch goes OK.
    h->newSwitches(name(), "Auto Focus", {{"Set", SWITCH_ON}});
    EXPECT_EQ(h->last(Event::Kind::Set, "Auto Focus")->state, STATE_OK);
    EXPECT_EQ(cam->applied().back(), (fg::Applied{"autofocusdrive", "1"}));
}

TEST_F(GPhotoHandlers, CaptureTargetRefusedByTheSession) {
    // A session without a target setting refuses (the property is then not defined: call directly).
    gphoto_widget* saved = session()->capturetarget_widget;
    // Without the target widget, the property would not be defined, so the handler is called
    // directly rather than through the harness.
    session()->capturetarget_widget = nullptr;
    char on[] = "RAM";
    char* names[] = {on};
    ISState states[] = {SWITCH_ON};
    device().ISNewSwitch(name().c_str(), "CCD_CAPTURE_TARGET", states, names, 1);
    // The widget is restored right after the call, so the session keeps it for the rest of the
    // test.
    session()->capturetarget_widget = saved;
    EXPECT_TRUE(h->sawMessage("Failed to set capture target set to Internal RAM"));
}

// ---- the camera's settings ----

std::shared_ptr<fg::CameraModel> settingsCamera() {
    // A fake with one setting of each widget kind, three of them read-only, plus a button.
    auto m = std::make_shared<fg::CameraModel>("Acme Settings", "usb:003,001");
    auto make = [](const char* section, const char* name, CameraWidgetType type) {
        fg::Setting s;
        s.section = section;
        s.name = name;
        s.label = name;
        s.type = type;
        return s;
    };
    // Text setting; its section becomes the property's group.
    fg::Setting owner = make("settings", "ownername", GP_WIDGET_TEXT);
    owner.text = "Ann";
    fg::Setting serial = make("status", "serialnumber", GP_WIDGET_TEXT);
    serial.text = "123";
    serial.readOnly = true;
    // Range setting from 0 to 10 in steps of 0.5, currently 2.
    fg::Setting zoom = make("capturesettings", "zoom", GP_WIDGET_RANGE);
    zoom.min = 0;
    zoom.max = 10;
    zoom.step = 0.5f;
    zoom.number = 2;
    fg::Setting battery = make("status", "batterylevel", GP_WIDGET_RANGE);
    battery.max = 100;
    battery.number = 80;
    battery.readOnly = true;
    // A toggle currently on.
    fg::Setting review = make("settings", "reviewtime", GP_WIDGET_TOGGLE);
    review.toggle = 1;
    // Radio with three choices, the second one current.
    fg::Setting balance = make("imgsettings", "whitebalance", GP_WIDGET_RADIO);
    balance.choices = {"Auto", "Daylight", "Shade"};
    balance.text = "Daylight";
    fg::Setting lens = make("status", "lensname", GP_WIDGET_MENU);
    lens.choices = {"50mm", "85mm"};
    lens.text = "85mm";
    lens.readOnly = true;
    fg::Setting clock = make("settings", "datetime", GP_WIDGET_DATE);
    clock.date = 1420922473;
    fg::Setting button = make("actions", "resetsettings", GP_WIDGET_BUTTON);
    m->settings = {owner, serial, zoom, battery, review, balance, lens, clock, button};
    return m;
}

class GPhotoSettings : public CcdTest {
protected:
    // Every test here starts connected to the settings camera through the generic program.
    void SetUp() override {
        CcdTest::SetUp();
        cam = fg::plug(settingsCamera());
        start("zant_gphoto_ccd");
        ASSERT_TRUE(connect());
    }
    std::shared_ptr<fg::CameraModel> cam;
};

// Text becomes a text vector in its section's group, writable unless read-only, and a range
// becomes a number vector with format "%5.2f" and the setting's limits, step and value.
TEST_F(GPhotoSettings, EachKindBecomesItsProperty) {
    auto owner = h->last(Event::Kind::Define, "ownername");
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->type, 't');
    EXPECT_EQ(owner->group, "settings");
    EXPECT_EQ(owner->perm, IP_RW);
    EXPECT_EQ(owner->element("ownername")->value, "Ann");
    EXPECT_EQ(h->last(Event::Kind::Define, "serialnumber")->perm, IP_RO);

    auto zoom = h->last(Event::Kind::Define, "zoom");
    ASSERT_TRUE(zoom);
    EXPECT_EQ(zoom->type, 'n');
    EXPECT_EQ(zoom->elements[0].format, "%5.2f");
    EXPECT_EQ(zoom->elements[0].max, 10);
    EXPECT_EQ(zoom->elements[0].step, 0.5);
    EXPECT_EQ(zoom->elements[0].number, 2);

    // A toggle becomes two switches: name0 labelled "On" and name1 labelled "Off"; a value of 1
    // turns name0 on.
    auto review = h->last(Event::Kind::Define, "reviewtime");
    ASSERT_TRUE(review);
    EXPECT_EQ(review->element("reviewtime0")->label, "On");
    EXPECT_EQ(review->element("reviewtime0")->value, "On");
    EXPECT_EQ(review->element("reviewtime1")->label, "Off");
    EXPECT_EQ(review->element("reviewtime1")->value, "Off");

    // Radio choices become switches named by index, name0 to name2, with the current choice on:
    // "Daylight" is index 1.
    auto balance = h->last(Event::Kind::Define, "whitebalance");
    ASSERT_TRUE(balance);
    ASSERT_EQ(balance->elements.size(), 3u);
    EXPECT_EQ(balance->element("whitebalance1")->label, "Daylight");
    EXPECT_EQ(balance->element("whitebalance1")->value, "On");
    EXPECT_EQ(balance->element("whitebalance0")->value, "Off");

    // A date becomes a text in UTC with a trailing Z.
    EXPECT_EQ(h->last(Event::Kind::Define, "datetime")->element("datetime")->value, "2015-01-10T20:41:13Z");
    // A button gets no property.
    EXPECT_FALSE(h->last(Event::Kind::Define, "resetsettings"));
}

TEST_F(GPhotoSettings, WritesReachTheCameraAndRefusalsSaySo) {
    // Switching the toggle to name1 ("Off") writes "0", and whitebalance2 writes "Shade".
    h->newSwitches(name(), "reviewtime", {{"reviewtime1", SWITCH_ON}});
    h->newSwitches(name(), "whitebalance", {{"whitebalance2", SWITCH_ON}});
    h->newNumbers(name(), "zoom", {{"zoom", 2.5}});
    h->newTexts(name(), "ownername", {{"ownername", "Bob"}});
    // Writes reach the camera in the order they were sent, with the number written as its text
    // "2.5".
    EXPECT_EQ(cam->applied(),
              (std::vector<fg::Applied>{
                  {"reviewtime", "0"}, {"whitebalance", "Shade"}, {"zoom", "2.5"}, {"ownername", "Bob"}}));
    EXPECT_EQ(h->last(Event::Kind::Set, "zoom")->state, STATE_OK);

    // Read-only: text and switch are re-sent unchanged, a number is not.
    h->clear();
    // Calls a handler straight on the device and returns its result, so refusals can be checked as
    // false.
    auto call = [&](auto handler) { return handler(device(), name().c_str()); };
    EXPECT_FALSE(call([](GPhotoCCD& d, const char* dev) {
        char text[] = "999", element[] = "serialnumber";
        char* texts[] = {text};
        char* names[] = {element};
        return d.ISNewText(dev, "serialnumber", texts, names, 1);
    }));
    EXPECT_FALSE(call([](GPhotoCCD& d, const char* dev) {
        char element[] = "lensname0";
        char* names[] = {element};
        ISState states[] = {SWITCH_ON};
        return d.ISNewSwitch(dev, "lensname", states, names, 1);
    }));
    EXPECT_FALSE(call([](GPhotoCCD& d, const char* dev) {
        char element[] = "batterylevel";
        char* names[] = {element};
        double values[] = {10};
        return d.ISNewNumber(dev, "batterylevel", values, names, 1);
    }));
    // Each write to a read-only setting is refused with a warning naming the property.
    EXPECT_TRUE(h->sawMessage("WARNING: Property serialnumber is read-only"));
    EXPECT_TRUE(h->sawMessage("WARNING: Property lensname is read-only"));
    EXPECT_TRUE(h->sawMessage("WARNING: Property batterylevel is read-only"));
    // The text and the switch are re-sent with the camera's values: "123", and lensname1 on since
    // the lens is "85mm"; the number gets no reply at all.
    EXPECT_EQ(h->last(Event::Kind::Set, "serialnumber")->element("serialnumber")->value, "123");
    EXPECT_EQ(h->last(Event::Kind::Set, "lensname")->element("lensname1")->value, "On");
    EXPECT_FALSE(h->last(Event::Kind::Set, "batterylevel"));

    // Kinds that do not match the request.
    EXPECT_FALSE(call([](GPhotoCCD& d, const char* dev) {
        // A text sent to a date setting is refused as not a string.
        char text[] = "2020-01-01T00:00:00Z", element[] = "datetime";
        char* texts[] = {text};
        char* names[] = {element};
        return d.ISNewText(dev, "datetime", texts, names, 1);
    }));
    EXPECT_TRUE(h->sawMessage("ERROR: Property 'datetime'is not a string"));
    EXPECT_FALSE(call([](GPhotoCCD& d, const char* dev) {
        char element[] = "ownername0";
        char* names[] = {element};
        ISState states[] = {SWITCH_ON};
        return d.ISNewSwitch(dev, "ownername", states, names, 1);
    }));
    // A switch sent to a text setting is refused, and the message carries the setting's kind code.
    EXPECT_TRUE(h->sawMessage("ERROR: Property 'ownername'is not a switch (2)"));
    // Still the four earlier writes: no refused request reached the camera.
    EXPECT_EQ(cam->applied().size(), 4u);
}

TEST_F(GPhotoSettings, PollResendsChangedSettingsEverySecond) {
    h->clear();
    // A second passes with nothing changed in the camera, so the poll sends nothing.
    h->advance(1000);
    EXPECT_TRUE(h->find(Event::Kind::Set).empty());
    CameraWidget* node = nullptr;
    // The session's settings tree is changed directly, as if the camera had changed the zoom
    // itself.
    ASSERT_EQ(gp_widget_get_child_by_name(session()->config, "zoom", &node), GP_OK);
    const float value = 7;
    gp_widget_set_value(node, &value);  // marks it changed, as a camera event would
    // The poll runs on whole seconds: after 999 ms nothing is sent, and the final millisecond
    // brings exactly one Set carrying 7.
    h->advance(999);
    EXPECT_TRUE(h->find(Event::Kind::Set).empty());
    h->advance(1);
    auto sets = h->find(Event::Kind::Set);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].property, "zoom");
    EXPECT_EQ(sets[0].elements[0].number, 7);
    // Events are not cleared, so three more polls add three Sets: 1 + 3 = 4, all for zoom.
    h->advance(3000);  // the tree keeps the flag until a write: only that setting, each second
    sets = h->find(Event::Kind::Set);
    EXPECT_EQ(sets.size(), 4u);
    for (const auto& e : sets) EXPECT_EQ(e.property, "zoom");
}

TEST_F(GPhotoSettings, DisconnectFreesEveryOption) {
    // Eight options, one per setting except the button.
    EXPECT_EQ(GPhotoCCDTest::optionCount(device()), 8u);
    h->clear();
    disconnect();
    auto deleted = propertiesOf(h->events(), Event::Kind::Delete);
    // Every option's property is deleted on disconnect.
    for (const char* p : {"ownername", "serialnumber", "zoom", "batterylevel", "reviewtime", "whitebalance",
                          "lensname", "datetime"})
        EXPECT_NE(std::find(deleted.begin(), deleted.end(), p), deleted.end()) << p;
    EXPECT_EQ(GPhotoCCDTest::optionCount(device()), 0u);
    // Reconnecting builds all eight options again from the new session.
    ASSERT_TRUE(connect());  // shown again from the new session
    EXPECT_EQ(GPhotoCCDTest::optionCount(device()), 8u);
}

}  // namespace
}  // namespace gphototest
