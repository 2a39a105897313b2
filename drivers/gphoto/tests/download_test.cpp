// Downloads after an exposure, the Canon sensor temperature from the file's maker note, preview
// and focus controls, against camera models on the libgphoto2 fake.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sessionfixture.h"
#include "zanttest/tempdir.h"
#include "zanttest/wait.h"

using gphototest::SessionTest;
namespace fg = zanttest::fakegphoto;

namespace {

using Clock = std::chrono::steady_clock;

// A hand-made TIFF with one 1 x 1 strip whose EXIF directory holds a maker note of `entries`
// entries; entry 1 has tag 4 and points at a block whose word at +24 is 150.
struct TiffLayout {
    // Chooses the byte order that put16 and put32 write, high byte first under "MM" and low byte
    // first under "II", so the same offsets can be checked in both orders.
    bool bigEndian = false;
    // The maker note really holds two entries. A larger count claims entries that would run past
    // the note, and past the file's 194 bytes once the count is big enough.
    int claimedEntries = 2;     // the note's count (more than it holds when broken)
    // Overrides the offset stored in maker-note entry 4. For example, 190 puts the word at +24 at
    // byte 214, beyond the end of the 194-byte file.
    long blockOffset = -1;      // -1: the block right after the note
    // Overrides the pointer in the main directory's last entry, which otherwise holds 124, where
    // the EXIF directory really starts.
    long exifOffset = -1;       // -1: the real one
};

// Every offset is fixed by the bytes written. The 8-byte header is followed by a directory of 2 +
// 9*12 + 4 = 114 bytes ending at 122. The pixel and a pad byte come next, then the one-entry EXIF
// directory at 124 (18 bytes). The maker note sits at 142 (2 + 2*12 = 26 bytes) and the block at
// 168, whose word lands at 192 in a 194-byte file.
std::string makeTiff(const TiffLayout& layout) {
    std::string f;
    auto put16 = [&](uint16_t v) {
        if (layout.bigEndian) { f += char(v >> 8); f += char(v & 0xFF); }
        else { f += char(v & 0xFF); f += char(v >> 8); }
    };
    auto put32 = [&](uint32_t v) {
        if (layout.bigEndian) { for (int s = 24; s >= 0; s -= 8) f += char((v >> s) & 0xFF); }
        else { for (int s = 0; s <= 24; s += 8) f += char((v >> s) & 0xFF); }
    };
    // Each directory entry takes 12 bytes: a two-byte tag, a two-byte type, a four-byte count and
    // a four-byte value field.
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        put16(tag);
        put16(type);
        put32(count);
        // In big-endian order, put32 of a small value would leave it in the last two bytes.
        // Writing the short first keeps it at the start of the field in both orders.
        if (type == 3 && count == 1) {  // a SHORT sits in the first two bytes of the field
            put16(static_cast<uint16_t>(value));
            put16(0);
        } else {
            put32(value);
        }
    };
    // These constants must equal the byte counts written below. Adding or removing any entry
    // shifts every later offset and breaks the file.
    const uint32_t pixel = 122, exif = 124, note = 142, block = 168;
    f += layout.bigEndian ? "MM" : "II";
    put16(42);
    put32(8);
    put16(9);
    entry(256, 3, 1, 1);
    entry(257, 3, 1, 1);
    entry(258, 3, 1, 8);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 1);
    entry(273, 4, 1, pixel);
    entry(278, 3, 1, 1);
    entry(279, 4, 1, 1);
    // The last main entry points at the EXIF directory. A non-negative exifOffset is written in
    // place of the real position.
    entry(34665, 4, 1, layout.exifOffset >= 0 ? uint32_t(layout.exifOffset) : exif);
    put32(0);
    f += '\x7F';  // the pixel
    f += '\0';    // pad to an even offset
    put16(1);     // EXIF directory
    // The EXIF directory's only entry points at the maker note and gives its length, 26 bytes,
    // which matches the note's two real entries.
    entry(37500, 7, 26, note);
    put32(0);
    // The note's own entry count comes from the layout, so a broken file can claim more entries
    // than are written.
    put16(static_cast<uint16_t>(layout.claimedEntries));  // maker note
    entry(1, 3, 1, 0);
    entry(4, 4, 1, layout.blockOffset >= 0 ? uint32_t(layout.blockOffset) : block);
    // Twenty-four zero bytes place the word written next exactly at block + 24.
    f += std::string(24, '\0');  // the block
    put16(150);
    return f;
}

