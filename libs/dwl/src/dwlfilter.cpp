// The filter-wheel and focuser module. Older and known wheels are moved by step counts from the
// built-in table; generic devices (types 0xFE, 0xFF) report their geometry and move to a slot by
// themselves. Every exchange goes through the record's io function, so USB and serial alike.
#include "dwlfilter.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dwlalloc.h"
#include "dwlbytes.h"
#include "dwlclock.h"
#include "dwlconst.h"
#include "dwldebug.h"
#include "dwldevice.h"
#include "dwlexchange.h"

namespace {

// Each row is read as {slots, n_offset, steps}. setFilterPosition sums `steps` cyclically over
// `slots` entries, and dwl_home_device moves back by `n_offset` after a home. With row 0, going
// from slot 2 to slot 0 wraps the delta to 1, giving 80 steps and a dwl_stepmotor(-80) call.
constexpr dwl_wheeldata_t kWheeldata[] = {
    {3, 48, {80, 80, 80}},
    {5, 0, {48, 48, 48, 48, 48}},
    {7, 14, {34, 34, 35, 34, 34, 35, 35}},
    {8, 18, {30, 30, 30, 30, 30, 30, 30, 30}},
    {10, 0, {24, 24, 24, 24, 24, 24, 24, 24, 24, 24}},
    {12, 6, {20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20}},
    {15, 0, {48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48}},
    {7, 14, {52, 52, 52, 52, 52, 52, 52}},
    {20, 494, {29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29, 29}},
    {12, 35, {48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48}},
};
// This bound is checked before every kWheeldata lookup, because tableindex is -1 for focusers and
// generic devices.
constexpr long kWheelRows = static_cast<long>(sizeof kWheeldata / sizeof kWheeldata[0]);

// Known hardware types 0 to 10 (reply 0x80tt of 0x8002).
struct KnownType {
    // This must match the record's device type, or identify refuses the device with -ENODEV.
    bool focuser;
    // This is the kWheeldata row used for slot moves and the home offset; it is -1 for the focuser
    // entry.
    long tableindex;
    // Copied into numslots, which bounds the slots setFilterPosition accepts and the delta wrap.
    long slots;
    // Feeds moveLimitMs. The 16-steps-per-second types therefore get far longer poll limits per
    // step than the 100 ones.
    long stepspersec;
};
// Indexed directly by the low byte of the type reply, so the order of the entries is the mapping
// from hardware type to table row.
constexpr KnownType kKnownTypes[] = {
    {false, 1, 5, 100}, {false, 0, 3, 100}, {false, 2, 7, 100}, {false, 3, 8, 100},
    {false, 6, 15, 16}, {false, 5, 12, 16}, {false, 4, 10, 16}, {true, -1, 0, 100},
    {false, 7, 7, 20},  {false, 8, 20, 20}, {false, 9, 12, 20},
};
// A hardware type below this count uses kKnownTypes; any other type must be generic or it is
// rejected.
constexpr long kKnownTypeCount = static_cast<long>(sizeof kKnownTypes / sizeof kKnownTypes[0]);

// Release-byte thresholds of the wheels and focusers.
constexpr long kNamedKnownWheelFrom = 0x31;  // known wheels read their model text from here on
// At or above this release byte, generic wheels use the 4-byte slot reply, 8-byte moves, per-wheel
// positions and the downloaded name table.
constexpr long kGenericNewFrom = 0x43;       // slot counts per wheel, 8-byte moves, name tables
// At exactly this release byte a focuser gets one sensor and the 2-byte temperature form. Above
// it, focusers get two sensors and the polynomial form.
constexpr long kFocuserOneSensor = 0x30;
// Focusers at or below this release byte get kShortExtent and no temperature sensors.
constexpr long kFocuserShortExtentLast = 0x2F;
constexpr long kShortExtent = 2100;
constexpr long kLongExtent = 7000;
// Tested with `&`, so a release byte with either bit set selects the 4-byte position,
// remaining-step and extent replies.
constexpr long kLongForms = 0xC0;  // release-byte bits of devices with 4-byte positions
// stepChunks compares this with the release word masked by 0xFFE, not with fwByte.
constexpr long kSlowFirmwareBelow = 0x42;
// Each coefficient takes 4 bytes starting at reply byte 2, so the 30-byte reply holds 2 + 7 × 4
// bytes.
constexpr int kPolynomialTerms = 7;

// Built afresh on each call. The record owns `data`, and only freeModule frees it.
struct Device {
    dwl_device_record* record = nullptr;
    dwl_filter_data_t* data = nullptr;
};

// Fails before a successful open and after close, since freeModule nulls device_data. Every entry
// point that uses it then returns -EINVAL.
[[nodiscard]] bool deviceOf(dwldev_t dev, Device& d) {
    d.record = dwl::recordOf(dev);
    if (d.record == nullptr || d.record->device_data == nullptr) return false;
    d.data = static_cast<dwl_filter_data_t*>(d.record->device_data);
    return true;
}

// Only the low byte of the release word is compared with the thresholds above.
long fwByte(const Device& d) {
    return d.record->devinfo.fwrev & 0xFF;
}
bool generic(const dwl_filter_data_t& f) {
    return f.hwtype == dwl::FW_TYPE_GENERIC_FE || f.hwtype == dwl::FW_TYPE_GENERIC_FF;
}
bool isFocuser(const dwl_device_record& r) {
    return r.devicetype == dwl::TYPE_FOCUSER;
}

// A 2-byte command whose 2-byte reply is returned in `reply`.
[[nodiscard]] long askWord(dwldev_t dev, const Device& d, uint16_t word, uint16_t& reply) {
    // The buffer is zeroed, so a failed exchange leaves `reply` as whatever ask left there.
    // Callers test the return code before using it.
    unsigned char buf[dwl::COMMAND_BUFFER] = {};
    // This sends a 2-byte command and expects a 2-byte reply.
    const long rc = dwl::ask(dev, *d.record, buf, word, 2, 2);
    reply = dwl::getBe16(buf);
    return rc;
}

long timedOut() {
    debug(2, "A device timeout has occurred.");
    return -EIO;
}

long invalidEcho() {
    debug(2, "Invalid echo.");
    return -EIO;
}

// Polls every 100 ms until `idle` says the device is done or `limitMs` has passed.
template <class Poll>
long pollUntilIdle(long limitMs, Poll poll) {
    // The limit is measured from the first call, not per poll.
    const long long start = dwl::nowMs();
    for (;;) {
        // Sleeps before the first poll, so even a device that is already idle costs one poll
        // interval.
        dwl::sleepMs(dwl::FW_POLL_MS);
        bool idle = false;
        const long rc = poll(idle);
        // A failed exchange ends the wait with its own error rather than a timeout.
        if (rc != 0) return rc;
        if (idle) return 0;
        // Checked after the poll, so the last poll can land slightly past `limitMs`.
        if (dwl::nowMs() - start > limitMs) return timedOut();
    }
}

// The step count of a move; moves beyond the 24 bits of a move command cannot be sent whole.
constexpr long kLargestMove = 0xFFFFFF;
// Steps below -kLargestMove return kLargestMove + 1 without negating, so callers' `> kLargestMove`
// test rejects them and negation never overflows. For example, -0x1000000 yields 0x1000000, and
// stepGeneric returns -EINVAL.
long magnitude(long steps) {
    return steps >= 0 ? steps : (steps < -kLargestMove ? kLargestMove + 1 : -steps);
}

// The limit is the move time plus a margin. For example, 480 steps at 16 steps/s gives 30000 ms
// plus FW_MOVE_MARGIN_MS. max() keeps a zero speed from dividing by zero.
long moveLimitMs(long steps, long stepspersec) {
    return steps * 1000 / std::max(stepspersec, 1L) + dwl::FW_MOVE_MARGIN_MS;
}

// On success the record owns the text and freeModule frees it. If allocation fails, the function
// returns 0 with the model still null, which identify only logs.
long readModel(dwldev_t dev, const Device& d) {
    auto* text = static_cast<char*>(xcalloc(1, dwl::FW_MODEL_TEXT));
    if (text == nullptr) {
        debug(2, "Could not allocate memory for model information.");
        return 0;
    }
    const long rc =
        dwl::ask(dev, *d.record, reinterpret_cast<unsigned char*>(text), dwl::CMD_FW_MODEL, 2, 32);
    // Terminated before rc is checked, so the string is always bounded even if the reply filled
    // the buffer.
    text[dwl::FW_MODEL_TEXT - 1] = '\0';
    if (rc != 0) {
        xfree(text);
        return rc;
    }
    d.record->devinfo.model = text;
    return 0;
}

// Fills extent, sensors, slot and wheel counts and speed from the device's own replies instead of
// the built-in tables.
long identifyGeneric(dwldev_t dev, const Device& d) {
    auto& f = *d.data;
    const long fw = fwByte(d);
    unsigned char buf[dwl::COMMAND_BUFFER] = {};
    long rc;
    if (isFocuser(*d.record)) {
        // The release byte's long-form bits choose between a 4-byte and a 2-byte extent reply.
        if ((fw & kLongForms) != 0) {
            if ((rc = dwl::ask(dev, *d.record, buf, dwl::CMD_FW_EXTENT, 4, 4)) != 0) return rc;
            f.extent = dwl::getBe32(buf);
        } else {
            if ((rc = dwl::ask(dev, *d.record, buf, dwl::CMD_FW_EXTENT, 2, 2)) != 0) return rc;
            f.extent = dwl::getBe16(buf);
        }
        if ((rc = dwl::ask(dev, *d.record, buf, dwl::CMD_FW_SENSORS, 2, 2)) != 0) return rc;
        f.numtempsensors = buf[1];
    } else if (fw >= kGenericNewFrom) {
        if ((rc = dwl::ask(dev, *d.record, buf, dwl::CMD_FW_SLOTS, 4, 4)) != 0) return rc;
        f.numslots = buf[1];
        f.wheelslots[0] = buf[2];
        f.wheelslots[1] = buf[3];
        f.numwheels = (buf[2] != 0) + (buf[3] != 0);
        f.activewheel = 0;
        if ((rc = dwl::ask(dev, *d.record, buf, dwl::CMD_FW_STATUS, 2, 2)) != 0) return rc;
        // With status bit 0x08 set, currentslot becomes 0 instead of -1, so setFilterPosition does
        // not home before its first move.
        if ((buf[1] & 0x08) != 0) {
            debug(1, "Filter wheel has previously been homed, no need to re-home.");
            f.currentslot = 0;
        }
    } else {
        // Older generic wheels report one slot count, which serves as both the total and wheel 0's
        // count.
        if ((rc = dwl::ask(dev, *d.record, buf, dwl::CMD_FW_SLOTS, 2, 2)) != 0) return rc;
        f.numslots = f.wheelslots[0] = buf[1];
        f.numwheels = 1;
        f.activewheel = 0;
    }
    // The top bit of the speed word is masked off before use.
    uint16_t speed = 0;
    if ((rc = askWord(dev, d, dwl::CMD_FW_SPEED, speed)) != 0) return rc;
    // A reported 0 would divide every move's time limit by zero; keep the default.
    if ((speed & 0x7FFF) != 0) f.stepspersec = speed & 0x7FFF;
    debug(1, "Extent: %d Steps/sec: %d Temp Sensors: %d", static_cast<int>(f.extent),
          static_cast<int>(f.stepspersec), static_cast<int>(f.numtempsensors));
    // -1 keeps kWheeldata out of every later lookup for generic devices.
    f.tableindex = -1;
    return 0;
}

long identify(dwldev_t dev, const Device& d) {
    auto& f = *d.data;
    dwl_device_record& r = *d.record;
    const bool focuser = isFocuser(r);
    // An old-release device is never asked its type. It is taken as a wheel on table row 1, and a
    // focuser with this release is refused.
    if (r.devinfo.fwrev == dwl::FW_OLD_RELEASE) {
        if (focuser) {
            debug(1, "Device detected is not filterwheel, old firmware?");
            return -ENODEV;
        }
        debug(1, "Device is old fashioned filter wheel.");
        f.tableindex = 1;
        return 0;
    }
    debug(1, "New version of hardware found.");
    debug(1, "Internal FW Rev: 0x%04x", static_cast<unsigned>(r.devinfo.fwrev));
    uint16_t type = 0;
    long rc = askWord(dev, d, dwl::CMD_FW_TYPE, type);
    if (rc != 0) return rc;
    // Only replies with high byte 0x80 are accepted; the low byte is the type.
    if ((type & 0xFF00) != 0x8000) return -ENODEV;
    f.hwtype = type & 0xFF;
    const long fw = fwByte(d);
    if (f.hwtype < kKnownTypeCount) {
        const KnownType& k = kKnownTypes[f.hwtype];
        if (k.focuser != focuser) return -ENODEV;
        f.tableindex = k.tableindex;
        f.numslots = k.slots;
        f.stepspersec = k.stepspersec;
        if (focuser) {
            // For example, release 0x2F gives 2100 steps and no sensors, 0x30 gives 7000 and one
            // sensor, and 0x31 gives 7000 and two sensors.
            f.extent = fw <= kFocuserShortExtentLast ? kShortExtent : kLongExtent;
            f.numtempsensors = fw <= kFocuserShortExtentLast ? 0 : (fw == kFocuserOneSensor ? 1 : 2);
            debug(1, "Extent: %d Steps/sec: %d Temp Sensors: %d", static_cast<int>(f.extent),
                  static_cast<int>(f.stepspersec), static_cast<int>(f.numtempsensors));
            r.devinfo.model = xstrdup("DWL Focuser");
        } else if (fw < kNamedKnownWheelFrom) {
            (void)xasprintf(&r.devinfo.model, "Filter Wheel (%ld position)", f.numslots);
        } else if ((rc = readModel(dev, d)) != 0) {
            return rc;
        }
    } else if (generic(f)) {
        if ((rc = identifyGeneric(dev, d)) != 0) return rc;
        if ((rc = readModel(dev, d)) != 0) return rc;
    } else {
        debug(4, "Unknown device %d attached.", static_cast<int>(f.hwtype));
        return -ENODEV;
    }
    // A null model is only logged; open still succeeds.
    if (r.devinfo.model == nullptr) {
        debug(2, "Could not allocate memory for model information.");
    } else {
        debug(1, "Found '%s'", r.devinfo.model);
    }
    return 0;
}

// Nulls each pointer after freeing, so deviceOf rejects the record afterwards and a second call
// frees nothing twice.
void freeModule(dwl_device_record& r) {
    if (r.devinfo.model != nullptr) xfree(r.devinfo.model);
    r.devinfo.model = nullptr;
    auto* f = static_cast<dwl_filter_data_t*>(r.device_data);
    if (f != nullptr) {
        if (f->nametable != nullptr) xfree(f->nametable);
        xfree(f);
    }
    r.device_data = nullptr;
}

// One move command of a known or older device: below 4096 steps in the command word, else in
// the 4-byte form. The echo's first byte names the direction.
long sendMove(dwldev_t dev, const Device& d, bool forward, long count, long& wlen) {
    unsigned char buf[dwl::COMMAND_BUFFER] = {};
    const uint16_t word = forward ? dwl::CMD_FW_FORWARD : dwl::CMD_FW_BACK;
    // A count below FW_SMALL_MOVE is OR-ed into the command word and sent in 2 bytes. Larger
    // counts send the command's top byte plus a 24-bit count in 4 bytes. `wlen` reports which form
    // was used so the poll reads a reply of matching length.
    if (count < dwl::FW_SMALL_MOVE) {
        dwl::putBe16(buf, static_cast<uint16_t>(word | count));
        wlen = 2;
    } else {
        buf[0] = static_cast<unsigned char>(word >> 8);
        dwl::putBe24(buf + 1, static_cast<uint32_t>(count));
        wlen = 4;
    }
    const long rc = dwl::exchange(dev, *d.record, buf, wlen, 2);
    if (rc != 0) return rc;
    // Either direction's echo is accepted; the direction sent is not checked.
    if (buf[0] != (dwl::CMD_FW_FORWARD >> 8) && buf[0] != (dwl::CMD_FW_BACK >> 8)) return invalidEcho();
    return 0;
}

// Moves with one 8-byte command. The direction is in byte 0 and the 24-bit count is in bytes 1–3
// for wheel 0 or bytes 5–7 for any other wheel.
long stepGeneric(dwldev_t dev, const Device& d, long steps, long flags) {
    const auto& f = *d.data;
    const long count = magnitude(steps);
    if (count > kLargestMove) return -EINVAL;
    unsigned char buf[dwl::COMMAND_BUFFER] = {};
    buf[0] = static_cast<unsigned char>((steps >= 0 ? dwl::CMD_FW_FORWARD : dwl::CMD_FW_BACK) >> 8);
    const unsigned char command = buf[0];
    // Only the low byte of activewheel picks the wheel; the selected flag does not matter here.
    dwl::putBe24(buf + ((f.activewheel & 0xFF) == 0 ? 1 : 5), static_cast<uint32_t>(count));
    long rc = dwl::exchange(dev, *d.record, buf, 8, 2);
    if (rc != 0) return rc;
    if (buf[0] != command) return invalidEcho();
    if ((flags & DWL_BLOCK) == 0) return 0;
    // The move counts as finished once reply bytes 1–3 of the 12-byte remaining query are all
    // zero.
    return pollUntilIdle(moveLimitMs(count, f.stepspersec), [&](bool& idle) {
        unsigned char poll[dwl::COMMAND_BUFFER] = {};
        const long e = dwl::ask(dev, *d.record, poll, dwl::CMD_FW_REMAINING, 12, 12);
        idle = poll[1] == 0 && poll[2] == 0 && poll[3] == 0;
        return e;
    });
}

long stepChunks(dwldev_t dev, const Device& d, long steps, long flags) {
    const auto& f = *d.data;
    // A zero move sends the bare back word and only checks that the echo's top nibble names that
    // command.
    if (steps == 0) {
        uint16_t reply = 0;
        const long rc = askWord(dev, d, dwl::CMD_FW_BACK, reply);
        if (rc != 0) return rc;
        return (reply & 0xF000) == dwl::CMD_FW_BACK ? 0 : invalidEcho();
    }
    const bool forward = steps > 0;
    long remaining = magnitude(steps);
    // Long-extent devices take the whole count in one command, so a count too large for 24 bits is
    // refused. Short-extent devices are split into chunks instead.
    if (remaining > kLargestMove && f.extent >= dwl::FW_LONG_EXTENT)
        return -EINVAL;  // one command moves it all
    while (remaining > 0) {
        // Short moves, and every move on a long-extent device, go as one command. Otherwise each
        // command moves FW_CHUNK steps until the remainder is short.
        const long chunk =
            remaining < dwl::FW_SMALL_MOVE || f.extent >= dwl::FW_LONG_EXTENT ? remaining : dwl::FW_CHUNK;
        long wlen = 2;
        long rc = sendMove(dev, d, forward, chunk, wlen);
        if (rc != 0) return rc;
        // Long-extent devices below the slow-firmware release get a settle pause after each
        // command, even when the move is non-blocking.
        if (f.extent >= dwl::FW_LONG_EXTENT && (d.record->devinfo.fwrev & 0xFFE) < kSlowFirmwareBelow)
            dwl::sleepMs(dwl::FW_SLOW_SETTLE_MS);
        remaining -= chunk;
        if ((flags & DWL_BLOCK) == 0) continue;
        // Each chunk has its own limit based on its own size, not on the whole move.
        rc = pollUntilIdle(moveLimitMs(chunk, f.stepspersec), [&](bool& idle) {
            unsigned char poll[dwl::COMMAND_BUFFER] = {};
            const long e = dwl::ask(dev, *d.record, poll, dwl::CMD_FW_REMAINING, wlen, wlen);
            // The device is idle when the remaining reply equals the bare command word with a zero
            // count, read in the same 2- or 4-byte form as the move.
            idle = wlen == 2
                       ? dwl::getBe16(poll) == dwl::CMD_FW_REMAINING
                       : static_cast<uint32_t>(dwl::getBe32(poll)) == uint32_t{dwl::CMD_FW_REMAINING} << 16;
            return e;
        });
        if (rc != 0) return rc;
    }
    return 0;
}

// Sets the I/O timeout for the blocking home command. It depends only on the focuser flag and the
// slot count, not on the release.
long homeTimeoutMs(const dwl_device_record& r, const dwl_filter_data_t& f) {
    if (isFocuser(r)) return dwl::FOCUSER_HOME_TIMEOUT_MS;
    switch (f.numslots) {
        case 10:
        case 12:
            return dwl::FW_HOME_TIMEOUT_10_12_MS;
        case 15:
            return dwl::FW_HOME_TIMEOUT_15_MS;
        default:
            return dwl::FW_HOME_TIMEOUT_OTHER_MS;
    }
}

// Copies at most `max` characters of a name, stopping at a zero byte, into text[at...] while a
// terminator still fits `length`; the new end.
size_t appendName(char* text, size_t at, size_t length, const unsigned char* name, size_t max) {
    // Copying stops at `max` bytes, at a zero byte, or when only the terminator's room is left.
    // For example, with length 8, at 0 and a 9-letter name, it copies 7 characters, writes text[7]
    // = 0 and returns 7.
    for (size_t k = 0; k < max && name[k] != 0 && at + 1 < length; ++k)
        text[at++] = static_cast<char>(name[k]);
    // Needs at < length; filterName returns before any call when length is 0.
    text[at] = '\0';
    return at;
}

long downloadNames(dwldev_t dev, dwl_filter_data_t& f) {
    // Filled piece by piece. On any failure the table is freed and nametable stays null, so the
    // next filterName call downloads it again.
    auto* table = static_cast<unsigned char*>(xmalloc(dwl::FW_NAME_TABLE));
    if (table == nullptr) return -ENOMEM;
    debug(1, "Downloading name table from filter wheel.");
    for (long o = 0; o < dwl::FW_NAME_TABLE; o += dwl::FW_NAME_PIECE) {
        unsigned char request[8] = {0x00, 0x00, 0x02, 0x00, 0, 0, 0x00, 0x10};
        // Each request carries the piece's device address in bytes 4–5, advancing by
        // FW_NAME_PIECE.
        dwl::putBe16(request + 4, static_cast<uint16_t>(dwl::FW_NAME_TABLE_ADDRESS + o));
        long length = sizeof request;
        long rc = DWLUsbBulkIO(dev, dwl::EP_FW_OUT, request, &length);
        if (rc == 0) {
            length = dwl::FW_NAME_PIECE;
            rc = DWLUsbBulkIO(dev, dwl::EP_FW_IN, table + o, &length);
            // A short read counts as a failure, because a partial piece would leave the rest of
            // the table unset.
            if (rc == 0 && length < dwl::FW_NAME_PIECE) rc = -EIO;
        }
        if (rc != 0) {
            xfree(table);
            return rc;
        }
    }
    f.nametable = table;
    return 0;
}

// A name index of the table: a signed device byte, valid below the wheel's slot and name counts.
bool validName(int index, long slots) {
    // For example, with 5 slots, index 5 is rejected, and so is -1 from a 0xFF byte.
    return index >= 0 && index < std::min(slots, dwl::FW_NAMES_PER_WHEEL);
}

long filterName(dwldev_t dev, const Device& d, long slot, char* text, size_t length) {
    auto& f = *d.data;
    if (text == nullptr) return -EINVAL;
    // Clears the whole buffer first, so every early return below leaves an empty string.
    std::memset(text, 0, length);
    // Devices without a name table get generated text: "Slot n", "Unknown" for an unknown current
    // slot, and an empty string for an out-of-range slot, which still returns 0.
    if (f.hwtype < dwl::FW_TYPE_GENERIC_FE || fwByte(d) < kGenericNewFrom) {
        if (length == 0) return 0;
        if (slot == dwl::FW_ANY_SLOT) {
            if (f.currentslot < 0) {
                std::snprintf(text, length, "Unknown");
            } else {
                std::snprintf(text, length, "Slot %ld", f.currentslot);
            }
        } else if (slot >= 0 && slot < f.numslots) {
            std::snprintf(text, length, "Slot %ld", slot);
        }
        return 0;
    }
    // Downloaded once, on the first name lookup, and kept until freeModule.
    if (f.nametable == nullptr) {
        const long rc = downloadNames(dev, f);
        if (rc != 0) return rc;
    }
    long s = slot & 0xFF;
    if (slot == dwl::FW_ANY_SLOT) {
        // The current position is read from the device here, not taken from currentslot.
        const long rc = dwl_read_filter_position(dev, &s);
        if (rc != 0) return rc;
    }
    if (length == 0) return 0;
    const unsigned char* table = f.nametable;
    // Without a selected wheel, the map holds two signed indexes per combined slot, one per wheel.
    // The names are joined with "/": indexes naming "Red" and "ND" give "Red/ND", and the slash is
    // dropped if either part is empty.
    if ((f.activewheel & dwl::FW_WHEEL_SELECTED) == 0) {
        if (s < 0 || s >= f.numslots) return -EINVAL;
        const int i = static_cast<int8_t>(table[dwl::FW_NAME_MAP + 2 * s]);
        const int j = static_cast<int8_t>(table[dwl::FW_NAME_MAP + 2 * s + 1]);
        size_t at = 0;
        if (validName(i, f.wheelslots[0]))
            at = appendName(text, at, length, table + i * dwl::FW_NAME_LENGTH, dwl::FW_NAME_LENGTH);
        // The second name is added only when room beyond the terminator remains.
        if (at + 1 < length && validName(j, f.wheelslots[1])) {
            const unsigned char* second = table + (dwl::FW_NAMES_PER_WHEEL + j) * dwl::FW_NAME_LENGTH;
            if (at > 0 && second[0] != 0)
                at = appendName(text, at, length, reinterpret_cast<const unsigned char*>("/"), 1);
            (void)appendName(text, at, length, second, dwl::FW_NAME_LENGTH);
        }
        return 0;
    }
    // With a wheel selected, the name comes from that wheel's block of FW_NAMES_PER_WHEEL names.
    const long w = f.activewheel & 1;
    if (!validName(static_cast<int>(s), f.wheelslots[w])) return -EINVAL;
    (void)appendName(text, 0, length, table + (w * dwl::FW_NAMES_PER_WHEEL + s) * dwl::FW_NAME_LENGTH,
                     dwl::FW_NAME_LENGTH);
    return 0;
}

long setFilterPosition(dwldev_t dev, const Device& d, long slot) {
    auto& f = *d.data;
    // -1 forgets the position and starts a blocking home, and the home's result is ignored.
    if (slot == -1) {
        f.currentslot = -1;
        (void)dwl_home_device(dev, 1);
        return 0;
    }
    if (slot < 0) return -EINVAL;
    // An unknown position forces a home before the first move. A failed home is not reported and
    // the move still goes ahead.
    if (f.currentslot < 0) (void)dwl_home_device(dev, 1);
    if (generic(f)) {
        unsigned char buf[dwl::COMMAND_BUFFER] = {};
        long rc;
        // For a selected wheel, the goto carries the slot in that wheel's byte and 0xFF in the
        // other. An out-of-range slot is only logged and is still sent.
        if (fwByte(d) >= kGenericNewFrom && (f.activewheel & dwl::FW_WHEEL_SELECTED) != 0) {
            const long w = f.activewheel & 0xFF;
            if (w > 1 || slot >= f.wheelslots[w])
                debug(2, "Requested slot (%d) exceeds number of slots.", static_cast<int>(slot));
            buf[0] = static_cast<unsigned char>(dwl::CMD_FW_GOTO >> 8);
            buf[2] = w == 0 ? static_cast<unsigned char>(slot) : 0xFF;
            buf[3] = w == 0 ? 0xFF : static_cast<unsigned char>(slot);
            if ((rc = dwl::exchange(dev, *d.record, buf, 4, 2)) != 0) return rc;
        } else {
            if (slot >= f.numslots) {
                debug(2, "Requested slot (%d) exceeds number of slots.", static_cast<int>(slot));
                return -EINVAL;
            }
            uint16_t reply = 0;
            // Older generic wheels take the slot in the low 12 bits of the goto word.
            if ((rc = askWord(dev, d, static_cast<uint16_t>(dwl::CMD_FW_GOTO | (slot & 0xFFF)), reply)) != 0)
                return rc;
            if ((reply & 0xF000) != dwl::CMD_FW_GOTO) return invalidEcho();
        }
        // The goto is finished when the remaining reply is the bare command word.
        rc = pollUntilIdle(dwl::FW_GENERIC_WAIT_MS, [&](bool& idle) {
            uint16_t remaining = 0;
            const long e = askWord(dev, d, dwl::CMD_FW_REMAINING, remaining);
            idle = remaining == dwl::CMD_FW_REMAINING;
            return e;
        });
        if (rc != 0) return rc;
        f.currentslot = slot;
        return 0;
    }
    if (slot >= f.numslots || f.tableindex < 0 || f.tableindex >= kWheelRows) {
        debug(2, "Requested slot (%d) exceeds number of slots.", static_cast<int>(slot));
        return -EINVAL;
    }
    // A backward delta wraps forward because moves go one way. For example, with 5 slots and row
    // 1, going from slot 3 to slot 1 gives 3 slots, 144 steps and dwl_stepmotor(-144).
    long delta = slot - f.currentslot;
    if (delta == 0) return 0;
    if (delta < 0) delta += f.numslots;
    const dwl_wheeldata_t& row = kWheeldata[f.tableindex];
    long steps = 0;
    // `k % row.slots` keeps the index inside the row even when numslots exceeds the row's slot
    // count.
    for (long k = 0; k < delta; ++k) steps += row.steps[k % row.slots];
    debug(1, "Move filter wheel %d steps.", static_cast<int>(steps));
    if (steps != 0) {
        const long rc = dwl_stepmotor(dev, -steps, DWL_BLOCK);
        if (rc != 0) {
            debug(2, "Function `dwl_stepmotor(dev, - (steps), DWL_BLOCK)' failed, error: %d [%s]",
                  static_cast<int>(rc), dwl::errorText(rc));
            return rc;
        }
    }
    // Recorded only after the move succeeds, so a failed move leaves the old slot.
    f.currentslot = slot;
    return 0;
}

long focuserTemperature(dwldev_t dev, const Device& d, long channel, double* result) {
    const auto& f = *d.data;
    if (result == nullptr) return -EINVAL;
    if (f.numtempsensors == 0) {
        debug(2, "This device does not support temperature reading.");
        return -EINVAL;
    }
    // Channels 0 through numtempsensors inclusive are accepted.
    if (channel < 0 || channel > f.numtempsensors) {
        debug(2, "Device has %d channels, %d channel requested.", static_cast<int>(f.numtempsensors),
              static_cast<int>(channel));
        return -EINVAL;
    }
    unsigned char buf[dwl::COMMAND_BUFFER] = {};
    const auto word = static_cast<uint16_t>(dwl::CMD_FW_TEMPERATURE | (channel & 0xFFF));
    const long fw = fwByte(d);
    long rc;
    if (f.hwtype == dwl::FW_TYPE_FOCUSER && fw == kFocuserOneSensor) {
        if ((rc = dwl::ask(dev, *d.record, buf, word, 2, 2)) != 0) return rc;
        *result = static_cast<int16_t>(dwl::getBe16(buf)) / 256.0;
        return *result < dwl::FOCUSER_LOWEST_TEMPERATURE ? -EINVAL : 0;
    }
    if (f.hwtype == dwl::FW_TYPE_FOCUSER && fw > kFocuserOneSensor) {
        if ((rc = dwl::ask(dev, *d.record, buf, word, 2, 30)) != 0) return rc;
        // x is the raw signed reading. The result is the sum of c_k·x^k over seven coefficients
        // decoded by dconvert from reply offsets 2, 6, …, 26.
        const double x = static_cast<int16_t>(dwl::getBe16(buf));
        double value = 0.0, power = 1.0;
        for (int k = 0; k < kPolynomialTerms; ++k, power *= x) value += dconvert(buf + 2 + 4 * k) * power;
        *result = value;
        if (value < dwl::FOCUSER_LOWEST_TEMPERATURE) {
            debug(2, "External sensor not plugged in.");
            return -EINVAL;
        }
        return 0;
    }
    if (f.hwtype == dwl::FW_TYPE_GENERIC_FF) {
        if ((rc = dwl::ask(dev, *d.record, buf, word, 2, 2)) != 0) return rc;
        *result = static_cast<int8_t>(buf[0]) + buf[1] / 256.0;
        debug(1, "Temperature: %f", *result);
    }
    return 0;
}

// Argument counts of the wheel and focuser codes (index = code); -1 where the type lacks it.
constexpr long kLastCode = 59;
// countFits requires argc to equal the entry exactly; for example, code 59 needs 3. A -1 entry
// refuses the code for wheels even if sharedCode handles it.
constexpr int kWheelCounts[kLastCode + 1] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0-19
    -1, -1, -1, -1, 1,  1,  1,  1,  1,  1,  1,  1,  1,  -1, -1, -1, 0,  -1, -1, -1,  // 20-39
    -1, -1, -1, -1, -1, -1, 1,  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 3,   // 40-59
};
constexpr int kFocuserCounts[kLastCode + 1] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0-19
    -1, -1, -1, -1, -1, -1, 1,  -1, 1,  -1, -1, 1,  1,  1,  2,  0,  0,  -1, -1, -1,  // 20-39
    -1, -1, -1, -1, -1, -1, 1,  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 40-59
};

