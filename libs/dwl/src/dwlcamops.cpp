// Camera operations: every camera command code arrives at dwl_camera_command, which checks the
// argument count and hands the arguments to the settings commands here or to the exposure and
// read-out unit; each command speaks the words of the camera's generation.
#include "dwlcamops.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "dwlbytes.h"
#include "dwlconst.h"
#include "dwldebug.h"
#include "dwlexchange.h"
#include "dwlexpose.h"

namespace dwl {

// Fills `out` from the record behind the handle and returns false when there is no record or no
// camera data, for example never opened or already closed. The generation comes from devid alone:
// the GEN1 and GEN2 ids map to First and Second, and anything else maps to None, which most
// commands just log through noCamera and report as success.
bool cameraOf(dwldev_t dev, Camera& out) {
    out.record = recordOf(dev);
    if (out.record == nullptr || out.record->device_data == nullptr) return false;
    out.data = static_cast<dwl_camera_data_t*>(out.record->device_data);
    switch (out.record->devinfo.devid) {
        case PID_CAMERA_GEN1:
            out.generation = Generation::First;
            break;
        case PID_CAMERA_GEN2:
            out.generation = Generation::Second;
            break;
        default:
            out.generation = Generation::None;
            break;
    }
    return true;
}

// Logs at level 2 only; the calling command still returns 0.
void noCamera() {
    debug(2, "Hmmm, shouldn't be here, operation on NO camera...");
}

// Two values, cut to their low 16 bits, go big-endian at bytes 2-5 of a 6-byte command that
// expects no reply bytes.
long sendWords(dwldev_t dev, const Camera& c, uint16_t word, long a, long b) {
    unsigned char buf[COMMAND_BUFFER] = {};
    putBe16(buf + 2, static_cast<uint16_t>(a));
    putBe16(buf + 4, static_cast<uint16_t>(b));
    return ask(dev, *c.record, buf, word, 6, 0);
}

// The time goes at bytes 4-7 of an 8-byte command; bytes 2-3 stay zero.
long sendTime(dwldev_t dev, const Camera& c, long ms) {
    unsigned char buf[COMMAND_BUFFER] = {};
    putBe32(buf + 4, static_cast<uint32_t>(ms));
    return ask(dev, *c.record, buf, CMD_GEN1_SET_TIME, 8, 0);
}

}  // namespace dwl

namespace {

using dwl::Camera;
using dwl::Generation;

long fwrev(const Camera& c) {
    return c.record->devinfo.fwrev;
}

// Bytes 0-1 of the second generation's status reply are channel 0, bytes 2-3 channel 1: a signed
// whole part and a fraction in 1/256.
double statusTemperature(const unsigned char* p) {
    // For example, bytes 0xFE and 0x80 read as -2 + 128/256 = -1.5.
    return static_cast<int8_t>(p[0]) + p[1] / 256.0;
}

// First generation: both factors must lie in 1..GEN1_MAX_BIN and are sent before they are stored.
// Second generation: they are only checked and nothing is sent, and vertical binning may reach
// GEN2_MAX_VBIN_16BIT within that firmware range. None: nothing is stored.
long setBinning(dwldev_t dev, long hbin, long vbin) {
    Camera c;
    if (!dwl::cameraOf(dev, c)) return -EINVAL;
    auto& cam = *c.data;
    if (c.generation == Generation::First) {
        if (hbin < 1 || hbin > dwl::GEN1_MAX_BIN || vbin < 1 || vbin > dwl::GEN1_MAX_BIN) return -EINVAL;
        const long rc = dwl::sendWords(dev, c, dwl::CMD_GEN1_SET_BINNING, hbin, vbin);
        if (rc != 0) return rc;
    } else if (c.generation == Generation::Second) {
        const long fw = fwrev(c);
        const long vmax = fw >= dwl::GEN2_VBIN16_FROM && fw <= dwl::GEN2_VBIN16_LAST
                              ? dwl::GEN2_MAX_VBIN_16BIT
                              : dwl::GEN2_MAX_BIN;
        if (hbin < 1 || hbin > dwl::GEN2_MAX_BIN || vbin < 1 || vbin > vmax) return -EINVAL;
    } else {
        dwl::noCamera();
        return 0;
    }
    cam.hbin = hbin;
    cam.vbin = vbin;
    // Row width is in binned pixels, rounded down: an image 1280 wide with hbin 3 gives 426.
    cam.row_width = (cam.image_area[2] - cam.image_area[0]) / cam.hbin;
    return 0;
}

// Second-generation cameras with a vertical table; the others are told why not.
long verticalTableCamera(dwldev_t dev, Camera& c) {
    // On success `c` is filled for the caller. Unsupported cameras get -EFAULT, which is distinct
    // from the -EINVAL of a bad handle.
    if (!dwl::cameraOf(dev, c)) return -EINVAL;
    if (c.generation != Generation::Second ||
        (c.data->capabilities & dwl::CAP_SUPPORTS_VERTICAL_TABLE) == 0) {
        debug(2, "Camera does not support vertical table.");
        return -EFAULT;
    }
    return 0;
}

// If any output pointer is null, nothing is written.
long storeArea(const int32_t* area, long* a, long* b, long* c, long* d) {
    if (a == nullptr || b == nullptr || c == nullptr || d == nullptr) return -EINVAL;
    *a = area[0];
    *b = area[1];
    *c = area[2];
    *d = area[3];
    return 0;
}

}  // namespace

