// The exported camera class against simulated cameras: it sends nothing of its own, passes
// failures and exceptions through, forwards every operation exactly as the camera object does
// it, and drives a main camera and a guider from two threads.
#include "TYXCamera.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "CCCDCamera.h"
#include "TyxCameraSim.h"

namespace ff = zanttest::fakeftdi;
using tyxtest::Bytes;
using tyxtest::TyxCamera;

namespace {

// Fails the build if TYXCamera ever becomes copy-constructible or copy-assignable, so no copy can
// end up sharing the camera object with its source.
static_assert(!std::is_copy_constructible_v<TYXCamera> && !std::is_copy_assignable_v<TYXCamera>,
              "each object alone owns its camera object");

// Builds a simulated camera with the given serial and product id, passes it through ff::plug and
// returns what that gives back. The two-thread test passes a different product for the guider;
// every other test takes the default.
std::shared_ptr<TyxCamera> plug(const std::string& serial, int product = 0xEB48) {
    auto sim = ff::plug(std::make_shared<TyxCamera>(product, "TYX Camera", serial));
    // Puts the serial into the simulation's details as well as passing it to the constructor.
    sim->details.serial = serial;
    return sim;
}

// Making and destroying a TYXCamera without calling anything must leave the simulation with no
// requests and must not create the settings file in the temporary home.
TEST(TYXCameraClass, MakingAndDestroyingOneSendsNothing) {
    tyxtest::TyxHome home;
    auto sim = plug("5555");
    { TYXCamera camera; }
    EXPECT_TRUE(sim->requests().empty());
    EXPECT_FALSE(tyxtest::exists(home.path() + "/.TYXConfig"));
}

// One camera error seen both ways: with structured exceptions off it comes back as the result and
// through get_LastError, and with them on it is thrown as std::runtime_error.
TEST(TYXCameraClass, FailuresAreTheCameraObjects) {
    tyxtest::TyxHome home;
    auto sim = plug("5555");
    TYXCamera camera;
    camera.put_UseStructuredExceptions(false);
    // Connecting first makes the later failure come from the filter number alone: 200 gives
    // InvalidFilterNumber.
    ASSERT_EQ(camera.put_Connected(true), 0u);
    EXPECT_EQ(camera.put_Position(200), InvalidFilterNumber);
    std::string text;
    camera.get_LastError(text);
    EXPECT_EQ(text, "0x80040411: Invalid Filter Number");

    camera.put_UseStructuredExceptions(true);
    try {
        camera.put_Position(200);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        // The thrown text joins code and message with a bare colon, while get_LastError uses a
        // colon and a space and other capitals, so both formats are pinned exactly.
        EXPECT_STREQ(e.what(), "0x80040411:Invalid Filter Number");
    }
}

// --- Forwarding ---------------------------------------------------------------------------------

// An output argument that binds to a pointer or a reference, whichever form the call takes.
template <class T>
struct Out {
    // Refers to the caller's variable, so the call writes straight into it through either
    // conversion below.
    T& value;
    operator T*() const { return &value; }
    operator T&() const { return value; }
};
// Deduces T, so call sites need not spell out the output's type.
template <class T>
Out<T> out(T& value) {
    return Out<T>{value};
}

// Quotes strings so an empty output still shows as a visible pair of quotes in the line.
std::string show(const std::string& s) {
    return '"' + s + '"';
}
// Shows a pixel as "(x,y)", for example "(1,2)".
std::string show(const Pixel& p) {
    return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
}
// Numbers and enums. Precision 17 is enough digits for any two different doubles to print
// differently. Enums go through int64_t, and unary plus promotes bool and char-sized types to int
// so they print as digits, not as characters.
template <class T>
std::string show(const T& v) {
    std::ostringstream s;
    s.precision(17);
    if constexpr (std::is_enum_v<T>)
        s << static_cast<std::int64_t>(v);
    else
        s << +v;
    return s.str();
}
template <class T>
std::string show(const std::vector<T>& v) {
    std::string s = "[";
    for (const T& e : v) s += show(e) + " ";
    return s + "]";
}

// One line per call: its result, its outputs, the last error and the bytes the camera received.
template <class Cam>
class Calls {
public:
    // Holds references only, so the camera and the simulation must outlive every call made through
    // this object.
    Calls(Cam& cam, TyxCamera& sim) : cam_(cam), sim_(sim) {}