// The range is checked before indexing, so negative or large codes never read past the table.
bool countFits(const int* counts, long code, long argc) {
    return code >= 0 && code <= kLastCode && counts[code] >= 0 && counts[code] == argc;
}

// The codes both device types serve; -EINVAL for any other.
long sharedCode(dwldev_t dev, long code, va_list& ap) {
    switch (code) {
        case 26:
            // The pointer is passed on unchecked; dwl_read_steps_remaining rejects a null.
            return dwl_read_steps_remaining(dev, va_arg(ap, long*));
        case 28:
        case 31: {
            const long* steps = va_arg(ap, long*);
            if (steps == nullptr) return -EINVAL;
            // Code 28 blocks until the move ends, while 31 only starts it.
            return dwl_stepmotor(dev, *steps, code == 28 ? DWL_BLOCK : 0);
        }
        case 32:
            return dwl_read_stepper_position(dev, va_arg(ap, long*));
        case 36:
            // Code 36 starts a home without waiting. Code 35 on focusers waits.
            return dwl_home_device(dev, 0);
        case 46:
            return dwl_read_device_status(dev, va_arg(ap, long*));
        default:
            return -EINVAL;
    }
}

long wheelCode(dwldev_t dev, const Device& d, long code, va_list& ap) {
    auto& f = *d.data;
    switch (code) {
        case 24: {
            const long* slot = va_arg(ap, long*);
            return slot == nullptr ? -EINVAL : setFilterPosition(dev, d, *slot);
        }
        case 25:
            return dwl_read_filter_position(dev, va_arg(ap, long*));
        case 27: {
            long* count = va_arg(ap, long*);
            if (count == nullptr) return -EINVAL;
            *count = 0;
            // With activewheel 0 (no selection, wheel 0), the device's total slot count is
            // reported.
            if (f.activewheel == 0) {
                *count = f.numslots;
                return 0;
            }
            const long w = f.activewheel & 0xFF;
            if (w >= f.numwheels || w > 1) return -EINVAL;
            *count = f.wheelslots[w];
            return 0;
        }
        case 29: {
            const long* selector = va_arg(ap, long*);
            if (selector == nullptr) return -EINVAL;
            const long w = *selector & 0xFF;
            // With the selected flag, any wheel below numwheels is allowed; without it, only wheel
            // 0. With two wheels, flag|1 passes and a plain 1 is refused.
            const bool ok = (*selector & dwl::FW_WHEEL_SELECTED) != 0 ? w < f.numwheels : w == 0;
            if (!ok) return -EINVAL;
            f.activewheel = *selector;
            return 0;
        }
        case 30: {
            long* selector = va_arg(ap, long*);
            if (selector == nullptr) return -EINVAL;
            *selector = f.activewheel;
            return 0;
        }
        case 59: {
            // The arguments are read in the order slot by value, buffer, then length, matching the
            // count of 3.
            const long slot = va_arg(ap, long);
            char* text = va_arg(ap, char*);
            const size_t length = va_arg(ap, size_t);
            return filterName(dev, d, slot, text, length);
        }
        default:
            return sharedCode(dev, code, ap);
    }
}