extern "C" {

// Reports the area stored at open; the camera is not asked.
long dwl_camera_usb_get_array_area(dwldev_t dev, long* ulx, long* uly, long* lrx, long* lry) {
    Camera c;
    if (!dwl::cameraOf(dev, c)) return -EINVAL;
    return storeArea(c.data->array_area, ulx, uly, lrx, lry);
}

long dwl_camera_usb_get_visible_area(dwldev_t dev, long* ulx, long* uly, long* lrx, long* lry) {
    Camera c;
    if (!dwl::cameraOf(dev, c)) return -EINVAL;
    return storeArea(c.data->visible_area, ulx, uly, lrx, lry);
}

// Only the first generation is told the time now; the second generation keeps it in the record.
// The record changes only after a successful send.
long dwl_camera_usb_set_exposure_time(dwldev_t dev, long ms) {
    Camera c;
    if (!dwl::cameraOf(dev, c)) return -EINVAL;
    if (c.generation == Generation::First) {
        const long rc = dwl::sendTime(dev, c, ms);
        if (rc != 0) return rc;
    } else if (c.generation == Generation::None) {
        dwl::noCamera();
        return 0;
    }
    c.data->exposure = ms;
    return 0;
}

long dwl_camera_usb_set_image_area(dwldev_t dev, long ulx, long uly, long lrx, long lry) {
    Camera c;
    if (!dwl::cameraOf(dev, c)) return -EINVAL;
    auto& cam = *c.data;
    // Cleared before any check, so even a rejected area turns the vertical table off.
    cam.vertical_table = 0;
    const int xa = static_cast<int>(ulx), ya = static_cast<int>(uly);
    const int xb = static_cast<int>(lrx), yb = static_cast<int>(lry);
    // This guards first-generation hardware revision 1 below GEN1_GUARDED_AREA_BELOW. The
    // lower-right corner may not pass the visible corner times the binning: a visible right edge
    // of 1284 with hbin 2 allows lrx up to 2568.
    if (c.generation == Generation::First && ((c.record->devinfo.hwrev >> 8) & 0xFF) == 1 &&
        fwrev(c) < dwl::GEN1_GUARDED_AREA_BELOW &&
        (lrx > cam.visible_area[2] * cam.hbin || lry > cam.visible_area[3] * cam.vbin)) {
        debug(2, "Area out of bounds: (%4d,%4d),(%4d,%4d)", xa, ya, xb, yb);
        return -EINVAL;
    }
    // Negative upper-left corners are refused for every generation.
    if (ulx < 0 || uly < 0) {
        debug(4, "Area out of bounds: (%4d,%4d),(%4d,%4d)", xa, ya, xb, yb);
        return -EINVAL;
    }
    if (c.generation == Generation::None) {
        dwl::noCamera();
        return 0;
    }
    debug(1, "Setting image area to: (%4d,%4d),(%4d,%4d)", xa, ya, xb, yb);
    // The first generation is sent only the upper-left corner; the lower-right corner lives only
    // in the record.
    if (c.generation == Generation::First) {
        unsigned char buf[dwl::COMMAND_BUFFER] = {};
        dwl::putBe16(buf + 2, static_cast<uint16_t>(ulx));
        dwl::putBe16(buf + 4, static_cast<uint16_t>(uly));
        const long rc = dwl::ask(dev, *c.record, buf, dwl::CMD_GEN1_SET_AREA, 6, 0);
        if (rc != 0) return rc;
    }
    // Stored as int; these are the same truncated values that were logged above.
    cam.image_area[0] = xa;
    cam.image_area[1] = ya;
    cam.image_area[2] = xb;
    cam.image_area[3] = yb;
    // Uses the long arguments: (0,0),(1280,1024) with hbin 2 gives 640.
    cam.row_width = (lrx - ulx) / cam.hbin;
    return 0;
}

// Passes the stored vertical factor along, so setBinning checks the pair as a whole; the vbin
// setter below does the same with the stored horizontal factor.
long dwl_camera_usb_set_hbin(dwldev_t dev, long bin) {
    Camera c;
    if (!dwl::cameraOf(dev, c)) return -EINVAL;
    return setBinning(dev, bin, c.data->vbin);
}

long dwl_camera_usb_set_vbin(dwldev_t dev, long bin) {
    Camera c;
    if (!dwl::cameraOf(dev, c)) return -EINVAL;
    return setBinning(dev, c.data->hbin, bin);
}

long dwl_camera_usb_set_temperature(dwldev_t dev, double temperature) {
    Camera c;
    if (!dwl::cameraOf(dev, c)) return -EINVAL;
    unsigned char buf[dwl::COMMAND_BUFFER] = {};
    if (c.generation == Generation::Second) {
        // The temperature times 256 is truncated to 16 bits: -10.5 gives -2688, sent as 0xF580.
        dwl::putBe16(buf + 2, static_cast<uint16_t>(static_cast<int>(temperature * 256)));
        const long rc = dwl::ask(dev, *c.record, buf, dwl::CMD_GEN2_SET_TEMPERATURE, 4, 2);
        if (rc != 0) return rc;
        // The 2-byte reply is only logged.
        debug(1, "Got %d from camera.", dwl::getBe16(buf));
        return 0;
    }
    if (c.generation == Generation::None) {
        dwl::noCamera();
        return 0;
    }
    // Older first-generation firmware accepts the request without sending anything.
    if (fwrev(c) < dwl::GEN1_SET_TEMPERATURE_FROM) return 0;
    const auto& cam = *c.data;
    // This inverts T = AD x slope + intercept. With the Rev1 constants, -20 gives (-20 + 52.5681)
    // / 0.32445 = 100.4, truncated to 100. A zero slope sends 255 instead.
    const int raw = cam.tempslope == 0.0 ? 255
                                         : static_cast<int>(static_cast<uint16_t>(static_cast<long>(
                                               (temperature - cam.tempintercept) / cam.tempslope)));
    debug(1, "Temperature slope, intercept, AD val, %f %f %f %d", cam.tempslope, cam.tempintercept,
          temperature, raw);
    dwl::putBe16(buf + 2, static_cast<uint16_t>(raw));
    return dwl::ask(dev, *c.record, buf, dwl::CMD_GEN1_TEMPERATURE, 4, 0);
}

long dwl_camera_usb_read_temperature(dwldev_t dev, long channel, double* temperature) {
    Camera c;
    if (!dwl::cameraOf(dev, c) || temperature == nullptr) return -EINVAL;
    unsigned char buf[dwl::COMMAND_BUFFER] = {};
    if (c.generation == Generation::Second) {
        // Only channels 0 and 1 exist in the status reply.
        if (channel != 0 && channel != 1) return -EINVAL;
        const long rc = dwl::ask(dev, *c.record, buf, dwl::CMD_GEN2_STATUS, 2, dwl::GEN2_STATUS_REPLY);
        if (rc != 0) return rc;
        *temperature = statusTemperature(buf + 2 * channel);
        return 0;
    }
    if (c.generation == Generation::None) {
        dwl::noCamera();
        return 0;
    }
    // The first generation reads one channel; any other channel gives 0.0 and success.
    if (channel != 0) {
        *temperature = 0.0;
        return 0;
    }
    const long rc = dwl::ask(dev, *c.record, buf, dwl::CMD_GEN1_TEMPERATURE, 2, 2);
    if (rc != 0) return rc;
    *temperature = buf[1] * c.data->tempslope + c.data->tempintercept;
    return 0;
}

long dwl_camera_usb_get_temperature(dwldev_t dev, double* temperature) {
    return dwl_camera_usb_read_temperature(dev, 0, temperature);
}

// No generation accepts a bit-depth change; bitdepth keeps the value set at open.
long dwl_camera_usb_set_bit_depth(dwldev_t, long) {
    return -EINVAL;
}

long dwl_camera_usb_get_cooler_power(dwldev_t dev, double* power) {
    Camera c;
    if (!dwl::cameraOf(dev, c) || power == nullptr) return -EINVAL;
    *power = 0.0;
    if (c.generation == Generation::None) {
        dwl::noCamera();
        return 0;
    }
    // The first generation and the early second-generation release report no cooler power.
    if (c.generation == Generation::First || fwrev(c) == dwl::GEN2_EARLY_RELEASE) return -EFAULT;
    unsigned char buf[dwl::COMMAND_BUFFER] = {};
    const long rc = dwl::ask(dev, *c.record, buf, dwl::CMD_GEN2_STATUS, 2, dwl::GEN2_STATUS_REPLY);
    if (rc != 0) return rc;
    *power = static_cast<int16_t>(dwl::getBe16(buf + 4));
    return 0;
}

long dwl_camera_usb_read_ioport(dwldev_t dev, long* value) {
    Camera c;
    if (!dwl::cameraOf(dev, c) || value == nullptr) return -EINVAL;
    unsigned char buf[dwl::COMMAND_BUFFER] = {};
    long rc;
    switch (c.generation) {
        case Generation::First:
            // The first generation answers one byte; the second answers two bytes, with the port
            // value in the second byte.
            if ((rc = dwl::ask(dev, *c.record, buf, dwl::CMD_GEN1_READ_IO, 2, 1)) == 0) *value = buf[0];
            return rc;
        case Generation::Second:
            if ((rc = dwl::ask(dev, *c.record, buf, dwl::CMD_GEN2_READ_IO, 2, 2)) == 0) *value = buf[1];
            return rc;
        case Generation::None:
            break;
    }
    dwl::noCamera();
    return 0;
}

// Port writes and direction masks: a byte on the first generation, a word on the second.
static long portCommand(dwldev_t dev, long value, uint16_t first, uint16_t second) {
    Camera c;
    if (!dwl::cameraOf(dev, c)) return -EINVAL;
    unsigned char buf[dwl::COMMAND_BUFFER] = {};
    switch (c.generation) {
        case Generation::First:
            buf[2] = static_cast<unsigned char>(value);
            return dwl::ask(dev, *c.record, buf, first, 3, 0);
        case Generation::Second:
            dwl::putBe16(buf + 2, static_cast<uint16_t>(value));
            return dwl::ask(dev, *c.record, buf, second, 4, 2);
        case Generation::None:
            break;
    }
    dwl::noCamera();
    return 0;
}

long dwl_camera_usb_write_ioport(dwldev_t dev, long value) {
    return portCommand(dev, value, dwl::CMD_GEN1_WRITE_IO, dwl::CMD_GEN2_WRITE_IO);
}

long dwl_camera_usb_configure_ioport(dwldev_t dev, long mask) {
    return portCommand(dev, mask, dwl::CMD_GEN1_CONFIGURE_IO, dwl::CMD_GEN2_CONFIGURE_IO);
}

long dwl_camera_usb_control_shutter(dwldev_t dev, long setting) {
    Camera c;
    if (!dwl::cameraOf(dev, c)) return -EINVAL;
    unsigned char buf[dwl::COMMAND_BUFFER] = {};
    switch (c.generation) {
        case Generation::First:
            // The first generation takes any setting, truncated to a byte; the second accepts only
            // 0 (close) and 1 (open).
            buf[2] = static_cast<unsigned char>(setting);
            return dwl::ask(dev, *c.record, buf, dwl::CMD_GEN1_SHUTTER, 3, 0);
        case Generation::Second:
            if (setting != 0 && setting != 1) return -EINVAL;
            debug(1, "%s shutter.", setting != 0 ? "Opening" : "Closing");
            buf[2] = static_cast<unsigned char>(setting);
            return dwl::ask(dev, *c.record, buf, dwl::CMD_GEN2_SHUTTER, 3, 2);
        case Generation::None:
            break;
    }
    dwl::noCamera();
    return 0;
}

long dwl_camera_usb_control_bgflush(dwldev_t dev, long on) {
    Camera c;
    if (!dwl::cameraOf(dev, c)) return -EINVAL;
    // The unsigned cast turns negative values huge, so one test keeps only 0 and 1.
    if (static_cast<unsigned long>(on) > 1) return -EINVAL;
    // Stored before the firmware checks, so a -EFAULT result still leaves the flag changed.
    c.data->background_flush = on != 0;
    const long fw = fwrev(c);
    unsigned char buf[dwl::COMMAND_BUFFER] = {};
    dwl::putBe16(buf + 2, static_cast<uint16_t>(on));
    switch (c.generation) {
        case Generation::First:
            if (fw < dwl::GEN1_BGFLUSH_FROM) break;
            return dwl::ask(dev, *c.record, buf, dwl::CMD_GEN1_BGFLUSH, 4, 0);
        case Generation::Second:
            if (fw < dwl::GEN2_BGFLUSH_FROM) break;
            return dwl::ask(dev, *c.record, buf, dwl::CMD_GEN2_BGFLUSH, 4, 2);
        case Generation::None:
            dwl::noCamera();
            return 0;
    }
    // Reached only through a break, when the firmware is below that generation's BGFLUSH
    // threshold.
    debug(2, "Background flush commanded on early firmware.");
    return -EFAULT;
}

long dwl_camera_usb_get_camera_status(dwldev_t dev, long* status) {
    Camera c;
    if (!dwl::cameraOf(dev, c) || status == nullptr) return -EINVAL;
    if (c.generation == Generation::None) {
        dwl::noCamera();
        return 0;
    }
    // The first generation leaves *status untouched; dispatch pre-fills it with 0xFFFFFFFF.
    if (c.generation == Generation::First) return 0;
    if (fwrev(c) == dwl::GEN2_EARLY_RELEASE) {
        *status = 0xFFFFFFFF;
        return 0;
    }
    unsigned char buf[dwl::COMMAND_BUFFER] = {};
    const long rc = dwl::ask(dev, *c.record, buf, dwl::CMD_GEN2_DEVICE_STATUS, 2, 4);
    // The status is a 4-byte big-endian word.
    if (rc == 0) *status = dwl::getBe32(buf);
    return rc;
}

long dwl_camera_usb_get_camera_mode(dwldev_t dev, long* mode) {
    Camera c;
    if (!dwl::cameraOf(dev, c) || mode == nullptr) return -EINVAL;
    if (c.generation == Generation::None) {
        dwl::noCamera();
        return 0;
    }
    // Cameras with no mode query report mode 0.
    if (c.generation == Generation::First || fwrev(c) == dwl::GEN2_EARLY_RELEASE) {
        *mode = 0;
        return 0;
    }
    unsigned char buf[dwl::COMMAND_BUFFER] = {};
    const long rc = dwl::ask(dev, *c.record, buf, dwl::CMD_GEN2_GET_MODE, 2, 2);
    if (rc == 0) *mode = dwl::getBe16(buf);
    return rc;
}

long dwl_camera_usb_set_camera_mode(dwldev_t dev, long mode) {
    Camera c;
    if (!dwl::cameraOf(dev, c)) return -EINVAL;
    if (c.generation == Generation::None) {
        dwl::noCamera();
        return 0;
    }
    // The first generation knows only mode 0: zero or below succeeds without a command, and
    // anything above fails.
    if (c.generation == Generation::First) return mode <= 0 ? 0 : -EINVAL;
    // Firmware up to the early release accepts any mode without sending it.
    if (fwrev(c) <= dwl::GEN2_EARLY_RELEASE) return 0;
    unsigned char buf[dwl::COMMAND_BUFFER] = {};
    dwl::putBe16(buf + 2, static_cast<uint16_t>(mode));
    const long rc = dwl::ask(dev, *c.record, buf, dwl::CMD_GEN2_SET_MODE, 4, 2);
    if (rc != 0) return rc;
    // The camera answers with the mode it actually took, and a mismatch is an error even though
    // the command went through.
    const long performed = dwl::getBe16(buf);
    if (performed != mode) {
        debug(4, "Error setting camera mode, tried %d, performed %d.", static_cast<int>(mode),
              static_cast<int>(performed));
        return -EINVAL;
    }
    return 0;
}

long dwl_camera_usb_get_camera_mode_string(dwldev_t dev, long mode, char* text, size_t length) {
    Camera c;
    // A null text is allowed only with length 0.
    if (!dwl::cameraOf(dev, c) || (text == nullptr && length > 0)) return -EINVAL;
    if (c.generation == Generation::Second && fwrev(c) != dwl::GEN2_EARLY_RELEASE) {
        unsigned char buf[dwl::COMMAND_BUFFER] = {};
        dwl::putBe16(buf + 2, static_cast<uint16_t>(mode));
        const long rc = dwl::ask(dev, *c.record, buf, dwl::CMD_GEN2_MODE_TEXT, 4, 32);
        if (rc != 0) return rc;
        // Checked after the query, so the camera is still asked when the caller has no room.
        if (length == 0) return -EINVAL;
        // Copies at most length - 1 bytes and never more than 31, stopping at a zero: length 10
        // copies up to 9 characters, with the terminator at text[9] or earlier.
        const size_t n = strnlen(reinterpret_cast<const char*>(buf), std::min<size_t>(length - 1, 31));
        std::memcpy(text, buf, n);
        text[n] = '\0';
        // An empty mode text counts as an unknown mode.
        return n == 0 ? -EINVAL : 0;
    }
    // Other cameras know only mode 0 or below, whose text is DEFAULT_MODE_TEXT cut to length - 1
    // characters; length 0 writes nothing.
    if (mode > 0) return -EINVAL;
    if (length > 0) {
        const size_t n = std::min(length - 1, std::strlen(dwl::DEFAULT_MODE_TEXT));
        std::memcpy(text, dwl::DEFAULT_MODE_TEXT, n);
        text[n] = '\0';
    }
    return 0;
}

long dwl_camera_usb_set_tdi(dwldev_t dev, long rate, long flags) {
    Camera c;
    if (!dwl::cameraOf(dev, c)) return -EINVAL;
    // Requires the TDI capability bit, which identification sets at GEN2_BGFLUSH_FROM or later on
    // top of any bits the camera reports.
    if (rate < 0 || (c.data->capabilities & dwl::CAP_SUPPORTS_TDI) == 0) return -EINVAL;
    // Stored before the generation checks, so a first-generation camera keeps the values despite
    // the -EINVAL.
    c.data->tdirate = rate;
    c.data->tdiflags = flags;
    if (c.generation == Generation::First) return -EINVAL;
    if (c.generation == Generation::None) {
        dwl::noCamera();
        return 0;
    }
    unsigned char buf[dwl::COMMAND_BUFFER] = {};
    // Only the rate is sent, at bytes 2-5; the flags stay in the record.
    dwl::putBe32(buf + 2, static_cast<uint32_t>(rate));
    return dwl::ask(dev, *c.record, buf, dwl::CMD_GEN2_TDI, 6, 2);
}

long dwl_camera_usb_set_fan_speed(dwldev_t dev, long speed) {
    Camera c;
    if (!dwl::cameraOf(dev, c)) return -EINVAL;
    if (c.generation == Generation::None) {
        dwl::noCamera();
        return 0;
    }
    if (c.generation == Generation::First) return -EFAULT;
    // Fan control needs release GEN2_FAN_FROM or later.
    if (fwrev(c) < dwl::GEN2_FAN_FROM) {
        debug(2, "Fan speed control with early firmware.");
        return -EFAULT;
    }
    unsigned char buf[dwl::COMMAND_BUFFER] = {};
    dwl::putBe16(buf + 2, static_cast<uint16_t>(speed));
    return dwl::ask(dev, *c.record, buf, dwl::CMD_GEN2_FAN, 4, 2);
}

long dwl_camera_usb_set_vertical_table_entry(dwldev_t dev, long index, long height, long bin, long mode) {
    Camera c;
    long rc = verticalTableCamera(dev, c);
    if (rc != 0) return rc;
    // Entries can be written only after dwl_camera_usb_enable_vertical_table has set the flag.
    if (c.data->vertical_table == 0) {
        debug(4, "Vertical tables not enabled.");
        return -EFAULT;
    }
    unsigned char buf[dwl::COMMAND_BUFFER] = {};
    // Index and height go big-endian at bytes 2-5, and bin and mode take one byte each at 6 and 7,
    // all truncated to fit.
    dwl::putBe16(buf + 2, static_cast<uint16_t>(index));
    dwl::putBe16(buf + 4, static_cast<uint16_t>(height));
    buf[6] = static_cast<unsigned char>(bin);
    buf[7] = static_cast<unsigned char>(mode);
    if ((rc = dwl::ask(dev, *c.record, buf, dwl::CMD_GEN2_SET_VTABLE, 8, 6)) != 0) return rc;
    // Bytes 4-5 of the reply hold the table's overall height, which becomes the image area's
    // vertical span starting at row 0.
    c.data->image_area[1] = 0;
    c.data->image_area[3] = dwl::getBe16(buf + 4);
    debug(1, "Vertical table updated, new overall height %d.", c.data->image_area[3]);
    return 0;
}

long dwl_camera_usb_get_vertical_table_entry(dwldev_t dev, long index, long* height, long* bin, long* mode) {
    Camera c;
    long rc = verticalTableCamera(dev, c);
    if (rc != 0) return rc;
    long* results[3] = {height, bin, mode};
    // Outputs are zeroed first, so a failed query leaves zeros; null outputs are skipped
    // throughout.
    for (long* p : results) {
        if (p != nullptr) *p = 0;
    }
    unsigned char buf[dwl::COMMAND_BUFFER] = {};
    dwl::putBe16(buf + 2, static_cast<uint16_t>(index));
    if ((rc = dwl::ask(dev, *c.record, buf, dwl::CMD_GEN2_GET_VTABLE, 4, 6)) != 0) return rc;
    // Reply layout: height big-endian at bytes 0-1, bin at 2, mode at 3.
    if (height != nullptr) *height = dwl::getBe16(buf);
    if (bin != nullptr) *bin = buf[2];
    if (mode != nullptr) *mode = buf[3];
    return 0;
}

long dwl_camera_usb_enable_vertical_table(dwldev_t dev, long width, long offset) {
    Camera c;
    const long rc = verticalTableCamera(dev, c);
    if (rc != 0) return rc;
    // Set before the entry is written because dwl_camera_usb_set_vertical_table_entry refuses to
    // run without it; it stays set if that write fails.
    c.data->vertical_table = 1;
    // The horizontal span runs from offset to offset + width: width 1000 at offset 40 gives 40 to
    // 1040, lower-right exclusive.
    c.data->image_area[0] = static_cast<int32_t>(offset);
    c.data->image_area[2] = static_cast<int32_t>(offset + width);
    // Writing entry VTABLE_ENABLE_ENTRY with zeros also resets the vertical span of the image area
    // to the height the camera reports.
    return dwl_camera_usb_set_vertical_table_entry(dev, dwl::VTABLE_ENABLE_ENTRY, 0, 0, 0);
}

long dwl_camera_usb_read_eeprom(dwldev_t dev, long location, long address, long length, void* buffer) {
    Camera c;
    if (!dwl::cameraOf(dev, c)) return -EINVAL;
    // Only locations 0 and 1 exist; anything else fails before the generation is looked at.
    if (location != 0 && location != 1) {
        debug(4, "Read EEPRPOM invalid Location");
        return -EINVAL;
    }
    // Other generations and non-positive lengths succeed without touching the buffer.
    if (c.generation != Generation::Second || length <= 0) return 0;
    if (buffer == nullptr) return -EINVAL;
    auto* out = static_cast<unsigned char*>(buffer);
    // Reads in pieces of at most EEPROM_PIECE bytes: a length of two pieces plus one byte takes
    // three exchanges, the last for a single byte.
    for (long offset = 0; offset < length; offset += dwl::EEPROM_PIECE) {
        const long count = std::min(dwl::EEPROM_PIECE, length - offset);
        const long at = address + offset;
        debug(1, "Reading %d bytes starting at %#04x", static_cast<int>(count), static_cast<unsigned>(at));
        unsigned char buf[dwl::COMMAND_BUFFER] = {};
        dwl::putBe16(buf + 2, static_cast<uint16_t>(at));
        buf[4] = static_cast<unsigned char>(location);
        buf[5] = static_cast<unsigned char>(count);
        // The reply has one leading byte before the data, hence count + 1 bytes and the copy from
        // byte 1; a failure returns with the earlier pieces already copied.
        const long rc = dwl::ask(dev, *c.record, buf, dwl::CMD_GEN2_READ_EEPROM, 6, count + 1);
        if (rc != 0) return rc;
        std::memcpy(out + offset, buf + 1, static_cast<size_t>(count));
    }
    return 0;
}

long dwl_camera_usb_write_eeprom(dwldev_t dev, long location, long address, long length, const void* buffer) {
    Camera c;
    if (!dwl::cameraOf(dev, c)) return -EINVAL;
    if (location != 0 && location != 1) {
        debug(4, "Read EEPRPOM invalid location");
        return -EINVAL;
    }
    if (c.generation != Generation::Second || length <= 0) return 0;
    if (buffer == nullptr) return -EINVAL;
    const auto* in = static_cast<const unsigned char*>(buffer);
    // Uses the same piece loop as the read; a failure after some pieces leaves those pieces
    // written.
    for (long offset = 0; offset < length; offset += dwl::EEPROM_PIECE) {
        const long count = std::min(dwl::EEPROM_PIECE, length - offset);
        const long at = address + offset;
        debug(1, "Writing %d bytes starting at %#04x", static_cast<int>(count), static_cast<unsigned>(at));
        unsigned char buf[dwl::COMMAND_BUFFER] = {};
        dwl::putBe16(buf + 2, static_cast<uint16_t>(at));
        buf[4] = static_cast<unsigned char>(location);
        buf[5] = static_cast<unsigned char>(count);
        std::memcpy(buf + 6, in + offset, static_cast<size_t>(count));
        // Address goes at bytes 2-3, location at 4, count at 5 and the data from 6, so each
        // command and its expected reply are count + 6 bytes.
        const long rc = dwl::ask(dev, *c.record, buf, dwl::CMD_GEN2_WRITE_EEPROM, count + 6, count + 6);
        if (rc != 0) return rc;
    }
    return 0;
}

}  // extern "C"