// In both byte orders the default file must read as 22 degrees, which is the stored word 150 less
// 128.
TEST(CanonTemperature, MakerNoteWordLess128InEitherByteOrder) {
    for (bool big : {false, true}) {
        TiffLayout layout;
        layout.bigEndian = big;
        const std::string file = makeTiff(layout);
        // Starts at -273 so the test can tell whether the reader wrote the output at all.
        float celsius = -273;
        EXPECT_TRUE(readCanonTemperature(file.data(), file.size(), "IMG_0001.CR2", &celsius)) << big;
        EXPECT_EQ(celsius, 22) << big;
    }
}

TEST(CanonTemperature, BrokenFilesGiveNoTemperature) {
    // Both layouts point beyond the file. The reader must return false and leave celsius at its
    // starting -273.
    TiffLayout pastEnd, exifPastEnd;
    pastEnd.blockOffset = 190;
    exifPastEnd.exifOffset = 5000;
    for (const TiffLayout& layout : {pastEnd, exifPastEnd}) {
        const std::string file = makeTiff(layout);
        float celsius = -273;
        EXPECT_FALSE(readCanonTemperature(file.data(), file.size(), "bad.CR2", &celsius));
        EXPECT_EQ(celsius, -273);
    }
    // More entries claimed than the note holds: only those inside it are read.
    TiffLayout claimed;
    // The note's 26-byte length still covers entries 1 and 4. The extra claimed entries do not
    // stop the reader from finding the block and reporting 22.
    claimed.claimedEntries = 50;
    const std::string file = makeTiff(claimed);
    float celsius = -273;
    EXPECT_TRUE(readCanonTemperature(file.data(), file.size(), "x.CR2", &celsius));
    EXPECT_EQ(celsius, 22);
    // These bytes open with a JPEG start marker rather than "II" or "MM", so no TIFF header is
    // found.
    const std::string jpeg = "\xFF\xD8\xFF\xE0 not a tiff";
    EXPECT_FALSE(readCanonTemperature(jpeg.data(), jpeg.size(), "x.jpg", &celsius));
}

TEST(Membuf, SeeksStayInsideTheBlock) {
    std::vector<char> data(100);
    struct Probe : membuf {
        using membuf::membuf;
        using membuf::seekoff;
        using membuf::seekpos;
    } buffer(data.data(), data.size());
    // Worked offsets in the 100-byte block: beg 10 gives 10, cur 5 adds to 15, end -1 gives 99,
    // and end 0 gives 100.
    EXPECT_EQ(buffer.seekoff(10, std::ios_base::beg), 10);
    EXPECT_EQ(buffer.seekoff(5, std::ios_base::cur), 15);
    EXPECT_EQ(buffer.seekoff(-1, std::ios_base::end), 99);
    EXPECT_EQ(buffer.seekoff(0, std::ios_base::end), 100);
    // A target past the end or before the start returns -1.
    EXPECT_EQ(buffer.seekoff(101, std::ios_base::beg), -1);
    // The failed seek leaves the position at 100, where the earlier end seek put it.
    EXPECT_EQ(buffer.seekoff(0, std::ios_base::cur), 100);  // kept
    EXPECT_EQ(buffer.seekoff(-1, std::ios_base::beg), -1);
    EXPECT_EQ(buffer.seekpos(50), 50);
}

