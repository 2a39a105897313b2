// The camera module: at open it tells the camera generation, reads the sensor geometry, pixel
// size, temperature calibration, capabilities, name and model, and sets the camera defaults.
#include "dwlcamera.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dwlalloc.h"
#include "dwlbytes.h"
#include "dwlconst.h"
#include "dwldebug.h"
#include "dwldevice.h"
#include "dwlexchange.h"

// Rows of first-generation sensors that knownSensor searches by the id the camera reports,
// stopping at the id-0 row, which is never returned.
const dwl_knowndev_t knowndev[] = {
    {1, "KAF-0260C0-2", {0, 0, 534, 520}, {12, 4, 524, 516}, 1.0, 20.0, 20.0},
    {2, "KAF-0400C0-2", {0, 0, 796, 520}, {14, 4, 782, 516}, 1.0, 20.0, 20.0},
    {3, "KAF-1000C0-2", {0, 0, 1042, 1032}, {8, 4, 1032, 1028}, 1.0, 24.0, 24.0},
    {4, "KAF-1300C0-2", {0, 0, 1304, 1028}, {4, 2, 1284, 1026}, 1.0, 20.0, 20.0},
    {5, "KAF-1400C0-2", {0, 0, 1348, 1037}, {14, 14, 782, 526}, 1.0, 20.0, 20.0},
    {6, "KAF-1600C0-2", {0, 0, 1564, 1032}, {14, 4, 1550, 1028}, 1.0, 20.0, 20.0},
    {7, "KAF-4200C0-2", {0, 0, 2060, 2048}, {25, 2, 2057, 2046}, 1.0, 20.0, 20.0},
    {8, "SITe-502S", {0, 0, 527, 512}, {15, 0, 527, 512}, 1.0, 20.0, 20.0},
    {9, "TK-1024", {0, 0, 1124, 1024}, {50, 0, 1074, 1024}, 1.0, 24.0, 24.0},
    {10, "TK-512", {0, 0, 563, 512}, {51, 0, 563, 512}, 1.0, 24.0, 24.0},
    {11, "SI-003A", {0, 0, 1056, 1024}, {16, 0, 1040, 1024}, 1.0, 24.0, 24.0},
    {12, "KAF-6300", {0, 0, 3100, 2056}, {16, 4, 3088, 2052}, 1.0, 9.0, 9.0},
    {13, "KAF-3200", {0, 0, 2267, 1510}, {46, 34, 2230, 1506}, 1.0, 6.8, 6.8},
    {14, "SI424A", {0, 0, 2088, 2049}, {20, 0, 2068, 2049}, 1.0, 6.8, 6.8},
    {15, "CCD47-10", {0, 0, 1072, 1027}, {8, 0, 1064, 1027}, 0.0, 0.0, 0.0},
    {16, "CCD77", {0, 0, 527, 512}, {15, 0, 527, 512}, 0.0, 0.0, 0.0},
    {17, "CCD42-40", {0, 0, 2148, 2048}, {50, 0, 2098, 2048}, 1.0, 13.5, 13.5},
    {18, "KAF-4300", {0, 0, 2102, 2092}, {8, 4, 2092, 2088}, 1.0, 24.0, 24.0},
    {19, "KAF-16801", {0, 0, 4145, 4128}, {44, 29, 4124, 4109}, 1.0, 9.0, 9.0},
    {0, "Unknown Model", {0, 0, 0, 0}, {0, 0, 0, 0}, 0.0, 0.0, 0.0},
};

