// The function interface: the 32-slot table, the handle check, the command wrappers on a device
// whose module serves nothing yet, text getters and the internal list.
#include "dwl_test_support.h"

namespace dwltest {
namespace {

// Plugs `count` first-generation cameras, each named by a serial unique to this process.
std::vector<std::string> plugCameras(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back(uniqueName("CAM" + std::to_string(i) + "x"));
        fu::plug(firstGeneration(0x0150, 2, names.back(), {1, static_cast<uint8_t>(i + 1)}));
    }
    return names;
}

class DwlApi : public DwlTest {};

// Plugs 33 cameras so that the last one finds all 32 slots taken. Slots are handed out in order,
// so the i-th open gets slot i. After two closes, the next open must reuse the lower of the two
// freed slots.
TEST_F(DwlApi, ThirtyTwoSlotsThenNoDevice) {
    const auto names = plugCameras(33);
    for (int i = 0; i < 32; ++i) {
        dwldev_t dev = -1;
        ASSERT_EQ(DWLOpen(&dev, const_cast<char*>(names[static_cast<std::size_t>(i)].c_str()), 0x102), 0)
            << i;
        EXPECT_EQ(dev, i);
    }
    // Debug level 2 lets the devalloc() error reach stderr, where StderrCapture collects it for
    // the check below.
    setdebuglevel(nullptr, 2);
    StderrCapture err;
    dwldev_t dev = -1;
    EXPECT_EQ(DWLOpen(&dev, const_cast<char*>(names[32].c_str()), 0x102), -ENODEV);
    EXPECT_TRUE(contains(err.text(),
                         "error devalloc() " + std::to_string(-ENODEV) + " [" + std::strerror(ENODEV) + "]"));
    // Level 0 again, so the following calls write nothing to stderr.
    setdebuglevel(nullptr, 0);
    // A null handle pointer is refused with -EINVAL even while every slot is full, so the argument
    // is checked before any slot is searched.
    EXPECT_EQ(DWLOpen(nullptr, const_cast<char*>(names[32].c_str()), 0x102), -EINVAL);

    // A closed slot is the lowest free one and is used next.
    EXPECT_EQ(DWLClose(5), 0);
    EXPECT_EQ(DWLClose(9), 0);
    // devices is the slot table; a closed slot reads back as null.
    EXPECT_EQ(devices[5], nullptr);
    // Slots 5 and 9 are both free; the open takes 5, the lowest.
    ASSERT_EQ(DWLOpen(&dev, const_cast<char*>(names[32].c_str()), 0x102), 0);
    EXPECT_EQ(dev, 5);
}

// Slots 32 and -1 fall outside 0..31 and get the out-of-range message. Slot 3 is in range but
// empty, so it gets the NULL-device message. Each message carries the name of the public function
// that was called.
TEST_F(DwlApi, BadHandlesAreRefusedWithTheFunctionsName) {
    const struct {
        dwldev_t dev;
        const char* message;
    } cases[] = {
        {32, "[DWLSetExposureTime] Attempt to use a device out of range (32)"},
        {-1, "[DWLSetExposureTime] Attempt to use a device out of range (-1)"},
        {3, "[DWLSetExposureTime] Attempt to use a NULL device (3)"},
    };
    setdebuglevel(nullptr, 2);
    for (const auto& c : cases) {
        StderrCapture err;
        EXPECT_EQ(DWLSetExposureTime(c.dev, 100), -EINVAL);
        EXPECT_TRUE(contains(err.text(), c.message)) << c.message;
    }
    StderrCapture err;
    // Close, revision getter, lock and bulk I/O all refuse a bad handle with -EINVAL too.
    EXPECT_EQ(DWLClose(3), -EINVAL);
    long value = 0;
    EXPECT_EQ(DWLGetFWRevision(40, &value), -EINVAL);
    EXPECT_EQ(DWLLockDevice(3), -EINVAL);
    EXPECT_EQ(DWLUsbBulkIO(3, 0x82, &value, &value), -EINVAL);
    // DWLClose reports under the name dwl_close rather than its public name.
    EXPECT_TRUE(contains(err.text(), "[dwl_close] Attempt to use a NULL device (3)"));
    setdebuglevel(nullptr, 0);
}

// Under the plain DwlTest fixture the camera opens, yet each command wrapper returns -EINVAL. The
// status getter still writes 0xFFFFFFFF into its output.
TEST_F(DwlApi, CameraServesNoCommandYet) {
    const auto names = plugCameras(1);
    dwldev_t dev = -1;
    ASSERT_EQ(DWLOpen(&dev, const_cast<char*>(names[0].c_str()), 0x102), 0);
    long status = 0;
    EXPECT_EQ(DWLGetDeviceStatus(dev, &status), -EINVAL);
    EXPECT_EQ(status, 0xFFFFFFFF);
    EXPECT_EQ(DWLSetDAC(dev, 1), -EINVAL);
    double w = 0, h = 0;
    long a = 0;
    // The calls run while the array is built, in the order listed; their results are checked
    // afterwards.
    const std::pair<const char*, long> calls[] = {
        {"pixel size", DWLGetPixelSize(dev, &w, &h)},
        {"exposure time", DWLSetExposureTime(dev, 1000)},
        {"expose", DWLExposeFrame(dev)},
        {"filter position", DWLSetFilterPos(dev, 2)},
        {"focuser extent", DWLGetFocuserExtent(dev, &a)},
        {"read temperature", DWLReadTemperature(dev, 0, &w)},
    };
    for (const auto& [name, rc] : calls) EXPECT_EQ(rc, -EINVAL) << name;
    EXPECT_EQ(DWLGrabFrame(dev), -EINVAL);
}

// The version text is 45 characters, so 64 bytes hold it whole. Smaller buffers get a cut,
// terminated copy and -EOVERFLOW.
TEST_F(DwlApi, TextGettersNeverWritePastTheBuffer) {
    const std::string full = "Software Development Library for MacOSX 1.999";
    char text[64];
    EXPECT_EQ(DWLGetLibVersion(text, sizeof text), 0);
    EXPECT_EQ(full, text);
    char small[10];
    std::memset(small, 'Z', sizeof small);
    // Ten bytes take the first nine characters, "Software ", plus the terminator.
    EXPECT_EQ(DWLGetLibVersion(small, sizeof small), -EOVERFLOW);
    EXPECT_STREQ(small, "Software ");
    // With size 0 a null buffer yields -EOVERFLOW, while with size 5 it yields -EINVAL, so the
    // size is tested before the pointer.
    EXPECT_EQ(DWLGetLibVersion(nullptr, 0), -EOVERFLOW);
    EXPECT_EQ(DWLGetLibVersion(nullptr, 5), -EINVAL);

    const auto names = plugCameras(1);
    dwldev_t dev = -1;
    ASSERT_EQ(DWLOpen(&dev, const_cast<char*>(names[0].c_str()), 0x102), 0);
    EXPECT_EQ(DWLGetModel(dev, text, sizeof text), 0);
    EXPECT_STREQ(text, "KAF-0400 camera");
    // Four bytes hold "KAF" and the terminator; the call reports -EOVERFLOW.
    char four[4] = {'Z', 'Z', 'Z', 'Z'};
    EXPECT_EQ(DWLGetModel(dev, four, sizeof four), -EOVERFLOW);
    EXPECT_STREQ(four, "KAF");
    EXPECT_EQ(DWLGetSerialString(dev, text, sizeof text), 0);
    // The serial string is the one the camera was plugged under.
    EXPECT_EQ(names[0], text);
    EXPECT_EQ(DWLGetModel(dev, nullptr, 8), -EINVAL);
    long fw = 0;
    EXPECT_EQ(DWLGetFWRevision(dev, &fw), 0);
    // The firmware revision is the model's release, 0x0150. The hardware revision 0x0011 comes
    // from the first-generation model.
    EXPECT_EQ(fw, 0x0150);
    EXPECT_EQ(DWLGetHWRevision(dev, &fw), 0);
    EXPECT_EQ(fw, 0x0011);
}

// With no list built, DWLDeleteList still returns 0. DWLListFirst returns -EBADF and clears
// domain, name and model to 0 and empty.
TEST_F(DwlApi, InternalListWalksAndEnds) {
    const auto names = plugCameras(2);
    dwldomain_t domain = -1;
    char name[64];
    char model[64];
    EXPECT_EQ(DWLDeleteList(), 0);
    EXPECT_EQ(DWLListFirst(&domain, name, sizeof name, model, sizeof model), -EBADF);
    EXPECT_EQ(domain, 0);
    EXPECT_STREQ(name, "");
    EXPECT_STREQ(model, "");

    setdebuglevel(nullptr, 1);
    StderrCapture err;
    // The debug log at level 1 proves the three domains are searched in the order 0x0101, 0x0102,
    // 0x0103.
    ASSERT_EQ(DWLCreateList(0x100), 0);  // interface 0: parallel, USB, serial in turn
    const std::string log = err.text();
    setdebuglevel(nullptr, 0);
    const auto p1 = log.find("Searching for domain 0x0101.");
    const auto p2 = log.find("Searching for domain 0x0102.");
    const auto p3 = log.find("Searching for domain 0x0103.");
    ASSERT_NE(p1, std::string::npos);
    ASSERT_NE(p2, std::string::npos);
    ASSERT_NE(p3, std::string::npos);
    EXPECT_LT(p1, p2);
    EXPECT_LT(p2, p3);

    // The entry's name is DWL-0101, not the serial; it matches the first camera's port {1, 1} from
    // plugCameras.
    ASSERT_EQ(DWLListFirst(&domain, name, sizeof name, model, sizeof model), 0);
    EXPECT_EQ(domain, 0x102);
    EXPECT_STREQ(name, "DWL-0101");
    EXPECT_STREQ(model, "KAF-0400 camera");
    char cut[5];
    // A 5-byte name buffer takes "DWL-" and a terminator. Unlike the text getters, the list still
    // returns 0 on a cut.
    ASSERT_EQ(DWLListNext(&domain, cut, sizeof cut, model, sizeof model), 0);
    EXPECT_STREQ(cut, "DWL-");  // cut and terminated
    // Past the last of the two cameras, -EBADF comes back with domain and name cleared.
    EXPECT_EQ(DWLListNext(&domain, name, sizeof name, model, sizeof model), -EBADF);
    EXPECT_EQ(domain, 0);
    EXPECT_STREQ(name, "");
    // DWLListFirst rewinds to the start of the same list.
    EXPECT_EQ(DWLListFirst(&domain, name, sizeof name, model, sizeof model), 0);  // starts again
    EXPECT_EQ(DWLDeleteList(), 0);
    // After deletion the list reads as absent again.
    EXPECT_EQ(DWLListFirst(&domain, name, sizeof name, model, sizeof model), -EBADF);
}

}  // namespace
}  // namespace dwltest