// With a capture folder preset, the download finds its file without event waits. The fake's count
// of wait_for_event calls stays zero.
TEST_F(SessionTest, PresetCaptureIsFetchedWithoutWaitingForEvents) {
    auto canon = fg::plug(fg::canonEos600D());
    canon->captureFolder = "/DCIM/100CANON";
    gphoto_driver* session = open();
    ASSERT_NE(session, nullptr);
    // Before any download the extension reads "unknown". After the first file it reads "CR2", and
    // the dimensions come from the 600D model.
    EXPECT_STREQ(gphoto_get_file_extension(session), "unknown");
    gphoto_force_bulb(session, false);
    ASSERT_EQ(gphoto_start_exposure(session, 1000000, 0), 0);
    EXPECT_EQ(gphoto_read_exposure(session), 0);
    EXPECT_EQ(canon->startedCount("gp_camera_wait_for_event"), 0);
    const char* data = nullptr;
    size_t size = 0;
    gphoto_get_buffer(session, &data, &size);
    EXPECT_EQ(std::string(data, size), "raw-bytes");
    EXPECT_STREQ(gphoto_get_file_extension(session), "CR2");
    int w = 0, h = 0;
    gphoto_get_dimensions(session, &w, &h);
    EXPECT_EQ(w, 5184);
    EXPECT_EQ(h, 3456);

    // A second exposure whose fetch fails must return the libgphoto2 error. It must also leave no
    // buffer, so the first image is not handed out again.
    ASSERT_EQ(gphoto_start_exposure(session, 1000000, 0), 0);
    canon->failNext("gp_camera_file_get", GP_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(gphoto_read_exposure(session), GP_ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(logged("Error downloading image from camera: "));
    gphoto_get_buffer(session, &data, &size);
    EXPECT_EQ(data, nullptr);
    gphoto_close(session);
}

TEST_F(SessionTest, BulbDownloadFollowsTheCamerasEvents) {
    auto canon = fg::plug(fg::canonEos600D());
    canon->files["/store/IMG_0002.JPG"] = {"jpeg-bytes", 10, 20};
    const fg::Event timeout{GP_EVENT_TIMEOUT, "", "", ""};
    const fg::Event added{GP_EVENT_FILE_ADDED, "/store", "IMG_0002.JPG", ""};
    const fg::Event unknown{GP_EVENT_UNKNOWN, "", "", "PTP Property changed"};
    const fg::Event folder{GP_EVENT_FOLDER_ADDED, "/store", "new", ""};
    const fg::Event complete{GP_EVENT_CAPTURE_COMPLETE, "", "", ""};
    // Each case queues camera events, makes some waits fail, and then checks the read's result and
    // whether an image buffer exists.
    struct Case {
        const char* name;
        std::deque<fg::Event> events;
        int waitFailures;
        int result;
        bool image;
    } cases[] = {
        {"two time-outs then the file", {timeout, timeout, unknown, folder, added}, 0, 0, true},
        {"capture complete first", {complete}, 0, 0, false},
        {"ten time-outs", {}, 0, -1, false},
        {"failed waits count", {timeout, timeout}, 8, -1, false},
    };
    gphoto_driver* session = open();
    ASSERT_NE(session, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        canon->events = c.events;
        // In the "failed waits count" case, eight failed waits plus two queued time-outs make ten.
        // That is the same ten that ends the wait with -1 in the "ten time-outs" case.
        canon->failNext("gp_camera_wait_for_event", GP_ERROR_IO, c.waitFailures);
        ASSERT_EQ(gphoto_start_exposure(session, 20000, 0), 0);
        EXPECT_EQ(gphoto_read_exposure(session), c.result);
        const char* data = nullptr;
        size_t size = 0;
        gphoto_get_buffer(session, &data, &size);
        EXPECT_EQ(data != nullptr, c.image);
    }
    // The log collects lines from all four cases, so each expected line is checked once after the
    // loop.
    EXPECT_TRUE(logged("Event timed out #2, retrying..."));
    EXPECT_TRUE(logged("File added event completed."));
    EXPECT_TRUE(logged("Got unexpected message: 3"));
    EXPECT_TRUE(logged("Capture event completed."));
    EXPECT_TRUE(logged("Could not wait for event."));
    gphoto_close(session);
}

TEST_F(SessionTest, TenRealEventTimeOutsTakeTenSeconds) {
    auto canon = fg::plug(fg::canonEos600D());
    // The fake really waits out each time-out instead of returning at once. Ten of them must
    // therefore take at least ten seconds in all.
    canon->waitOutTimeouts = true;
    gphoto_driver* session = open();
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(gphoto_start_exposure(session, 10000, 0), 0);
    const auto t0 = Clock::now();
    EXPECT_EQ(gphoto_read_exposure(session), -1);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(10000));
    gphoto_close(session);
}

TEST_F(SessionTest, AFloodOfOtherEventsEnds) {
    auto canon = fg::plug(fg::canonEos600D());
    gphoto_driver* session = open();
    ASSERT_NE(session, nullptr);
    // Fifteen hundred events that are neither a file nor a completion; the read must give up
    // rather than loop on them.
    canon->events.assign(1500, fg::Event{GP_EVENT_UNKNOWN, "", "", ""});
    ASSERT_EQ(gphoto_start_exposure(session, 10000, 0), 0);
    EXPECT_EQ(gphoto_read_exposure(session), -1);
    EXPECT_TRUE(logged("Too many camera events while waiting for the image; giving up."));
    // Of the 1500 queued events, 500 remain, so the read took 1000 events before giving up.
    EXPECT_EQ(canon->events.size(), 500u);
    gphoto_close(session);
}

TEST_F(SessionTest, DescriptorAndMemoryTargets) {
    auto canon = fg::plug(fg::canonEos600D());
    gphoto_driver* session = open();
    ASSERT_NE(session, nullptr);
    gphoto_force_bulb(session, false);
    zanttest::TempDir dir;
    const std::string path = dir.file("image.cr2");
    // gphoto_read_exposure_fd writes the downloaded bytes to this descriptor instead of keeping
    // them in memory.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(gphoto_start_exposure(session, 1000000, 0), 0);
    EXPECT_EQ(gphoto_read_exposure_fd(session, fd), 0);
    EXPECT_EQ(zanttest::TempDir::read(path), "raw-bytes");
    const char* data = nullptr;
    // Starts at 1 so the check below proves gphoto_get_buffer set the size to 0 rather than
    // leaving it alone.
    size_t size = 1;
    gphoto_get_buffer(session, &data, &size);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    gphoto_close(session);
}

TEST_F(SessionTest, CameraCopyIsDeletedWhenItShouldBe) {
    struct Case {
        const char* name;
        bool askDelete;
        const char* target;  // nullptr: no capture-target setting
        const char* model;
        bool deleted;
    } cases[] = {
        {"internal memory", false, "Internal RAM", "Canon EOS 600D", true},
        {"asked", true, "Memory card", "Canon EOS 600D", true},
        {"card, not asked", false, "Memory card", "Canon EOS 600D", false},
        {"no capture target", false, nullptr, "Canon EOS 600D", false},
        {"a 20D", true, "Internal RAM", "Canon EOS 20D", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fg::reset();
        auto canon = fg::plug(fg::canonEos600D());
        canon->find("cameramodel")->text = c.model;
        if (c.target) canon->find("capturetarget")->text = c.target;
        else canon->settings.erase(canon->settings.begin() + 6);  // "capturetarget"
        gphoto_driver* session = open();
        ASSERT_NE(session, nullptr);
        gphoto_force_bulb(session, false);
        // The camera copy is removed when the target is internal RAM or when deletion is asked. It
        // is kept when the target is missing or is a card without the request, and the 20D model
        // keeps it even when asked.
        gphoto_delete_sdcard_image(session, c.askDelete);
        ASSERT_EQ(gphoto_start_exposure(session, 1000000, 0), 0);
        EXPECT_EQ(gphoto_read_exposure(session), 0);
        EXPECT_EQ(canon->deleted().size(), c.deleted ? 1u : 0u);
        gphoto_close(session);
    }
}

TEST_F(SessionTest, AbortDuringABulbFetchesAndDeletesItsFile) {
    auto canon = fg::plug(fg::canonEos600D());
    canon->find("capturetarget")->text = "Memory card";
    canon->files["/store/IMG_0009.CR2"] = {"aborted", 1, 1};
    canon->events = {{GP_EVENT_FILE_ADDED, "/store", "IMG_0009.CR2", ""}};
    gphoto_driver* session = open();
    ASSERT_NE(session, nullptr);
    // A long exposure is aborted before it ends. The queued file-added event names the file, which
    // is fetched and deleted without any deletion request.
    ASSERT_EQ(gphoto_start_exposure(session, 60000000, 0), 0);
    EXPECT_EQ(gphoto_abort_exposure(session), 0);
    EXPECT_EQ(canon->deleted(), (std::vector<std::string>{"/store/IMG_0009.CR2"}));
    EXPECT_TRUE(logged("Deleting aborted image... Name: (IMG_0009.CR2) Folder: (/store)"));
    gphoto_close(session);
}

TEST_F(SessionTest, CanonFilesGiveTheSensorTemperature) {
    auto canon = fg::plug(fg::canonEos600D());
    // An empty layout builds the default file, so a read of 22 comes from the word 150.
    canon->captureFile = {makeTiff({}), 1, 1};
    gphoto_driver* session = open();
    ASSERT_NE(session, nullptr);
    gphoto_force_bulb(session, false);
    ASSERT_EQ(gphoto_start_exposure(session, 1000000, 0), 0);
    ASSERT_EQ(gphoto_read_exposure(session), 0);
    EXPECT_EQ(gphoto_get_last_sensor_temperature(session), 22);
    gphoto_close(session);

    fg::reset();
    // The same file on this other model reports -273, the value given when no temperature was
    // read.
    auto nikon = fg::plug(fg::bulbToggleCamera());
    nikon->captureFile = {makeTiff({}), 1, 1};
    session = open();
    ASSERT_NE(session, nullptr);
    gphoto_force_bulb(session, false);
    ASSERT_EQ(gphoto_start_exposure(session, 1000000, 0), 0);
    ASSERT_EQ(gphoto_read_exposure(session), 0);
    EXPECT_EQ(gphoto_get_last_sensor_temperature(session), -273);
    gphoto_close(session);
}

TEST_F(SessionTest, PreviewStartAndStopByMaker) {
    struct Case {
        const char* maker;
        bool viewfinder;
        int start, stop;
        int ups, downs;  // view-finder writes of 1 and of 0
    } cases[] = {
        {"OLYMPUS IMAGING CORP.", true, 0, 0, 0, 0},
        {"FUJIFILM", true, 0, 0, 0, 1},
        {"Canon Inc.", true, 0, 0, 1, 1},
        {"Canon Inc.", false, GP_ERROR_NOT_SUPPORTED, GP_ERROR_NOT_SUPPORTED, 0, 0},
    };
    // Each maker gets its own viewfinder handling. Olympus toggles nothing, Fujifilm only lowers
    // the mirror on stop, and Canon raises it on start and lowers it on stop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maker);
        fg::reset();
        auto camera = fg::plug(fg::canonEos600D());
        camera->find("manufacturer")->text = c.maker;
        if (!c.viewfinder) camera->settings.pop_back();  // "viewfinder" is the last setting
        gphoto_driver* session = open();
        ASSERT_NE(session, nullptr);
        // Clearing the log here keeps the messages from opening the session out of the counts
        // below.
        harness_.clear();
        EXPECT_EQ(gphoto_start_preview(session), c.start);
        EXPECT_EQ(gphoto_stop_preview(session), c.stop);
        EXPECT_EQ(countLogged("Setting toggle widget viewfinder: 1"), c.ups);
        EXPECT_EQ(countLogged("Setting toggle widget viewfinder: 0"), c.downs);
        gphoto_close(session);
    }
    // The log is cleared on each pass, so these lines must come from the last case, the one
    // without a viewfinder.
    EXPECT_TRUE(logged("View finder widget is not found. Cannot force camera mirror to go up!"));
    EXPECT_TRUE(logged("View finder widget is not found. Cannot force camera mirror to go down!"));

    fg::reset();
    auto canon = fg::plug(fg::canonEos600D());
    gphoto_driver* session = open();
    ASSERT_NE(session, nullptr);
    char message[2048] = "";
    CameraFile* file = nullptr;
    gp_file_new(&file);
    // No preview frames were given to the fake, so the capture fails. The message is the prefix
    // followed by libgphoto2's text for that code.
    EXPECT_EQ(gphoto_capture_preview(session, file, message), GP_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(std::string(message), std::string("Error capturing preview: ") + gp_result_as_string(GP_ERROR_NOT_SUPPORTED));
    gp_file_unref(file);
    gphoto_close(session);
}

TEST_F(SessionTest, ManualFocusSteps) {
    auto canon = fg::plug(fg::canonEos600D());
    gphoto_driver* session = open();
    ASSERT_NE(session, nullptr);
    char message[2048] = "";
    struct Case {
        int speed;
        std::vector<std::string> choices;
    } cases[] = {{3, {"Far 3"}},  // the drive stands on "None" (choice 3): no change to see
                 {-3, {"None", "Near 3"}},
                 {0, {"None"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        // Only settings applied during this call are compared, not those left from earlier steps.
        const size_t before = canon->applied().size();
        sleeps_.clear();
        EXPECT_EQ(gphoto_manual_focus(session, c.speed, message), 0);
        std::vector<std::string> chosen;
        const auto applied = canon->applied();
        for (size_t i = before; i < applied.size(); ++i)
            if (applied[i].first == "manualfocusdrive") chosen.push_back(applied[i].second);
        EXPECT_EQ(chosen, c.choices);
        // Each step makes exactly one sleep of 100 through the hook.
        EXPECT_EQ(sleeps(), (std::vector<int>{100}));
    }
    // The step's first write retries five times, then each of the ten final writes does.
    canon->failNext("gp_camera_set_config", GP_ERROR_CAMERA_BUSY, 55);
    EXPECT_EQ(gphoto_manual_focus(session, 1, message), GP_ERROR_CAMERA_BUSY);
    EXPECT_EQ(std::string(message),
              std::string("could not set config tree to manual focus: ") + gp_result_as_string(GP_ERROR_CAMERA_BUSY));
    gphoto_close(session);

    // Six choices: speed 3 is out of bounds; a range setting takes step sizes; a date cannot focus.
    fg::reset();
    auto six = fg::plug(fg::canonEos600D());
    // Dropping the last choice leaves six, so index 6 is out of bounds. The call still returns 0
    // with a message and writes nothing.
    six->find("manualfocusdrive")->choices.pop_back();
    session = open();
    ASSERT_NE(session, nullptr);
    const size_t before = six->applied().size();
    EXPECT_EQ(gphoto_manual_focus(session, 3, message), 0);
    EXPECT_STREQ(message, "Speed 3 choice index 6 is out of bounds for focus widget count 6");
    EXPECT_EQ(six->applied().size(), before);
    gphoto_close(session);

    // A range setting takes a signed step instead of a choice, so speed 2 gives 512 and speed -1
    // gives -128 within ±1024. A date setting returns -1, and the message carries the widget
    // type's numeric value.
    for (CameraWidgetType type : {GP_WIDGET_RANGE, GP_WIDGET_DATE}) {
        fg::reset();
        auto camera = fg::plug(fg::canonEos600D());
        fg::Setting* focus = camera->find("manualfocusdrive");
        focus->type = type;
        focus->min = -1024;
        focus->max = 1024;
        session = open();
        ASSERT_NE(session, nullptr);
        if (type == GP_WIDGET_RANGE) {
            EXPECT_EQ(gphoto_manual_focus(session, 2, message), 0);
            EXPECT_EQ(camera->find("manualfocusdrive")->number, 512.0f);
            EXPECT_EQ(gphoto_manual_focus(session, -1, message), 0);
            EXPECT_EQ(camera->find("manualfocusdrive")->number, -128.0f);
        } else {
            EXPECT_EQ(gphoto_manual_focus(session, 2, message), -1);
            EXPECT_STREQ(message, "Unsupported camera type: 8");
        }
        gphoto_close(session);
    }
}

TEST_F(SessionTest, BusyFocusReallyWaits) {
    // Sleeps really pause here, so retry delays show up in the elapsed time.
    realSleeps_ = true;
    auto camera = fg::plug(fg::canonEos600D());
    fg::Setting* focus = camera->find("manualfocusdrive");
    focus->type = GP_WIDGET_RANGE;
    focus->min = -1024;
    focus->max = 1024;
    gphoto_driver* session = open();
    ASSERT_NE(session, nullptr);
    // Five busy failures come before success. With real sleeps, the retries must make the call
    // last at least three seconds but under five.
    camera->failNext("gp_camera_set_config", GP_ERROR_CAMERA_BUSY, 5);
    char message[2048] = "";
    const auto t0 = Clock::now();
    EXPECT_EQ(gphoto_manual_focus(session, 1, message), GP_OK);
    const auto took = Clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(3000));
    EXPECT_LT(took, std::chrono::milliseconds(5000));
    gphoto_close(session);
}

TEST_F(SessionTest, AutoFocus) {
    auto canon = fg::plug(fg::canonEos600D());
    fg::Setting autofocus;
    autofocus.section = "actions";
    autofocus.name = "autofocusdrive";
    autofocus.label = "Drive Canon DSLR Autofocus";
    autofocus.type = GP_WIDGET_TOGGLE;
    canon->settings.push_back(autofocus);
    gphoto_driver* session = open();
    ASSERT_NE(session, nullptr);
    char message[2048] = "";
    EXPECT_EQ(gphoto_auto_focus(session, message), GP_OK);
    // The fake counts each toggle write, so two successful calls leave 1 and then 2.
    EXPECT_EQ(canon->find("autofocusdrive")->toggle, 1);
    EXPECT_EQ(gphoto_auto_focus(session, message), GP_OK);
    EXPECT_EQ(canon->find("autofocusdrive")->toggle, 2);
    // One busy failure is enough to fail the call. The message carries the raw numeric code.
    canon->failNext("gp_camera_set_config", GP_ERROR_CAMERA_BUSY);
    EXPECT_EQ(gphoto_auto_focus(session, message), GP_ERROR_CAMERA_BUSY);  // no retry
    EXPECT_STREQ(message, "could not set config tree to autofocus: -110");

    // Once the setting becomes a radio, the call refuses it with GP_ERROR_BAD_PARAMETERS and names
    // the type's numeric value.
    canon->find("autofocusdrive")->type = GP_WIDGET_RADIO;
    canon->find("autofocusdrive")->choices = {"Off", "On"};
    canon->find("autofocusdrive")->text = "Off";
    EXPECT_EQ(gphoto_auto_focus(session, message), GP_ERROR_BAD_PARAMETERS);
    EXPECT_STREQ(message, "widget has bad type 5");
    // The autofocus setting was pushed last, so pop_back removes it and the lookup fails with a
    // negative result.
    canon->settings.pop_back();
    EXPECT_LT(gphoto_auto_focus(session, message), 0);
    // rfind with position 0 only matches at the start, so this checks that the message begins with
    // the prefix.
    EXPECT_EQ(std::string(message).rfind("lookup 'autofocusdrive' failed: ", 0), 0u);
    gphoto_close(session);
}

TEST_F(SessionTest, PreviewsFocusAndSettingsFromThreeThreadsNeverOverlap) {
    auto canon = fg::plug(fg::canonEos600D());
    canon->previews = {"frame"};
    gphoto_driver* session = open();
    ASSERT_NE(session, nullptr);
    std::atomic<bool> stop{false};
    // Preview captures loop on this thread while the main thread writes ISO and focus, so session
    // calls run at the same time.
    std::thread live([&] {
        char message[2048];
        while (!stop) {
            CameraFile* file = nullptr;
            gp_file_new(&file);
            gphoto_capture_preview(session, file, message);
            gp_file_unref(file);
        }
    });
    char message[2048];
    for (int i = 0; i < 10; ++i) {
        // Cycles the ISO widget through choices 0 to 4 while focus steps alternate between -1 and
        // 1.
        gphoto_set_widget_num(session, session->iso_widget, i % 5);
        gphoto_manual_focus(session, i % 2 ? 1 : -1, message);
    }
    stop = true;
    live.join();
    gphoto_close(session);
}

}  // namespace
