// USB link layer over the device access layer (USBDeviceAccess); the bulk transfers of Ethernet
// links use the raw stream of the Ethernet channel.
#include "USBLinkLayer.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "DriverHandles.h"
#include "EthernetChannel.h"
#include "MicroCommand.h"
#include "MicroPixelReadout.h"
#include "Records.h"
#include "USBDeviceAccess.h"

namespace morv {

// readRecord copies these records out of caller memory, so their layout is pinned here: RWUSBI2C
// reads deviceAddress at offset 4 of a 6-byte record, and USBADControl reads a 4-byte record.
static_assert(sizeof(RWUSBI2CParams) == 6 && offsetof(RWUSBI2CParams, deviceAddress) == 4, "I2C record");
static_assert(sizeof(USBADControlParams) == 4, "A/D control record");

namespace {

// The device layer counts in 32 bits; a larger request can only come back short.
uint32_t deviceLength(uint64_t length) {
    // For example, a 64-bit request of 0x100000000 bytes asks the device for 0xFFFFFFFF. That
    // count can never equal the asked length, so checked reports it as short.
    return length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
}

// The device count is compared with the asked 64-bit length before `length` is overwritten, so the
// caller always learns what really moved. Asking 512 and getting 0 sets length to 0 and returns
// shortCode. A failed vendor request's 0xFFFFFFFF is stored as the length too.
uint16_t checked(uint64_t& length, uint32_t done, uint16_t shortCode) {
    const bool whole = done == length;
    length = done;
    return whole ? static_cast<uint16_t>(MORV_ERR_NO_ERROR) : shortCode;
}

// A record with any of the three family fields non-zero marks a camera with a separate pixel IN
// pipe.
bool pixelPipeEngine(const DriverHandleRecord& r) {
    return r.family16 != 0 || r.family21 != 0 || r.family20 != 0;
}

}  // namespace

uint16_t USBOpenDevice(int16_t command, const void* params) {
    return USBIDRIVER_OpenDevice(command, params);
}

uint16_t USBWrite(const void* buffer, uint64_t& length) {
    return checked(length, USBIDRIVER_WriteOutPipe(buffer, deviceLength(length)), MORV_ERR_TX_TIMEOUT);
}

uint16_t USBRead(bool pixelData, void* buffer, uint64_t& length) {
    const uint32_t asked = deviceLength(length);
    // Only a pixel read on such a camera takes the pixel pipe. A pixel read on any other camera,
    // and every non-pixel read, share the command IN pipe.
    const uint32_t done = pixelData && pixelPipeEngine(CurrentRecord()) ? USBIDRIVER_ReadPixelPipe(buffer, asked)
                                                                        : USBIDRIVER_ReadInPipe(buffer, asked);
    return checked(length, done, MORV_ERR_RX_TIMEOUT);
}

uint16_t USBWriteAlt(const void* buffer, uint64_t& length) {
    return checked(length, USBIDRIVER_WriteAltOutPipe(buffer, deviceLength(length)), MORV_ERR_TX_TIMEOUT);
}

uint16_t USBReadAlt(void* buffer, uint64_t& length) {
    return checked(length, USBIDRIVER_ReadAltInPipe(buffer, deviceLength(length)), MORV_ERR_RX_TIMEOUT);
}

uint16_t USBVendorIn(void* buffer, uint64_t& length, uint16_t value, uint16_t index) {
    return checked(length, USBIDRIVER_VendorInRequest(buffer, deviceLength(length), value, index),
                   MORV_ERR_RX_TIMEOUT);
}

uint16_t USBVendorOut(const void* buffer, uint64_t& length, uint16_t value, uint16_t index, uint8_t request) {
    return checked(length, USBIDRIVER_VendorOutRequest(buffer, deviceLength(length), value, index, request),
                   MORV_ERR_TX_TIMEOUT);
}

uint16_t USBVendorOutDword(const void* buffer, uint64_t& length, uint32_t value, uint8_t request) {
    return checked(length, USBIDRIVER_VendorOutDwordRequest(buffer, deviceLength(length), value, 0, request),
                   MORV_ERR_TX_TIMEOUT);
}

uint16_t USBFlush() {
    (void)USBIDRIVER_FlushPipes();  // always true
    return MORV_ERR_NO_ERROR;
}

// `length` is preset to the requested size because both the USB and Ethernet paths take it in and
// out by reference. An unknown link type reports 0 moved.
uint16_t BulkRead(const BulkIOParams& params, uint64_t& length) {
    length = params.dataLength;
    switch (CurrentRecord().linkType) {
        case LINK_USB:
            return USBRead(params.isPixelData != 0, params.dataPtr, length);
        case LINK_ETHERNET:
        case LINK_ETHERNET_USB:
            // The Ethernet and Ethernet-USB links both bypass the USB layer and use the channel's
            // raw stream.
            return ETHRecvRaw(params.dataPtr, length);
        default:
            length = 0;
            return MORV_ERR_DEVICE_NOT_IMPLEMENTED;
    }
}

uint16_t BulkWrite(const BulkIOParams& params, uint64_t& length) {
    length = params.dataLength;
    switch (CurrentRecord().linkType) {
        case LINK_USB:
            return USBWrite(params.dataPtr, length);
        case LINK_ETHERNET:
        case LINK_ETHERNET_USB:
            return ETHSendRaw(params.dataPtr, length);
        default:
            length = 0;
            return MORV_ERR_DEVICE_NOT_IMPLEMENTED;
    }
}

uint16_t BulkFlush() {
    const DriverHandleRecord& record = CurrentRecord();
    switch (record.linkType) {
        case LINK_USB: {
            // The camera is first told, through the RS_DUMP_FIFO readout sub-command, to empty its
            // FIFO. Only if that succeeds are the host pipes flushed; otherwise the command's
            // error is returned and the pipes are left as they are.
            uint8_t dumpFifo[1] = {RS_DUMP_FIFO};
            const uint16_t error =
                morv::MicroCommand(MC_READOUT, static_cast<uint16_t>(record.cameraType), dumpFifo, nullptr);
            return error != MORV_ERR_NO_ERROR ? error : USBFlush();
        }
        case LINK_ETHERNET:
        case LINK_ETHERNET_USB:
            return MORV_ERR_NO_ERROR;  // the server keeps nothing to flush
        default:
            return MORV_ERR_DEVICE_NOT_IMPLEMENTED;
    }
}

// The checks run in a set order. Params must not be null. A non-zero length needs a data pointer,
// while a zero length with a null pointer passes. A flush is served before `results` is looked at,
// so it needs no results. Only read and write require `results`.
uint16_t BulkIO(const void* params, void* results) {
    if (params == nullptr) return MORV_ERR_BAD_PARAMETER;
    const auto request = readRecord<BulkIOParams>(params);
    if (request.dataLength > 0 && request.dataPtr == nullptr) return MORV_ERR_BAD_PARAMETER;
    if (request.bioCommand == BIO_FLUSH) return BulkFlush();
    if (request.bioCommand != BIO_READ && request.bioCommand != BIO_WRITE) return MORV_ERR_BAD_PARAMETER;
    if (results == nullptr) return MORV_ERR_BAD_PARAMETER;
    uint64_t length = 0;
    const uint16_t error = request.bioCommand == BIO_READ ? BulkRead(request, length) : BulkWrite(request, length);
    // The results record is written even when the transfer failed, so the caller sees the partial
    // count.
    writeRecord(results, BulkIOResults{length});
    return error;
}

namespace {

// MC_READOUT records: the sub-command, then fields at their natural offsets.
template <std::size_t N>
struct ReadoutRecord {
    // The bytes start at zero, so any offset a wrapper leaves unset goes out as 0. Examples are
    // byte 3 and byte 9 of the RS_DUMP_ROWS record.
    uint8_t bytes[N] = {};
    void byte(std::size_t offset, uint8_t v) { bytes[offset] = v; }
    // memcpy stores the word in host byte order at any offset, without an unaligned 16-bit store.
    void word(std::size_t offset, uint16_t v) { std::memcpy(bytes + offset, &v, sizeof v); }
};

uint16_t readout(void* record, void* results = nullptr) {
    return morv::MicroCommand(MC_READOUT, static_cast<uint16_t>(CurrentRecord().cameraType), record, results);
}

// These tables are indexed by the A/D command number (0 to 9). Camera type 17 uses its own
// register numbers.
constexpr uint8_t AD_REGISTERS_TYPE17[10] = {4, 7, 11, 14, 12, 15, 3, 6, 11, 14};
constexpr uint8_t AD_REGISTERS[10] = {2, 5, 3, 6, 4, 7, 2, 5, 3, 6};
constexpr uint16_t AD_LAST_COMMAND = 20;
constexpr uint16_t AD_COMMANDS = 10;

}  // namespace

uint16_t USBManClocks(uint8_t value) {
    ReadoutRecord<2> r;
    r.byte(0, RS_MAN_CLOCKS);
    r.byte(1, value);
    return readout(r.bytes);
}

uint16_t USBDumpRows(uint8_t ccd, uint16_t columns, uint16_t lines, uint8_t vbin, uint32_t k) {
    uint32_t mask = 0;
    // Each pass doubles p and shifts one more 1 bit into the mask. For k = 5: p=1 gives mask 1,
    // p=2 gives 3, p=4 gives 7, then p=8 stops the loop, leaving 7. A k of 0 or 1 gives 0. p is
    // 64-bit, so doubling past any 32-bit k cannot overflow.
    for (uint64_t p = 1; p < k; p *= 2) mask = (mask * 2 + 1) & 0xFF;
    ReadoutRecord<10> r;
    r.byte(0, RS_DUMP_ROWS);
    r.byte(1, ccd);
    r.byte(2, vbin);
    r.word(4, columns);
    r.word(6, lines);
    r.byte(8, static_cast<uint8_t>(mask));
    return readout(r.bytes);
}

uint16_t USBClearCCD(uint8_t ccd, uint16_t rows, uint16_t columns, uint16_t clears) {
    ReadoutRecord<6> r;
    r.byte(0, RS_CLEAR_CCD);
    r.byte(1, ccd);
    r.word(2, columns);
    // For example, 1000 rows times 100 clears is 100000, which is sent as 100000 − 65536 = 34464.
    r.word(4, static_cast<uint16_t>(rows * clears));  // the camera takes the product in 16 bits
    return readout(r.bytes);
}

uint8_t USBSetVdd(uint8_t value) {
    ReadoutRecord<2> r;
    r.byte(0, RS_SET_VDD);
    r.byte(1, value);
    // The reply is zeroed beforehand, so a failed or empty reply returns 0 from reply[1].
    uint8_t reply[2] = {0, 0};
    (void)readout(r.bytes, reply);  // the reply byte says it all; a failure leaves it 0
    return reply[1];
}

uint16_t USBGetPixels(uint16_t ccd, void* destination, uint16_t firstPixel, uint16_t pixelCount, uint16_t /*c*/,
                      uint16_t /*d*/) {
    DriverHandleRecord& record = CurrentRecord();
    // pixelChannel is reset on every call. It stays 1 only after a right-side read on a model21 1
    // or 2 camera.
    record.pixelChannel = 0;
    ReadoutRecord<6> r;
    r.byte(0, RS_OFFSET_PIXELS);
    r.word(2, firstPixel);
    r.word(4, pixelCount);
    switch (record.cameraType) {
        case 17:
        case 19: {
            // The channel maps ccd 0 to 2, 1 to 4 and 2 to 5. Any other ccd is taken as 128 plus
            // the channel, so ccd 130 gives channel 2.
            const uint8_t channel = ccd == 0 ? 2 : ccd == 1 ? 4 : ccd == 2 ? 5 : static_cast<uint8_t>(ccd - 128);
            r.byte(1, channel);
            return readout(r.bytes, destination);
        }
        case 21:
            // On models 1 and 2, ccd 1 switches to the right-side sub-command. Model 0 reads with
            // the left one. Any other model is refused before anything is sent.
            if (record.model21 == 1 || record.model21 == 2) {
                if (ccd == 1) {
                    record.pixelChannel = 1;
                    r.byte(0, RS_OFFSET_PIXELS_RIGHT);
                }
            } else if (record.model21 != 0) {
                std::fputs("parusbio.c --> USBGetPixels : CE_DEVICE_NOT_IMPLEMENTED\n", stderr);
                return MORV_ERR_DEVICE_NOT_IMPLEMENTED;
            }
            return readout(r.bytes, destination);
        default: {
            const auto type = static_cast<uint16_t>(record.cameraType);
            // Cameras of other types set up a one-line readout and then fetch it.
            uint16_t error = MicroInitPixelReadout(type, static_cast<int16_t>(ccd), static_cast<int16_t>(firstPixel),
                                                   static_cast<int16_t>(pixelCount), 0, 1, 1, 1);
            if (error == MORV_ERR_NO_ERROR) error = MicroGetPixels(type, static_cast<uint16_t*>(destination));
            // Type 15 is sent RS_END_READOUT even when setup or fetch failed. Its result is
            // ignored, so the earlier error is what gets returned.
            if (type == 15) {
                ReadoutRecord<2> end;
                end.byte(0, RS_END_READOUT);
                end.byte(1, static_cast<uint8_t>(ccd));
                (void)readout(end.bytes);
            }
            return error;
        }
    }
}

uint16_t USBADControl(const void* params) {
    if (params == nullptr) return MORV_ERR_BAD_PARAMETER;
    const auto request = readRecord<USBADControlParams>(params);
    // With both bounds, only commands 0 to 9 pass, which matches the size of the register tables.
    if (request.command > AD_LAST_COMMAND || request.command >= AD_COMMANDS) return MORV_ERR_BAD_PARAMETER;
    const DriverHandleRecord& record = CurrentRecord();
    const uint8_t reg = (record.cameraType == 17 ? AD_REGISTERS_TYPE17 : AD_REGISTERS)[request.command];
    int32_t v = request.data;
    // Even commands are gains clamped to 0..63. Odd ones are offsets clamped to ±255. For −10: v
    // becomes 266 = 0x10A, byte 1 is reg*16 + 1 and byte 2 is 0x0A. For +300: v is 255, byte 1 is
    // reg*16 and byte 2 is 0xFF. With reg at most 15 and v >> 8 at most 1, byte 1 stays within 8
    // bits.
    if (request.command % 2 == 0) {
        v = v < 0 ? 0 : v > 63 ? 63 : v;
    } else {
        v = v < -255 ? -255 : v > 255 ? 255 : v;
        if (v < 0) v = 256 - v;  // bit 8 carries the sign, the low byte the magnitude
    }
    ReadoutRecord<3> r;
    // Commands 8 and 9 address the right-side A/D.
    r.byte(0, request.command >= 8 ? RS_WRITE_AD_RIGHT : RS_WRITE_AD);
    r.byte(1, static_cast<uint8_t>(reg * 16 + (v >> 8)));
    r.byte(2, static_cast<uint8_t>(v & 0xFF));
    return readout(r.bytes);
}

uint16_t RWUSBI2C(void* params, void* results) {
    const DriverHandleRecord& record = CurrentRecord();
    // The command is allowed for the first-free or numbered USB device codes, or for a camera
    // behind an Ethernet-USB link. Anything else is refused before `params` is examined.
    const bool usbDevice = record.deviceCode == DEVICE_USB_FIRST_FREE ||
                           (record.deviceCode >= DEVICE_USB_1 && record.deviceCode <= DEVICE_USB_8);
    if (!usbDevice && record.linkType != LINK_ETHERNET_USB) return MORV_ERR_BAD_CAMERA_COMMAND;
    if (params == nullptr) return MORV_ERR_BAD_PARAMETER;
    // Apart from this one address check, `params` is forwarded unchanged as the MC_EEPROM payload.
    if (readRecord<RWUSBI2CParams>(params).deviceAddress == I2C_DEVICE_REFUSED) return MORV_ERR_BAD_PARAMETER;
    return morv::MicroCommand(MC_EEPROM, static_cast<uint16_t>(record.cameraType), params, results);
}

}  // namespace morv