namespace {

// Argument counts of the camera codes (index = code); -1 where the code is no camera operation.
constexpr int kArgumentCount[] = {
    -1, 2,  4,  4,  1,  4,  1,  1,  1,  0,  1,  1,  1,  2,  0, 2,  1,  1, 1, 1,  // 0-19
    1,  1,  1,  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, -1, -1, 1, 1, 3,  // 20-39
    1,  -1, -1, -1, -1, 2,  1,  0,  0,  2,  0,  0,  1,  4,  4, 6,  3,  4, 4,     // 40-58
};
// This is the highest code; the static_assert keeps the table exactly kLastCode + 1 entries long,
// so every code from 1 to 58 has a count.
constexpr long kLastCode = 58;
static_assert(sizeof kArgumentCount / sizeof kArgumentCount[0] == kLastCode + 1, "one count per code");

// Codes refused on any interface other than USB before their arguments are read.
bool usbOnly(long code) {
    return code == 37 || code == 45 || (code >= 47 && code <= 54) || (code >= 56 && code <= 58);
}

// The va_list is taken by reference, so successive calls consume arguments in order from the same
// list.
template <class T>
T* pointerArg(va_list& ap) {
    return va_arg(ap, T*);
}

long shutterCommand(dwldev_t dev, long setting) {
    Camera c;
    if (!dwl::cameraOf(dev, c)) return -EINVAL;
    auto& cam = *c.data;
    // Any of bits 1-3 selects external triggering and nothing is sent: 0x0C gives exttrigger 1,
    // polarity 1 (bit 1 clear) and extexposure 1 (bit 3). Settings with bits 1-3 clear go on to
    // the shutter command.
    if ((setting & 0xE) != 0) {
        debug(1, "External trigger: %02x", static_cast<unsigned>(setting));
        cam.exttrigger = 1;
        cam.exttrigger_polarity = (setting & 0x2) == 0 ? 1 : 0;
        cam.extexposure = (setting >> 3) & 1;
        return 0;
    }
    debug(1, "No External trigger.\n");
    cam.exttrigger = 0;
    cam.extexposure = 0;
    return dwl_camera_usb_control_shutter(dev, setting);
}

// A long passed by address; null is a bad argument.
bool valueAt(va_list& ap, long& out) {
    const long* p = pointerArg<long>(ap);
    if (p == nullptr) return false;
    out = *p;
    return true;
}

// Reads each code's arguments in the order callers pass them, after dwl_camera_command has matched
// their count. Most come by address and a null one gives -EINVAL; codes 34, 38 and 39 take some
// values directly.
long dispatch(dwldev_t dev, long code, va_list& ap) {
    Camera c;
    // Checked before any argument is read, so a handle without camera data returns -EINVAL with
    // the list untouched.
    if (!dwl::cameraOf(dev, c)) return -EINVAL;
    auto& cam = *c.data;
    long a = 0, b = 0, x = 0, y = 0;
    switch (code) {
        case 1: {
            double* w = pointerArg<double>(ap);
            double* h = pointerArg<double>(ap);
            if (w == nullptr || h == nullptr) return -EINVAL;
            *w = cam.pixel_size_x;
            *h = cam.pixel_size_y;
            return 0;
        }
        case 2:
        case 3: {
            // Null pointers pass through unchanged, and storeArea rejects them.
            long* p[4];
            for (auto& q : p) q = pointerArg<long>(ap);
            return code == 2 ? dwl_camera_usb_get_array_area(dev, p[0], p[1], p[2], p[3])
                             : dwl_camera_usb_get_visible_area(dev, p[0], p[1], p[2], p[3]);
        }
        case 4:
            return valueAt(ap, a) ? dwl_camera_usb_set_exposure_time(dev, a) : -EINVAL;
        case 5:
            if (!valueAt(ap, a) || !valueAt(ap, b) || !valueAt(ap, x) || !valueAt(ap, y)) return -EINVAL;
            return dwl_camera_usb_set_image_area(dev, a, b, x, y);
        case 6:
            return valueAt(ap, a) ? dwl_camera_usb_set_hbin(dev, a) : -EINVAL;
        case 7:
            return valueAt(ap, a) ? dwl_camera_usb_set_vbin(dev, a) : -EINVAL;
        case 8:
            // Frame types are 0-7; any bit above bit 2 is refused.
            if (!valueAt(ap, a) || (a & ~0x7L) != 0) return -EINVAL;
            cam.frametype = a;
            return 0;
        case 9:
            // The read-out state is cleared before the cancel, so it is cleared even when the
            // cancel fails.
            dwl::resetReadout(cam);
            return dwl_camera_usb_cancel_exposure(dev);
        case 10:
            return dwl_camera_usb_get_exposure_status(dev, pointerArg<long>(ap));
        case 11: {
            const double* t = pointerArg<double>(ap);
            return t == nullptr ? -EINVAL : dwl_camera_usb_set_temperature(dev, *t);
        }
        case 12:
            return dwl_camera_usb_get_temperature(dev, pointerArg<double>(ap));
        case 13: {
            // The row destination comes by value and its width by address.
            void* row = va_arg(ap, void*);
            const size_t* width = pointerArg<size_t>(ap);
            return width == nullptr ? -EINVAL : dwl_camera_usb_grab_row(dev, row, *width);
        }
        case 14:
            return dwl_camera_usb_expose_frame(dev);
        case 15:
            if (!valueAt(ap, a) || !valueAt(ap, b)) return -EINVAL;
            return dwl_camera_usb_flush_rows(dev, a, b);
        case 16:
            // The unsigned cast makes a negative count huge, so one test bounds the count to
            // 0..MAX_FLUSHES.
            if (!valueAt(ap, a) || static_cast<unsigned long>(a) > dwl::MAX_FLUSHES) return -EINVAL;
            cam.flushes = a;
            return 0;
        case 17:
            return valueAt(ap, a) ? dwl_camera_usb_set_bit_depth(dev, a) : -EINVAL;
        case 18:
            return dwl_camera_usb_read_ioport(dev, pointerArg<long>(ap));
        case 19:
            return valueAt(ap, a) ? dwl_camera_usb_write_ioport(dev, a) : -EINVAL;
        case 20:
            return valueAt(ap, a) ? dwl_camera_usb_configure_ioport(dev, a) : -EINVAL;
        case 21:
            return valueAt(ap, a) ? shutterCommand(dev, a) : -EINVAL;
        case 22:
            return valueAt(ap, a) ? dwl_camera_usb_control_bgflush(dev, a) : -EINVAL;
        case 34: {
            // The channel comes by value and the result by address.
            const long channel = va_arg(ap, long);
            return dwl_camera_usb_read_temperature(dev, channel, pointerArg<double>(ap));
        }
        case 37:
            return dwl_camera_usb_get_cooler_power(dev, pointerArg<double>(ap));
        case 38:
            // The mode comes by value here, unlike most codes.
            return dwl_camera_usb_set_camera_mode(dev, va_arg(ap, long));
        case 39: {
            const long mode = va_arg(ap, long);
            char* text = va_arg(ap, char*);
            const size_t length = va_arg(ap, size_t);
            if (text == nullptr) return -EINVAL;
            // The whole buffer is zeroed for `length` bytes before the camera text or the default
            // text is copied in.
            std::memset(text, 0, length);
            return dwl_camera_usb_get_camera_mode_string(dev, mode, text, length);
        }
        case 40: {
            long* mode = pointerArg<long>(ap);
            // Pre-set so paths that write nothing, such as a None camera, still report 0.
            if (mode == nullptr) return -EINVAL;
            *mode = 0;
            return dwl_camera_usb_get_camera_mode(dev, mode);
        }
        case 45:
            if (!valueAt(ap, a) || !valueAt(ap, b)) return -EINVAL;
            return dwl_camera_usb_set_tdi(dev, a, b);
        case 46: {
            long* status = pointerArg<long>(ap);
            if (status == nullptr) return -EINVAL;
            *status = 0xFFFFFFFF;
            return dwl_camera_usb_get_camera_status(dev, status);
        }
        case 47:
            return dwl_camera_usb_start_video_mode(dev);
        case 48:
            return dwl_camera_usb_stop_video_mode(dev);
        case 49: {
            void* frame = va_arg(ap, void*);
            const size_t* size = pointerArg<size_t>(ap);
            return size == nullptr ? -EINVAL : dwl_camera_usb_grab_video_frame(dev, frame, *size);
        }
        case 50:
            return dwl_camera_usb_end_exposure(dev);
        case 51:
            return dwl_camera_usb_trigger_exposure(dev);
        case 52:
            return valueAt(ap, a) ? dwl_camera_usb_set_fan_speed(dev, a) : -EINVAL;
        case 53:
            if (!valueAt(ap, a) || !valueAt(ap, b) || !valueAt(ap, x) || !valueAt(ap, y)) return -EINVAL;
            return dwl_camera_usb_set_vertical_table_entry(dev, a, b, x, y);
        case 54: {
            if (!valueAt(ap, a)) return -EINVAL;
            // The index comes by address; the three outputs come by address and may be null.
            long* h = pointerArg<long>(ap);
            long* bin = pointerArg<long>(ap);
            long* mode = pointerArg<long>(ap);
            return dwl_camera_usb_get_vertical_table_entry(dev, a, h, bin, mode);
        }
        case 55: {
            long* p[6];
            for (auto& q : p) q = pointerArg<long>(ap);
            // Six output pointers are passed straight to readoutDimensions.
            return dwl::readoutDimensions(dev, p[0], p[1], p[2], p[3], p[4], p[5]);
        }
        case 56:
            if (!valueAt(ap, a) || !valueAt(ap, b) || !valueAt(ap, x)) return -EINVAL;
            // Width and offset are the first two values.
            return dwl_camera_usb_enable_vertical_table(dev, a, b);
        case 57:
        case 58: {
            if (!valueAt(ap, a) || !valueAt(ap, b) || !valueAt(ap, x)) return -EINVAL;
            // Location, address and length come by address, and the buffer comes last, by value.
            void* buffer = va_arg(ap, void*);
            return code == 57 ? dwl_camera_usb_read_eeprom(dev, a, b, x, buffer)
                              : dwl_camera_usb_write_eeprom(dev, a, b, x, buffer);
        }
        default:
            return -EINVAL;
    }
}

}  // namespace

extern "C" long dwl_camera_command(dwldev_t dev, long code, long argc, ...) {
    dwl_device_record* r = dwl::checkHandle(dev, "dwl_camera_command");
    if (r == nullptr) return -EINVAL;
    // Rejects codes outside 1..58, codes whose table entry is -1, and any argc that differs from
    // the table: code 5 needs argc 4, and code 23 is always refused.
    if (code < 1 || code > kLastCode || kArgumentCount[code] < 0 || argc != kArgumentCount[code])
        return -EINVAL;
    // USB-only codes are refused on other interfaces before va_start.
    if (usbOnly(code) && r->domain != dwl::INTERFACE_USB) return -EINVAL;
    va_list ap;
    // va_start is tied to argc, the last named parameter, and va_end runs after dispatch on every
    // path.
    va_start(ap, argc);
    const long rc = dispatch(dev, code, ap);
    va_end(ap);
    return rc;
}
