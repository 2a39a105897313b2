// USB link layer over the device access layer (USBDeviceAccess). The Ethernet stream of the bulk
// transfers is not in the library yet: those branches answer "Device not Implemented".
#include "USBLinkLayer.h"

#include "DriverHandles.h"
#include "MicroCommand.h"
#include "Records.h"
#include "USBDeviceAccess.h"

namespace morv {
namespace {

// The device layer counts in 32 bits; a larger request can only come back short.
uint32_t deviceLength(uint64_t length) {
    return length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
}

uint16_t checked(uint64_t& length, uint32_t done, uint16_t shortCode) {
    const bool whole = done == length;
    length = done;
    return whole ? static_cast<uint16_t>(MORV_ERR_NO_ERROR) : shortCode;
}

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

uint16_t BulkRead(const BulkIOParams& params, uint64_t& length) {
    length = params.dataLength;
    if (CurrentRecord().linkType == LINK_USB) return USBRead(params.isPixelData != 0, params.dataPtr, length);
    length = 0;
    return MORV_ERR_DEVICE_NOT_IMPLEMENTED;
}

uint16_t BulkWrite(const BulkIOParams& params, uint64_t& length) {
    length = params.dataLength;
    if (CurrentRecord().linkType == LINK_USB) return USBWrite(params.dataPtr, length);
    length = 0;
    return MORV_ERR_DEVICE_NOT_IMPLEMENTED;
}

uint16_t BulkFlush() {
    const DriverHandleRecord& record = CurrentRecord();
    switch (record.linkType) {
        case LINK_USB: {
            const uint8_t dumpFifo[1] = {RS_DUMP_FIFO};
            const uint16_t error =
                MicroCommand(MC_READOUT, static_cast<uint16_t>(record.cameraType), dumpFifo, nullptr);
            return error != MORV_ERR_NO_ERROR ? error : USBFlush();
        }
        case LINK_ETHERNET:
        case LINK_ETHERNET_USB:
            return MORV_ERR_NO_ERROR;  // the server keeps nothing to flush
        default:
            return MORV_ERR_DEVICE_NOT_IMPLEMENTED;
    }
}

uint16_t BulkIO(const void* params, void* results) {
    if (params == nullptr) return MORV_ERR_BAD_PARAMETER;
    const auto request = readRecord<BulkIOParams>(params);
    if (request.dataLength > 0 && request.dataPtr == nullptr) return MORV_ERR_BAD_PARAMETER;
    if (request.bioCommand == BIO_FLUSH) return BulkFlush();
    if (request.bioCommand != BIO_READ && request.bioCommand != BIO_WRITE) return MORV_ERR_BAD_PARAMETER;
    if (results == nullptr) return MORV_ERR_BAD_PARAMETER;
    uint64_t length = 0;
    const uint16_t error = request.bioCommand == BIO_READ ? BulkRead(request, length) : BulkWrite(request, length);
    writeRecord(results, BulkIOResults{length});
    return error;
}

}  // namespace morv