namespace {

// Temperature calibration of first-generation cameras by the high byte of the release number.
constexpr double kSlopeRev2 = 0.4972650422675286;
constexpr double kInterceptRev2 = -61.613;
constexpr double kSlopeRev1 = 0.32444959443800697;
constexpr double kInterceptRev1 = -52.5681;
// It is not zero, so dwl_camera_usb_set_temperature divides by it instead of taking its zero-slope
// path that sends 255.
constexpr double kSlopeOther = 1e-12;
// This is the size of each name field in the second generation's names reply and the largest
// `chars` any caller passes; nameText allocates one byte more so the text always keeps a
// terminator.
constexpr std::size_t kNameText = 32;
// First-generation names keep at most 30 bytes of their 32-byte reply.
constexpr std::size_t kGen1NameChars = 30;

// A tracked, zero-filled 33-byte text holding at most `chars` characters of `from`.
char* nameText(const unsigned char* from, std::size_t chars) {
    // calloc zero-fills all 33 bytes, so the copied prefix is always followed by a terminator; a
    // failed allocation gives null, which the callers turn into -ENOMEM.
    auto* text = static_cast<char*>(xcalloc(1, kNameText + 1));
    // strnlen stops at the first zero byte or at `chars`, so a reply with no terminator still
    // copies no more than `chars` bytes.
    if (text != nullptr) std::memcpy(text, from, strnlen(reinterpret_cast<const char*>(from), chars));
    return text;
}

// A linear search that ends at the id-0 row; an id missing from the table, and id 0 itself, give
// null.
const dwl_knowndev_t* knownSensor(long id) {
    for (const dwl_knowndev_t* k = knowndev; k->id != 0; ++k) {
        if (k->id == id) return k;
    }
    return nullptr;  // the closing "Unknown Model" row is no sensor
}

void setArea(int32_t* area, long a, long b, long c, long d) {
    area[0] = static_cast<int32_t>(a);
    area[1] = static_cast<int32_t>(b);
    area[2] = static_cast<int32_t>(c);
    area[3] = static_cast<int32_t>(d);
}

// Every ask sends a 2-byte command; any nonzero result stops identification at once and is passed
// up unchanged, leaving whatever texts were made for dwl_camera_open to free.
long identifyFirstGeneration(dwldev_t dev, dwl_device_record& r, dwl_camera_data_t& cam) {
    unsigned char buf[dwl::COMMAND_BUFFER] = {};
    long rc = dwl::ask(dev, r, buf, dwl::CMD_GEN1_GET_HWREV, 2, 2);
    if (rc != 0) return rc;
    r.devinfo.hwrev = dwl::getBe16(buf);
    if ((rc = dwl::ask(dev, r, buf, dwl::CMD_GEN1_GET_SENSOR, 2, 2)) != 0) return rc;
    const long sensor = dwl::getBe16(buf);
    if ((rc = dwl::ask(dev, r, buf, dwl::CMD_GEN1_GET_SERIAL, 2, 2)) != 0) return rc;
    r.devinfo.serno = dwl::getBe16(buf);

    // Up to release GEN1_KNOWNDEV_LAST, geometry and pixel size come from the sensor table and the
    // geometry is written to the camera; later releases are asked for their own calibration.
    if (r.devinfo.fwrev <= dwl::GEN1_KNOWNDEV_LAST) {
        const dwl_knowndev_t* k = knownSensor(sensor);
        // An unknown sensor id fails the open with -ENODEV.
        if (k == nullptr) return -ENODEV;
        cam.pixel_size_x = k->pixel_width;
        cam.pixel_size_y = k->pixel_height;
        // There are six words: array width and height, visible width and height, then the visible
        // origin. For sensor 4 they are 1304, 1028, 1280 (1284 - 4), 1024 (1026 - 2), 4 and 2.
        const long words[6] = {k->array_area[2],
                               k->array_area[3],
                               k->visible_area[2] - k->visible_area[0],
                               k->visible_area[3] - k->visible_area[1],
                               k->visible_area[0],
                               k->visible_area[1]};
        // The words go big-endian at bytes 2-13, which makes the 14-byte command sent next.
        for (int i = 0; i < 6; ++i) dwl::putBe16(buf + 2 + 2 * i, static_cast<uint16_t>(words[i]));
        if ((rc = dwl::ask(dev, r, buf, dwl::CMD_GEN1_SET_GEOMETRY, 14, 0)) != 0) return rc;
        // For example, release 0x0105 has high byte 1 and takes the Rev1 constants; a high byte
        // other than 1 or 2 gets a near-zero slope and intercept 0.
        switch ((r.devinfo.fwrev >> 8) & 0xFF) {
            case 2:
                cam.tempslope = kSlopeRev2;
                cam.tempintercept = kInterceptRev2;
                break;
            case 1:
                cam.tempslope = kSlopeRev1;
                cam.tempintercept = kInterceptRev1;
                break;
            default:
                cam.tempslope = kSlopeOther;
                cam.tempintercept = 0.0;
                break;
        }
    } else {
        // The reply is read into 64 bytes with 39 as the last argument; the last float read below
        // ends at byte 35 + 4 = 39.
        if ((rc = dwl::ask(dev, r, buf, dwl::CMD_GEN1_GET_CALIBRATION, 2, 64, 39)) != 0) return rc;
        cam.tempslope = dconvert(buf + 23);
        cam.tempintercept = dconvert(buf + 27);
        cam.pixel_size_x = dconvert(buf + 31);
        cam.pixel_size_y = dconvert(buf + 35);
    }

    // Clearing the calibration reply makes any name bytes the camera leaves unsent read as zero,
    // so they end the text.
    std::memset(buf, 0, sizeof buf);
    if ((rc = dwl::ask(dev, r, buf, dwl::CMD_GET_NAME, 2, 32, 0)) != 0) return rc;
    // Both texts come from the same name reply; each is allocated on its own and later released by
    // freeTexts.
    r.devinfo.devnam = nameText(buf, kGen1NameChars);
    r.devinfo.model = nameText(buf, kGen1NameChars);
    if (r.devinfo.devnam == nullptr || r.devinfo.model == nullptr) return -ENOMEM;

    // The areas are read back after any geometry write above, so the stored areas are the ones the
    // camera reports.
    if ((rc = dwl::ask(dev, r, buf, dwl::CMD_GEN1_GET_ARRAY, 2, 4)) != 0) return rc;
    setArea(cam.array_area, 0, 0, dwl::getBe16(buf), dwl::getBe16(buf + 2));
    if ((rc = dwl::ask(dev, r, buf, dwl::CMD_GEN1_GET_VISIBLE_ORIGIN, 2, 4)) != 0) return rc;
    const long x = dwl::getBe16(buf);
    const long y = dwl::getBe16(buf + 2);
    if ((rc = dwl::ask(dev, r, buf, dwl::CMD_GEN1_GET_VISIBLE_SIZE, 2, 4)) != 0) return rc;
    // The lower-right corner is the origin plus the size: origin (4,2) with size 1280x1024 gives
    // (4,2),(1284,1026).
    setArea(cam.visible_area, x, y, x + dwl::getBe16(buf), y + dwl::getBe16(buf + 2));

    // First-generation flush binning is 4 in both directions; the second generation sets 0.
    cam.vflushbin = cam.hflushbin = 4;
    return 0;
}

long identifySecondGeneration(dwldev_t dev, dwl_device_record& r, dwl_camera_data_t& cam) {
    // Ids 0x100-0x10F are rewritten here, so from now on cameraOf in dwlcamops.cpp treats them as
    // Second generation.
    r.devinfo.devid = dwl::PID_CAMERA_GEN2;
    unsigned char buf[dwl::COMMAND_BUFFER] = {};
    // The 6-byte reply holds the hardware revision, the serial number and the length of the
    // geometry reply, all big-endian.
    long rc = dwl::ask(dev, r, buf, dwl::CMD_GET_NAME, 2, 6);
    if (rc != 0) return rc;
    r.devinfo.hwrev = dwl::getBe16(buf);
    r.devinfo.serno = dwl::getBe16(buf + 2);
    const long geometryLength = dwl::getBe16(buf + 4);

    // Below GEN2_GEOMETRY_HWREV_FROM, no geometry, pixel size, capabilities or names are asked
    // for; areas and sizes keep the zeros from dwl_camera_open's calloc, and both texts stay null.
    if (r.devinfo.hwrev >= dwl::GEN2_GEOMETRY_HWREV_FROM) {
        // The camera says how long its answer is; read no more than the buffer holds.
        const long length = std::min<long>(geometryLength, static_cast<long>(sizeof buf));
        if ((rc = dwl::ask(dev, r, buf, dwl::CMD_GEN2_GET_GEOMETRY, 2, length,
                           static_cast<long>(dwl::GEOMETRY_MIN_REPLY))) != 0)
            return rc;
        // Geometry words are little-endian: array width and height at 0 and 2, visible width and
        // height at 4 and 6, and the visible origin at 8 and 10. The pixel floats sit at 12 and
        // 16, and a 32-bit capability word at 21.
        const long x = dwl::getLe16(buf + 8);
        const long y = dwl::getLe16(buf + 10);
        setArea(cam.array_area, 0, 0, dwl::getLe16(buf), dwl::getLe16(buf + 2));
        setArea(cam.visible_area, x, y, x + dwl::getLe16(buf + 4), y + dwl::getLe16(buf + 6));
        cam.pixel_size_x = dconvert(buf + 12);
        cam.pixel_size_y = dconvert(buf + 16);
        cam.capabilities = dwl::getLe32(buf + 21);
        // Clearing the buffer makes a short names reply leave zero bytes behind it.
        std::memset(buf, 0, sizeof buf);
        if ((rc = dwl::ask(dev, r, buf, dwl::CMD_GEN2_GET_NAMES, 2, 64, 0)) != 0) return rc;
        r.devinfo.devnam = nameText(buf, kNameText);
        // There are two fixed 32-byte fields: the name at byte 0 and the model at byte 32.
        r.devinfo.model = nameText(buf + kNameText, kNameText);
        if (r.devinfo.devnam == nullptr || r.devinfo.model == nullptr) return -ENOMEM;
    }
    // From here on the record never holds GEN2_EARLY_RELEASE, so every later fwrev comparison sees
    // such a camera as the next release.
    if (r.devinfo.fwrev == dwl::GEN2_EARLY_RELEASE) r.devinfo.fwrev = dwl::GEN2_EARLY_RELEASE + 1;
    // TDI and background flush are added to whatever bits the camera reported, including cameras
    // that skipped the geometry query.
    if (r.devinfo.fwrev >= dwl::GEN2_BGFLUSH_FROM)
        cam.capabilities |= dwl::CAP_SUPPORTS_TDI | dwl::CAP_SUPPORTS_BGFLUSH;
    // A case-insensitive prefix match on the model; with no model text the reported pixel size is
    // kept.
    if (r.devinfo.model != nullptr &&
        strncasecmp(r.devinfo.model, dwl::TN7310_MODEL, std::strlen(dwl::TN7310_MODEL)) == 0) {
        debug(1, "TN7310, overriding pixel size.");
        cam.pixel_size_x = cam.pixel_size_y = dwl::TN7310_PIXEL_SIZE;
    }
    const long fw = r.devinfo.fwrev;
    debug(1, "Device has following capabilities:");
    if (cam.capabilities & dwl::CAP_SUPPORTS_VIDEO) debug(1, "   SUPPORTS_VIDEO");
    if (cam.capabilities & dwl::CAP_SUPPORTS_TDI) debug(1, "   SUPPORTS_TDI");
    if (cam.capabilities & dwl::CAP_SUPPORTS_BGFLUSH) debug(1, "   SUPPORTS_BGFLUSH");
    // End exposure and software trigger are judged from the firmware release, not from a
    // capability bit.
    if (fw >= dwl::GEN2_END_EXPOSURE_FROM) debug(1, "   SUPPORTS_END_EXPOSURE");
    if (fw >= dwl::GEN2_END_EXPOSURE_FROM) debug(1, "   SUPPORTS_SOFTWARE_TRIGGER");
    if (cam.capabilities & dwl::CAP_SUPPORTS_VERTICAL_TABLE) debug(1, "   SUPPORTS_VERTICAL_TABLE");
    if (fw >= dwl::GEN2_VBIN16_FROM && fw <= dwl::GEN2_VBIN16_LAST) debug(1, "   SUPPORTS_16BIT_VBIN");

    // The second generation gets fixed values: no flush binning, slope 1 with intercept 0, and the
    // vertical table off until it is enabled.
    cam.vflushbin = cam.hflushbin = 0;
    cam.tempslope = 1.0;
    cam.tempintercept = 0.0;
    cam.vertical_table = 0;
    return 0;
}

// Frees both image buffers and the record, then nulls device_data, so cameraOf rejects the handle
// and a second call does nothing.
void freeCameraData(dwl_device_record& r) {
    auto* cam = static_cast<dwl_camera_data_t*>(r.device_data);
    if (cam == nullptr) return;
    if (cam->row_buffer != nullptr) xfree(cam->row_buffer);
    if (cam->frame_buffer != nullptr) xfree(cam->frame_buffer);
    xfree(cam);
    r.device_data = nullptr;
}

// Each pointer is checked and then nulled, so a repeated call, or a call before any text exists,
// frees nothing twice.
void freeTexts(dwl_device_record& r) {
    if (r.devinfo.model != nullptr) xfree(r.devinfo.model);
    if (r.devinfo.devnam != nullptr) xfree(r.devinfo.devnam);
    r.devinfo.model = nullptr;
    r.devinfo.devnam = nullptr;
}

}  // namespace