    template <class... Outputs>
    void operator()(const char* name, std::uint32_t result, const Outputs&... outputs) {
        std::ostringstream line;
        line << name << " -> " << result;
        ((line << " | " << show(outputs)), ...);
        std::string error;
        // Reads the last error after every call, so differing error texts show up as differing
        // lines too.
        cam_.get_LastError(error);
        line << " | " << error << " | sent";
        for (const auto& r : sim_.requests()) line << ' ' << show(r.bytes);
        // Clears the requests so the next line lists only the bytes its own call caused.
        sim_.clearRequests();
        lines.push_back(line.str());
        // Only the name of a non-zero result is kept; the test compares this list to the calls
        // meant to fail.
        if (result != 0) failed.push_back(name);
    }

    std::vector<std::string> lines;
    std::vector<std::string> failed;

private:
    Cam& cam_;
    TyxCamera& sim_;
};

// Every operation once or more, in an order where a call handed to the wrong operation shows.
template <class Cam>
void everyOperation(Cam& c, TyxCamera& sim, tyxtest::TyxHome& home, Calls<Cam>& row) {
    using State = typename Cam::CameraState;
    // Output variables are shared across rows, so a call that writes nothing shows the previous
    // row's value.
    bool b = false;
    short n16 = 0;
    int n = 0;
    long n64 = 0;
    double d = 0;
    std::string s;
    // 128 slots for the lists that the device-listing calls fill.
    std::vector<std::string> serials(128), descriptions(128);

    row("get_Connected", c.get_Connected(&b), b);
    row("get_Description", c.get_Description(s), s);
    row("get_DriverInfo", c.get_DriverInfo(s), s);
    // Passes n for all three outputs; nothing is connected yet, so this is the first expected
    // failure.
    row("get_ImageArraySize", c.get_ImageArraySize(n, n, n), n);  // not connected
    // Clears the main-camera role, reads it back and then sets it again, so the read shows the
    // cleared value.
    row("put_IsMainCamera", c.put_IsMainCamera(false));
    row("get_IsMainCamera", c.get_IsMainCamera(&b), b);
    row("put_IsMainCamera", c.put_IsMainCamera(true));
    row("get_TYXDeviceCount", c.get_TYXDeviceCount(out(n16)), n16);
    // Also shows the second serial slot, so anything written past the first entry appears in the
    // line.
    row("get_AvailableCameras", c.get_AvailableCameras(serials.data(), descriptions.data(), n), n, serials[0],
        descriptions[0], serials[1]);
    // Clears the first serial so the next listing must write it again for it to show.
    serials[0].clear();
    row("get_TYXSerialNumbers", c.get_TYXSerialNumbers(serials.data(), out(n)), n, serials[0]);
    row("put_SelectCamera", c.put_SelectCamera("5555"));
    row("get_SelectCamera", c.get_SelectCamera(s), s);
    row("put_TYXSelectedDevice", c.put_TYXSelectedDevice("5555"));
    row("get_TYXSelectedDevice", c.get_TYXSelectedDevice(s), s);

    // Raw access on a raw open.
    row("put_TYXOpen", c.put_TYXOpen(true));
    row("put_TYXReadTimeout", c.put_TYXReadTimeout(2000));
    row("put_TYXWriteTimeout", c.put_TYXWriteTimeout(3000));
    // Written as-is; the row records how many bytes the write reports.
    const Bytes query{0x57, 0x00};
    row("TYXWrite", c.TYXWrite(query.data(), 2, &n), n);
    // Three zeroed bytes: the first read takes one and the later read takes two from offset 1, so
    // the shown reply reveals where each read put its bytes.
    Bytes reply(3, 0);
    row("TYXRead", c.TYXRead(reply.data(), 1, &n), n, reply);
    // The available and pending counts are read between the two reads.
    row("get_TYXReadDataAvailable", c.get_TYXReadDataAvailable(&n), n);
    row("get_TYXWriteDataPending", c.get_TYXWriteDataPending(&n), n);
    row("TYXRead", c.TYXRead(reply.data() + 1, 2, &n), n, reply);
    row("put_TYXOpen", c.put_TYXOpen(false));

    // Set on the simulation before connecting.
    sim.temperature = -3.25;
    row("put_Connected", c.put_Connected(true));
    row("get_Connected", c.get_Connected(&b), b);
    row("get_Name", c.get_Name(s), s);
    row("get_ModelNumber", c.get_ModelNumber(s), s);
    row("get_SerialNumber", c.get_SerialNumber(s), s);
    row("get_Description", c.get_Description(s), s);
    // All these getters share one member-pointer type, so they fit in one initializer list; rows
    // are told apart by their position.
    for (auto get : {&Cam::get_HasFilterWheel, &Cam::get_PowerOfTwoBinning, &Cam::get_HasShutter,
                     &Cam::get_CanAbortExposure, &Cam::get_CanAsymmetricBin, &Cam::get_CanGetCoolerPower,
                     &Cam::get_CanPulseGuide, &Cam::get_CanSetCCDTemperature, &Cam::get_CanStopExposure,
                     &Cam::get_CanSetGain}) {
        // Reset before each getter so a getter that writes nothing shows false, not the previous
        // answer.
        b = false;
        row("capability", (c.*get)(&b), b);
    }
    row("get_CameraXSize", c.get_CameraXSize(&n64), n64);
    row("get_CameraYSize", c.get_CameraYSize(&n64), n64);
    row("get_MaxADU", c.get_MaxADU(&n64), n64);
    row("get_MaxBinX", c.get_MaxBinX(&n16), n16);
    row("get_MaxBinY", c.get_MaxBinY(&n16), n16);
    for (auto get : {&Cam::get_PixelSizeX, &Cam::get_PixelSizeY, &Cam::get_ElectronsPerADU,
                     &Cam::get_FullWellCapacity, &Cam::get_MinExposureTime, &Cam::get_MaxExposureTime}) {
        // Reset to zero before each getter, for the same reason as the capabilities above.
        d = 0;
        row("figure", (c.*get)(&d), d);
    }

    // Sub-frame: each value distinct, each read back.
    row("put_BinX", c.put_BinX(2));
    // Each sub-frame value is distinct (bin 2 and 1, start 3 and 4, size 20 and 10), so a getter
    // that answered for another field would show the wrong number.
    row("put_BinY", c.put_BinY(1));
    row("put_StartX", c.put_StartX(3));
    row("put_StartY", c.put_StartY(4));
    row("put_NumX", c.put_NumX(20));
    row("put_NumY", c.put_NumY(10));
    for (auto get : {&Cam::get_BinX, &Cam::get_BinY}) row("bin", (c.*get)(&n16), n16);
    for (auto get : {&Cam::get_StartX, &Cam::get_StartY, &Cam::get_NumX, &Cam::get_NumY}) row("frame", (c.*get)(&n64), n64);

    // Exposure, state and download.
    State state{};
    // A 0.02 s exposure with the second argument true; state and readiness are read before any
    // simulated time passes.
    row("StartExposure", c.StartExposure(0.02, true));
    row("get_CameraState", c.get_CameraState(&state), state);
    row("get_ImageReady", c.get_ImageReady(&b), b);
    // Moves the simulated clock forward so the second readiness read can differ from the first.
    home.clock.advance(400000);
    row("get_ImageReady", c.get_ImageReady(&b), b);
    int x = 0, y = 0, size = 0;
    row("get_ImageArraySize", c.get_ImageArraySize(x, y, size), x, y, size);
    // 200 elements: NumX 20 by NumY 10 from the sub-frame above, once as unsigned short and once
    // as double.
    std::vector<unsigned short> image(200);
    std::vector<double> real(200);
    row("get_ImageArray", c.get_ImageArray(image.data()), image);
    row("get_ImageArray", c.get_ImageArray(real.data()), real);
    row("get_LastExposureDuration", c.get_LastExposureDuration(&d), d);
    row("get_LastExposureStartTime", c.get_LastExposureStartTime(s), s);
    unsigned short mean = 0;
    row("get_LastOverscanMean", c.get_LastOverscanMean(&mean), mean);
    // One exposure with the second argument false is aborted and one with it true is stopped;
    // StopExposure is among the expected failures.
    row("StartExposure", c.StartExposure(0.5, false));
    row("AbortExposure", c.AbortExposure());
    row("StartExposure", c.StartExposure(0.5, true));
    row("StopExposure", c.StopExposure());
    home.clock.advance(1000000);
    row("put_HostTimedExposure", c.put_HostTimedExposure(true));
    row("Flush", c.Flush());
    // HSRImage writes into the same 200-element buffer as the downloads above.
    row("put_HSRMode", c.put_HSRMode(true));
    row("HSRImage", c.HSRImage(0.01, image.data()), image);
    row("StartExposure", c.StartExposure(-1, true));  // refused

    // Cooling and guiding.
    row("put_SetCCDTemperature", c.put_SetCCDTemperature(-12.5));
    row("get_SetCCDTemperature", c.get_SetCCDTemperature(&d), d);
    row("put_CoolerOn", c.put_CoolerOn(true));
    row("get_CoolerOn", c.get_CoolerOn(&b), b);
    for (auto get : {&Cam::get_CCDTemperature, &Cam::get_CoolerPower, &Cam::get_HeatSinkTemperature,
                     &Cam::get_PCBTemperature}) {
        d = 0;
        row("temperature", (c.*get)(&d), d);
    }
    // Guides east for 120 and reads the guiding flag straight afterwards.
    row("PulseGuide", c.PulseGuide(Cam::GuideEast, 120));
    row("get_IsPulseGuiding", c.get_IsPulseGuiding(&b), b);

    // Advanced settings.
    row("put_SoundEnabled", c.put_SoundEnabled(false));
    row("get_SoundEnabled", c.get_SoundEnabled(b), b);
    row("put_LEDEnabled", c.put_LEDEnabled(false));
    row("get_LEDEnabled", c.get_LEDEnabled(b), b);
    typename Cam::FanMode fan{};
    // Enum settings are written with non-zero values while their variables start at zero, so a
    // read that changes nothing shows a different number.
    row("put_FanMode", c.put_FanMode(static_cast<typename Cam::FanMode>(2)));
    row("get_FanMode", c.get_FanMode(fan), fan);
    typename Cam::ReadoutSpeed speed{};
    row("put_ReadoutSpeed", c.put_ReadoutSpeed(Cam::ReadoutOptimized));
    row("get_ReadoutSpeed", c.get_ReadoutSpeed(speed), speed);
    typename Cam::FlushCycles cycles{};
    // FlushCycles and ShutterMode are written with their zero-initialized values; these four calls
    // are among the expected failures.
    row("put_FlushCycles", c.put_FlushCycles(cycles));
    row("get_FlushCycles", c.get_FlushCycles(cycles), cycles);
    typename Cam::ShutterMode shutterMode{};
    row("put_ShutterMode", c.put_ShutterMode(shutterMode));
    row("get_ShutterMode", c.get_ShutterMode(shutterMode), shutterMode);
    typename Cam::CameraGain gain{};
    row("put_CameraGain", c.put_CameraGain(Cam::CameraGainLow));
    // out() lets one argument fit whether the getter takes a pointer or a reference.
    row("get_CameraGain", c.get_CameraGain(out(gain)), gain);
    typename Cam::AntiBloom bloom{};
    row("put_AntiBlooming", c.put_AntiBlooming(static_cast<typename Cam::AntiBloom>(1)));
    row("get_AntiBlooming", c.get_AntiBlooming(out(bloom)), bloom);
    typename Cam::ShutterPriority priority{};
    row("put_ShutterPriority", c.put_ShutterPriority(static_cast<typename Cam::ShutterPriority>(1)));
    row("get_ShutterPriority", c.get_ShutterPriority(out(priority)), priority);
    typename Cam::PreExposureFlush flush{};
    row("put_PreExposureFlush", c.put_PreExposureFlush(static_cast<typename Cam::PreExposureFlush>(3)));
    row("get_PreExposureFlush", c.get_PreExposureFlush(out(flush)), flush);

    // Shutter and triggers.
    row("put_ManualShutterMode", c.put_ManualShutterMode(true));
    row("get_ManualShutterMode", c.get_ManualShutterMode(&b), b);
    row("put_ManualShutterOpen", c.put_ManualShutterOpen(true));
    row("put_EnableShutterStatusOutput", c.put_EnableShutterStatusOutput(true));
    row("get_EnableShutterStatusOutput", c.get_EnableShutterStatusOutput(&b), b);
    typename Cam::ShutterStateEnum shutter{};
    row("get_ShutterState", c.get_ShutterState(&shutter), shutter);
    row("EnableTriggerMode", c.EnableTriggerMode(Cam::TriggerMode6, Cam::TriggerPolarity1));
    row("TerminatePendingTrigger", c.TerminatePendingTrigger());
    row("CancelTriggerMode", c.CancelTriggerMode());

    // Hot pixels.
    std::vector<Pixel> pixels;
    row("put_PixelMask", c.put_PixelMask({{1, 2}, {3, 4}}));
    row("get_PixelMask", c.get_PixelMask(&pixels), pixels);
    row("put_MaskPixels", c.put_MaskPixels(true));
    row("get_MaskPixels", c.get_MaskPixels(&b), b);

    // Filter wheel.
    std::vector<std::string> names{"L", "R", "G", "B", "Ha"};
    // (1L << 32) + 3 is 4294967299, which needs more than 32 bits, so the value shown on read-back
    // would show whether all of it survived.
    std::vector<long> offsets{1, -2, (1L << 32) + 3, 4, 5};
    std::vector<short> trims;
    row("get_FilterCount", c.get_FilterCount(n), n);
    row("put_Names", c.put_Names(names.data()));
    // Names and offsets are blanked before each read so only what the getter writes shows.
    names.assign(5, "");
    row("get_Names", c.get_Names(names.data()), names);
    row("put_FocusOffset", c.put_FocusOffset(offsets.data()));
    offsets.assign(5, 0);
    row("get_FocusOffset", c.get_FocusOffset(offsets.data()), offsets);
    row("put_FilterPositionTrim", c.put_FilterPositionTrim({7, -8}));
    row("get_FilterPositionTrim", c.get_FilterPositionTrim(&trims), trims);
    // Moves to position 3 and reads the position once while moving and once after the clock
    // advances by the simulation's wheel move time.
    row("put_Position", c.put_Position(3));
    row("get_Position", c.get_Position(&n16), n16);
    home.clock.advance(sim.wheelMoveMicros);
    row("get_Position", c.get_Position(&n16), n16);
    // Out of range, the same failure as in the test above.
    row("put_Position", c.put_Position(200));
    row("get_FilterWheelConnected", c.get_FilterWheelConnected(&b), b);
    row("get_HasFilterWheelTrim", c.get_HasFilterWheelTrim(&b), b);
    // Creates, lists, selects and deletes a wheel named LRGB, reading the selection before and
    // after each step.
    row("NewFilterWheel", c.NewFilterWheel("LRGB"));
    std::vector<std::string> wheels;
    row("get_FilterWheelNames", c.get_FilterWheelNames(&wheels), wheels);
    row("get_SelectedFilterWheel", c.get_SelectedFilterWheel(&s), s);
    row("put_SelectedFilterWheel", c.put_SelectedFilterWheel("LRGB"));
    row("get_SelectedFilterWheel", c.get_SelectedFilterWheel(&s), s);
    row("DeleteFilterWheel", c.DeleteFilterWheel("LRGB"));
    row("get_SelectedFilterWheel", c.get_SelectedFilterWheel(&s), s);
    // Disconnects only the wheel, then reads both the camera and the wheel connection states.
    row("put_FilterWheelConnected", c.put_FilterWheelConnected(false));
    row("get_Connected", c.get_Connected(&b), b);
    row("get_FilterWheelConnected", c.get_FilterWheelConnected(&b), b);
    // The settings file is a row with result 0, so what each camera saved must also match line for
    // line.
    row("settings file", 0, tyxtest::readFile(home.path() + "/.TYXConfig"));
}

// Each run gets a fresh temporary home and a fresh simulated camera, so both classes start from
// the same state. Failures come back as codes rather than exceptions, so the sequence runs to the
// end.
template <class Cam>
Calls<Cam> onItsOwnCamera() {
    tyxtest::TyxHome home;
    auto sim = plug("5555");
    Cam cam;
    cam.put_UseStructuredExceptions(false);
    Calls<Cam> calls(cam, *sim);
    everyOperation(cam, *sim, home, calls);
    return calls;
}

// Runs one sequence on CCCDCamera and on TYXCamera and compares the lines one by one; the index
// printed on a mismatch names the row.
TEST(TYXCameraClass, EveryOperationForwardsUnchanged) {
    const auto object = onItsOwnCamera<CCCDCamera>();
    const auto exported = onItsOwnCamera<TYXCamera>();
    // The sizes are checked first so the loop cannot index past the end of the exported lines.
    ASSERT_EQ(exported.lines.size(), object.lines.size());
    for (std::size_t i = 0; i < object.lines.size(); ++i) EXPECT_EQ(exported.lines[i], object.lines[i]) << i;
    // The calls meant to fail, and no others: the rest compared working operations.
    EXPECT_EQ(object.failed, (std::vector<std::string>{"get_ImageArraySize", "StopExposure", "StartExposure",
                                                        "put_FlushCycles", "get_FlushCycles", "put_ShutterMode",
                                                        "get_ShutterMode", "put_Position"}));
}

// --- Two cameras, two threads -------------------------------------------------------------------

TEST(TYXCameraRoad, AMainCameraAndAGuiderOnTwoThreads) {
    // Two simulated cameras with different serials and products; the guider gets a 32 by 24 sensor
    // and its own overscan level.
    tyxtest::TyxHome home;
    auto mainSim = plug("1111", 0xEB48);
    auto guiderSim = plug("2222", 0xEB49);
    guiderSim->details.columns = 32;
    guiderSim->details.rows = 24;
    guiderSim->overscanLevel = 900;
    // The count is taken before the threads run; afterwards it must be unchanged.
    const int tripsBefore = TyxCamera::monitorTrips();

    // Each thread makes its own TYXCamera. The simulation comes in by const reference, and an
    // ASSERT failure returns from the lambda only, so that thread's work ends while the test is
    // marked failed.
    auto drive = [&home](const std::string& serial, bool main, const TyxCamera& sim, int pulses) {
        TYXCamera camera;
        camera.put_UseStructuredExceptions(false);
        std::vector<std::string> serials(128), descriptions(128);
        int count = 0;
        // Each thread must see both plugged cameras.
        ASSERT_EQ(camera.get_AvailableCameras(serials.data(), descriptions.data(), count), 0u);
        ASSERT_EQ(count, 2);
        // The role is set before selecting and connecting.
        ASSERT_EQ(camera.put_IsMainCamera(main), 0u);
        ASSERT_EQ(camera.put_SelectCamera(serial), 0u);
        ASSERT_EQ(camera.put_Connected(true), 0u);
        ASSERT_EQ(camera.put_SetCCDTemperature(-10), 0u);
        ASSERT_EQ(camera.put_CoolerOn(true), 0u);
        long width = 0, height = 0;
        camera.get_CameraXSize(&width);
        camera.get_CameraYSize(&height);
        // Expected pixels are the simulation's pattern shifted by its zero level minus its
        // overscan level, computed per camera because the guider's overscan is 900.
        const int adjust = sim.zeroLevel - sim.overscanLevel;
        // Sized from the camera's reported width and height, so the whole frame is downloaded.
        std::vector<unsigned short> image(static_cast<std::size_t>(width * height));
        for (int round = 0; round < 4; ++round) {
            ASSERT_EQ(camera.StartExposure(0.01, true), 0u);
            // The main camera sends no pulses. The guider sends 3 per round, alternating west (k =
            // 0, 2) and north (k = 1), so 4 rounds give 12.
            for (int k = 0; k < pulses; ++k) {
                ASSERT_EQ(camera.PulseGuide(k % 2 ? TYXCamera::GuideNorth : TYXCamera::GuideWest, 20), 0u);
                bool guiding = true;
                ASSERT_EQ(camera.get_IsPulseGuiding(&guiding), 0u);
            }
            bool ready = false;
            // At most 1000 polls, moving the clock 10000 between them, so an image that never gets
            // ready fails ASSERT_TRUE instead of looping forever.
            for (int poll = 0; poll < 1000 && !ready; ++poll) {
                ASSERT_EQ(camera.get_ImageReady(&ready), 0u);
                if (!ready) home.clock.advance(10000);
            }
            ASSERT_TRUE(ready);
            ASSERT_EQ(camera.get_ImageArray(image.data()), 0u);
            for (long j = 0; j < height; ++j) {
                for (long i = 0; i < width; ++i) {
                    // Every pixel is checked; the message names the camera serial and the
                    // coordinates.
                    ASSERT_EQ(image[static_cast<std::size_t>(j * width + i)],
                              TyxCamera::pixel(static_cast<int>(i), static_cast<int>(j)) + adjust)
                        << serial << " " << i << "," << j;
                }
            }
        }
    };
    // std::thread copies its arguments, so std::cref is needed to bind the lambda's const
    // reference to the shared simulation itself.
    std::thread mainThread(drive, "1111", true, std::cref(*mainSim), 0);
    std::thread guiderThread(drive, "2222", false, std::cref(*guiderSim), 3);
    // Both threads are joined before the simulations are inspected.
    mainThread.join();
    guiderThread.join();

    EXPECT_EQ(TyxCamera::monitorTrips(), tripsBefore);
    // Each camera's cooler was switched on by its own thread.
    EXPECT_TRUE(mainSim->coolerOn);
    EXPECT_TRUE(guiderSim->coolerOn);
    const auto codes = guiderSim->codes();
    EXPECT_GE(std::count(codes.begin(), codes.end(), 0x48), 12);  // the guider's relays
    const auto mainCodes = mainSim->codes();
    // None of the guider's 12 pulses reached the main camera.
    EXPECT_EQ(std::count(mainCodes.begin(), mainCodes.end(), 0x48), 0);
    // The saved settings record each thread's selection under its role.
    auto api = tyxtest::parseIni(home.path() + "/.TYXConfig")["SOFTWARE/TYX/API/"];
    EXPECT_EQ(api["SelectedMainCamera"], "1111");
    EXPECT_EQ(api["SelectedGuiderCamera"], "2222");
}

}  // namespace