long focuserCode(dwldev_t dev, const Device& d, long code, va_list& ap) {
    switch (code) {
        case 33: {
            long* extent = va_arg(ap, long*);
            if (extent == nullptr) return -EINVAL;
            *extent = d.data->extent;
            return 0;
        }
        case 34: {
            // The channel is read into its own variable first, because argument evaluation order
            // within a single call is unspecified and the two va_arg reads must stay in order.
            const long channel = va_arg(ap, long);
            return focuserTemperature(dev, d, channel, va_arg(ap, double*));
        }
        case 35:
            return dwl_home_device(dev, 1);
        default:
            return sharedCode(dev, code, ap);
    }
}

}  // namespace

extern "C" {

long dwl_filter_focuser_open(dwldev_t dev) {
    dwl_device_record* r = dwl::checkHandle(dev, "dwl_filter_focuser_open");
    if (r == nullptr) return -EINVAL;
    // The open timeout stays in force for every exchange during identification.
    r->io_timeout = dwl::FW_OPEN_TIMEOUT_MS;
    Device d{r, nullptr};
    uint16_t reply = 0;
    // The echo must return exactly the command word.
    long rc = askWord(dev, d, dwl::CMD_FW_ECHO, reply);
    if (rc != 0) return rc;
    if (reply != dwl::CMD_FW_ECHO) {
        debug(2, "Invalid echo, device not recognized, got %04x instead of %04x.", reply, dwl::CMD_FW_ECHO);
        return -ENODEV;
    }
    if ((rc = askWord(dev, d, dwl::CMD_FW_RELEASE, reply)) != 0) return rc;
    // Stored before the check, so a rejected device still leaves its release word in the record.
    r->devinfo.fwrev = reply;
    if ((reply & 0xF000) != 0x8000) {
        debug(2, "Invalid echo, device not recognized.");
        return -ENODEV;
    }
    // Zero-filled. The fields set after it make currentslot unknown (so the first goto homes),
    // tableindex unused, and the speed nonzero for moveLimitMs.
    auto* f = static_cast<dwl_filter_data_t*>(xcalloc(1, sizeof(dwl_filter_data_t)));
    if (f == nullptr) return -ENOMEM;
    f->tableindex = -1;
    f->stepspersec = dwl::FW_DEFAULT_SPEED;
    f->currentslot = -1;
    // Attached before identify so that freeModule can release it, and any model text, when
    // identification fails.
    r->device_data = f;
    d.data = f;
    rc = identify(dev, d);
    if (rc != 0) freeModule(*r);
    return rc;
}

long dwl_filter_focuser_close(dwldev_t dev) {
    dwl_device_record* r = dwl::checkHandle(dev, "dwl_filter_focuser_close");
    if (r == nullptr) return -EINVAL;
    freeModule(*r);
    return 0;
}

long dwl_filter_command(dwldev_t dev, long code, long argc, ...) {
    Device d;
    // argc is checked against the table before va_start, so a wrong count never reads the variable
    // arguments.
    if (dwl::checkHandle(dev, "dwl_filter_command") == nullptr || !deviceOf(dev, d)) return -EINVAL;
    if (!countFits(kWheelCounts, code, argc)) return -EINVAL;
    va_list ap;
    va_start(ap, argc);
    const long rc = wheelCode(dev, d, code, ap);
    va_end(ap);
    return rc;
}

long dwl_focuser_command(dwldev_t dev, long code, long argc, ...) {
    Device d;
    if (dwl::checkHandle(dev, "dwl_focuser_command") == nullptr || !deviceOf(dev, d)) return -EINVAL;
    if (!countFits(kFocuserCounts, code, argc)) return -EINVAL;
    va_list ap;
    va_start(ap, argc);
    const long rc = focuserCode(dev, d, code, ap);
    va_end(ap);
    return rc;
}

// This checks only that device data exists, not the handle. New generic devices move with one
// 8-byte command and all others in 2- or 4-byte chunks; negative steps move backwards.
long dwl_stepmotor(dwldev_t dev, long steps, long flags) {
    Device d;
    if (!deviceOf(dev, d)) return -EINVAL;
    if (generic(*d.data) && fwByte(d) >= kGenericNewFrom) return stepGeneric(dev, d, steps, flags);
    return stepChunks(dev, d, steps, flags);
}

long dwl_read_filter_position(dwldev_t dev, long* slot) {
    Device d;
    if (!deviceOf(dev, d) || slot == nullptr) return -EINVAL;
    const auto& f = *d.data;
    *slot = 0;
    // Devices without position reporting return the cached slot, which is -1 until a home or goto
    // succeeds.
    if (!generic(f) || fwByte(d) < kGenericNewFrom) {
        *slot = f.currentslot;
        return 0;
    }
    // In the 12-byte position reply, byte 9 holds the combined slot and bytes 10 and 11 each
    // selected wheel's slot.
    long index = 9;
    if ((f.activewheel & dwl::FW_WHEEL_SELECTED) == 0) {
        // Without the selected flag, only wheel 0 is accepted.
        if ((f.activewheel & 0xFF) != 0) return -EINVAL;
    } else {
        const long w = f.activewheel & 0xFF;
        if (w > 1) return -EINVAL;
        index = 10 + w;
    }
    unsigned char buf[dwl::COMMAND_BUFFER] = {};
    const long rc = dwl::ask(dev, *d.record, buf, dwl::CMD_FW_POSITION, 12, 12);
    if (rc == 0) *slot = buf[index];
    return rc;
}

long dwl_read_stepper_position(dwldev_t dev, long* position) {
    Device d;
    if (!deviceOf(dev, d) || position == nullptr) return -EINVAL;
    unsigned char buf[dwl::COMMAND_BUFFER] = {};
    long rc;
    // Long-form devices return a signed 32-bit position in one reply.
    if ((fwByte(d) & kLongForms) != 0) {
        if ((rc = dwl::ask(dev, *d.record, buf, dwl::CMD_FW_POSITION, 4, 4)) == 0)
            *position = dwl::getBe32(buf);
        return rc;
    }
    uint16_t low = 0, high = 0;
    if ((rc = askWord(dev, d, dwl::CMD_FW_POSITION, low)) != 0) return rc;
    if ((low & 0xF000) != dwl::CMD_FW_POSITION) return invalidEcho();
    if ((rc = askWord(dev, d, dwl::CMD_FW_POSITION_HIGH, high)) != 0) return rc;
    if ((high & 0xF000) != dwl::CMD_FW_POSITION) return invalidEcho();
    *position = static_cast<int16_t>((high & 0xFF) << 8 | (low & 0xFF));
    return 0;
}

long dwl_read_steps_remaining(dwldev_t dev, long* steps) {
    Device d;
    if (!deviceOf(dev, d) || steps == nullptr) return -EINVAL;
    unsigned char buf[dwl::COMMAND_BUFFER] = {};
    long rc;
    if ((fwByte(d) & kLongForms) != 0) {
        if ((rc = dwl::ask(dev, *d.record, buf, dwl::CMD_FW_REMAINING, 4, 4)) == 0)
            *steps = static_cast<uint32_t>(dwl::getBe32(buf)) & 0x0FFFFFFF;
        return rc;
    }
    uint16_t reply = 0;
    if ((rc = askWord(dev, d, dwl::CMD_FW_REMAINING, reply)) == 0) *steps = reply & 0x0FFF;
    return rc;
}

long dwl_read_device_status(dwldev_t dev, long* status) {
    Device d;
    if (!deviceOf(dev, d) || status == nullptr) return -EINVAL;
    long rc;
    // Generic devices report their own status byte; for other devices a status is built from the
    // remaining step count.
    if (generic(*d.data)) {
        uint16_t reply = 0;
        if ((rc = askWord(dev, d, dwl::CMD_FW_STATUS, reply)) == 0) *status = reply & 0xFF;
        return rc;
    }
    long remaining = 0;
    if ((rc = dwl_read_steps_remaining(dev, &remaining)) != 0) {
        *status = 0xFFFFFFFF;
        return rc;
    }
    *status = remaining != 0 ? 0x10000003 : 0x10000000;
    return 0;
}

long dwl_home_device(dwldev_t dev, long block) {
    Device d;
    if (!deviceOf(dev, d)) return -EINVAL;
    auto& f = *d.data;
    dwl_device_record& r = *d.record;
    uint16_t reply = 0;
    long rc;
    if (generic(f)) {
        if ((rc = askWord(dev, d, dwl::CMD_FW_HOME, reply)) != 0) return rc;
        // The echo's high byte must be at least 0xF0.
        if ((reply >> 8) < 0xF0) return invalidEcho();
        if (block != 0) {
            // Blocking waits for status bit 0x04 to clear. currentslot becomes 0 even when the
            // call does not wait.
            rc = pollUntilIdle(dwl::FW_GENERIC_WAIT_MS, [&](bool& idle) {
                uint16_t status = 0;
                const long e = askWord(dev, d, dwl::CMD_FW_STATUS, status);
                idle = (status & 0x04) == 0;
                return e;
            });
            if (rc != 0) return rc;
        }
        f.currentslot = 0;
        return 0;
    }
    debug(1, "Home filter wheel/focuser.");
    // The home command blocks the exchange, so the timeout is raised for it and dropped right
    // after, whether or not it succeeded.
    r.io_timeout = homeTimeoutMs(r, f);
    rc = askWord(dev, d, dwl::CMD_FW_HOME, reply);
    r.io_timeout = dwl::FW_AFTER_HOME_TIMEOUT_MS;
    if (rc != 0) return rc;
    if (reply != dwl::CMD_FW_HOME) return invalidEcho();
    // Focusers stop at the home switch; only wheels move back by the table offset.
    if (isFocuser(r)) return 0;
    // A device with no table row moves 0 steps. That sends stepChunks' zero-move word, since the
    // call is made anyway. Row 0 gives dwl_stepmotor(-48).
    const long offset =
        f.tableindex >= 0 && f.tableindex < kWheelRows ? kWheeldata[f.tableindex].n_offset : 0;
    debug(1, "Moving %d steps to home position.", static_cast<int>(offset));
    rc = dwl_stepmotor(dev, -offset, DWL_BLOCK);
    if (rc != 0) {
        debug(2,
              "Function `dwl_stepmotor(dev, - (wheeldata[fdata->tableindex].n_offset), DWL_BLOCK)' failed, "
              "error: %d "
              "[%s]",
              static_cast<int>(rc), dwl::errorText(rc));
        return rc;
    }
    // Set only after the offset move succeeds, so a failed move leaves the position unknown or
    // stale.
    f.currentslot = 0;
    return 0;
}

long dwl_filter_focuser_probe(dwldev_t dev) {
    dwl_device_record* r = dwl::checkHandle(dev, "dwl_filter_focuser_probe");
    if (r == nullptr) return -EINVAL;
    // Checks only the echo, with a probe timeout; nothing is allocated and no device data is
    // attached.
    r->io_timeout = dwl::FW_PROBE_TIMEOUT_MS;
    Device d{r, nullptr};
    uint16_t reply = 0;
    const long rc = askWord(dev, d, dwl::CMD_FW_ECHO, reply);
    if (rc != 0) return rc;
    if (reply != dwl::CMD_FW_ECHO) {
        debug(2, "Invalid echo, no DWL serial device found.");
        return -ENODEV;
    }
    return 0;
}

}  // extern "C"