namespace dwl {

// Leaves one row to grab in one batch, none grabbed and no flush rows; the other read-out fields
// keep their values.
void resetReadout(dwl_camera_data_t& cam) {
    cam.rows_to_grab = 1;
    cam.image_rows = 1;
    cam.rows_grabbed = 0;
    cam.batch_rows = 1;
    cam.batch_index = 1;
    cam.top_flush_rows = 0;
    cam.bottom_flush_rows = 0;
}

}  // namespace dwl

extern "C" {

// It needs device_data already allocated by dwl_camera_open and a non-null dwl_io; otherwise it
// returns -EINVAL without talking to the camera.
long dwl_camera_usb_open(dwldev_t dev) {
    dwl_device_record* r = dwl::checkHandle(dev, "dwl_camera_usb_open");
    if (r == nullptr || r->device_data == nullptr || r->dwl_io == nullptr) return -EINVAL;
    auto& cam = *static_cast<dwl_camera_data_t*>(r->device_data);
    cam.max_transfer = dwl::MAX_TRANSFER;
    cam.row_buffer_size = dwl::ROW_BUFFER_SIZE;
    // The row buffer is allocated before identification; on any later failure dwl_camera_open
    // frees it through freeCameraData.
    cam.row_buffer = static_cast<unsigned char*>(xmalloc(dwl::ROW_BUFFER_SIZE));
    if (cam.row_buffer == nullptr) return -ENOMEM;

    long rc;
    // Any other device id fails with -ENODEV.
    if (r->devinfo.devid == dwl::PID_CAMERA_GEN1) {
        rc = identifyFirstGeneration(dev, *r, cam);
    } else if (r->devinfo.devid == dwl::PID_CAMERA_GEN2 ||
               (r->devinfo.devid >= 0x100 && r->devinfo.devid <= 0x10F)) {
        rc = identifySecondGeneration(dev, *r, cam);
    } else {
        rc = -ENODEV;
    }
    if (rc != 0) return rc;

    // Defaults after identification are no binning, an image area equal to the visible area, a 100
    // ms exposure and background flush on. row_width is the visible width, for example 1284 - 4 =
    // 1280 for sensor 4.
    cam.vbin = cam.hbin = 1;
    std::memcpy(cam.image_area, cam.visible_area, sizeof cam.image_area);
    cam.exposure = 100;
    cam.flushes = 0;
    cam.frametype = 0;
    cam.bitdepth = 1;
    cam.exttrigger = cam.exttrigger_polarity = 0;
    cam.background_flush = 1;
    cam.row_width = cam.visible_area[2] - cam.visible_area[0];
    dwl::resetReadout(cam);

    // Only debug output follows, so the open cannot fail after this point.
    const int32_t* a = cam.array_area;
    const int32_t* v = cam.visible_area;
    debug(1, "DeviceID %d", static_cast<int>(r->devinfo.devid));
    debug(1, "SerialNum %d", static_cast<int>(r->devinfo.serno));
    debug(1, "HWRev %04x", static_cast<unsigned>(r->devinfo.hwrev));
    debug(1, "FWRev %04x", static_cast<unsigned>(r->devinfo.fwrev));
    debug(1, "     Name: %s", r->devinfo.devnam != nullptr ? r->devinfo.devnam : "");
    debug(1, "    Array: (%4d,%4d),(%4d,%4d)", a[0], a[1], a[2], a[3]);
    debug(1, "  Visible: (%4d,%4d),(%4d,%4d)", v[0], v[1], v[2], v[3]);
    debug(1, " Pix Size: (%g, %g)", cam.pixel_size_x, cam.pixel_size_y);
    debug(1, "    Temp.: T = AD x %g + %g", cam.tempslope, cam.tempintercept);
    return 0;
}

long dwl_camera_open(dwldev_t dev) {
    dwl_device_record* r = dwl::checkHandle(dev, "dwl_camera_open");
    if (r == nullptr) return -EINVAL;
    // The record is zero-filled, so every pointer and counter starts as null or 0 until
    // identification fills it.
    r->device_data = xcalloc(1, sizeof(dwl_camera_data_t));
    if (r->device_data == nullptr) return -ENOMEM;
    // Only the USB interface is handled; any other domain fails with -EINVAL.
    const long rc = r->domain == dwl::INTERFACE_USB ? dwl_camera_usb_open(dev) : -EINVAL;
    // On failure the camera data, its buffers and both texts are released, leaving device_data
    // null as before the call.
    if (rc != 0) {
        freeCameraData(*r);
        freeTexts(*r);
    }
    return rc;
}

long dwl_camera_close(dwldev_t dev) {
    dwl_device_record* r = dwl::checkHandle(dev, "dwl_camera_close");
    if (r == nullptr) return -EINVAL;
    freeCameraData(*r);
    freeTexts(*r);
    return 0;
}

}  // extern "C"
