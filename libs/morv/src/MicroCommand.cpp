// Micro-controller commands over the handle's link: USB pipes, or IOCTL frames to a camera server.
#include "MicroCommand.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "ByteText.h"
#include "Clock.h"
#include "DriverHandles.h"
#include "EthernetChannel.h"
#include "MicroPayloads.h"
#include "USBLinkLayer.h"
#include "morvudrv.h"

namespace morv {

// The status record is filled by field layout, so its size and auxCode's offset are pinned.
static_assert(sizeof(MicroStatusResults) == 48 && offsetof(MicroStatusResults, auxCode) == 36,
              "status record in natural alignment");

namespace {

// One frame buffer and one reply buffer are shared by all commands. A command's reply must be read
// before the next command is built.
std::array<uint8_t, MICRO_FRAME_SIZE> microFrame;
std::array<uint8_t, MICRO_REPLY_SIZE> microReply;

enum class ReplyForm { None, Ack, Data, Pixels, Refused };

// Only these commands are sent without a parameter record.
bool readsParams(uint16_t command) {
    switch (command) {
        case MC_TEMP_STATUS:
        case MC_GET_VERSION:
        case MC_STATUS:
        case MC_CONTROL_CCD:
            return false;
        default:
            return true;
    }
}

// Picks how the reply is read. For MC_EEPROM the record's word 1 decides (nonzero acknowledges
// only); for MC_SYSTEM and MC_READOUT the subcommand byte decides. A readout subcommand past the
// last known one is refused.
ReplyForm replyForm(uint16_t command, const void* params) {
    switch (command) {
        case MC_START_EXPOSURE: case MC_END_EXPOSURE: case MC_REGULATE_TEMP: case MC_RELAY: case MC_PULSE:
        case MC_MISC_CONTROL: case MC_SYSTEM_TEST: case MC_CONTROL_CCD: case MC_REGULATE_TEMP2:
            return ReplyForm::Ack;
        case MC_TEMP_STATUS: case MC_GET_VERSION: case MC_STATUS: case MC_TX_BYTES:
            return ReplyForm::Data;
        case MC_EEPROM:
            return RecordWord(params, 1) != 0 ? ReplyForm::Ack : ReplyForm::Data;
        case MC_SYSTEM:
            switch (RecordByte(params, 0)) {
                case 1: case 3: case 6: case 8: case 10: return ReplyForm::Ack;
                case 0: case 2: case 5: case 7: case 9: return ReplyForm::Data;
                default: return ReplyForm::None;
            }
        case MC_READOUT: {
            const uint8_t sub = RecordByte(params, 0);
            if (sub > LAST_RS_SUBCOMMAND) return ReplyForm::Refused;
            if (IsPixelDownload(command, params)) return ReplyForm::Pixels;
            if (sub == RS_SET_VDD || sub == RS_SETUP_TDI || sub == RS_GET_PIXCNT || sub == RS_READ_AD)
                return ReplyForm::Data;
            return ReplyForm::Ack;
        }
        default:
            return ReplyForm::None;
    }
}

uint16_t ackCode(uint8_t byte) {
    switch (byte) {
        case MICRO_ACK: return MORV_ERR_NO_ERROR;
        case MICRO_NAK: return MORV_ERR_NAK_RECEIVED;
        case MICRO_CAN: return MORV_ERR_CAN_RECEIVED;
        default: return MORV_ERR_UNKNOWN_RESPONSE;
    }
}

// Replies whose header is checked: all but the pixel downloads and RS_READ_AD.
bool headerChecked(uint16_t command, const void* params) {
    // Every other command's reply header is checked.
    if (command != MC_READOUT) return true;
    const uint8_t sub = RecordByte(params, 0);
    return sub == RS_SET_VDD || sub == RS_SETUP_TDI || sub == RS_GET_PIXCNT;
}

}  // namespace

bool IsPixelDownload(uint16_t command, const void* params) {
    if (command != MC_READOUT || params == nullptr) return false;
    switch (RecordByte(params, 0)) {
        case RS_DLP_ROW: case RS_DL_ROW: case RS_DLP_ROWS: case RS_DLPP_ROWS: case RS_OFFSET_PIXELS:
        case RS_RX_PIXELS: case RS_OFFSET_PIXELS_RIGHT:
            return true;
        default:
            return false;
    }
}

// Data length excludes the 2-byte header; pixel downloads have no header. Example: RS_RX_PIXELS
// with w1 = 1 and w2 = 16 is (65536 + 16) x 2 = 131104 bytes.
uint16_t MicroReplyLength(uint16_t command, uint16_t cameraType, const void* params, uint32_t& dataLength,
                          uint32_t& totalLength) {
    uint32_t header = 2;
    switch (command) {
        case MC_TEMP_STATUS:
            dataLength = cameraType == 17 || cameraType == 19 ? 8 : 5;
            break;
        case MC_GET_VERSION:
            dataLength = 2;
            break;
        case MC_EEPROM:
        case MC_TX_BYTES:
            dataLength = 1;
            break;
        case MC_STATUS:
            dataLength = cameraType == 6 || cameraType == 8 ? 2 : 3;
            break;
        case MC_SYSTEM:
            switch (RecordByte(params, 0)) {
                case 0: case 2: case 9:
                    // A read asking for more than MC_SYSTEM_READ_MAX bytes is refused; a valid one
                    // always expects the maximum.
                    if (RecordByte(params, 1) > MC_SYSTEM_READ_MAX) return MORV_ERR_BAD_PARAMETER;
                    dataLength = MC_SYSTEM_READ_MAX;
                    break;
                case 7: dataLength = 1; break;
                case 8: dataLength = 0; break;
                default: return MORV_ERR_BAD_PC_COMMAND;
            }
            break;
        case MC_READOUT: {
            // Only the pixel downloads carry the words their sizes come from.
            const bool pixels = IsPixelDownload(command, params);
            const uint32_t w1 = pixels ? RecordWord(params, 1) : 0;
            const uint32_t w2 = pixels ? RecordWord(params, 2) : 0;
            switch (RecordByte(params, 0)) {
                case RS_SET_VDD: case RS_SETUP_TDI: case RS_GET_PIXCNT: dataLength = 2; break;
                case RS_READ_AD: dataLength = 4; break;
                case RS_DLP_ROW: case RS_DL_ROW: dataLength = w1 * 2; header = 0; break;
                case RS_DLP_ROWS: case RS_DLPP_ROWS: dataLength = w1 * w2 * 2; header = 0; break;
                case RS_OFFSET_PIXELS: case RS_OFFSET_PIXELS_RIGHT: dataLength = w2 * 2; header = 0; break;
                case RS_RX_PIXELS: dataLength = ((w1 << 16) + w2) * 2; header = 0; break;
                default: dataLength = 0; break;
            }
            break;
        }
        default:
            return MORV_ERR_BAD_PC_COMMAND;
    }
    totalLength = dataLength + header;
    return MORV_ERR_NO_ERROR;
}

uint16_t BuildMicroCommand(uint16_t command, uint16_t cameraType, void* params, uint16_t& frameLength,
                           uint16_t& replyLength) {
    microFrame[0] = MICRO_START_BYTE;
    // The command sits in the high nibble of byte 1; the payload's nibble is added into the low
    // nibble once it is encoded.
    microFrame[1] = static_cast<uint8_t>(command << 4);
    MicroPayload payload;
    const uint16_t error =
        EncodeMicroPayload(command, cameraType, params, microFrame.data() + 2, microFrame.size() - 2, payload);
    if (error != MORV_ERR_NO_ERROR) return error;
    microFrame[1] = static_cast<uint8_t>(microFrame[1] + payload.nibble);
    // RS_RX_PIXELS only receives: its frame is never sent on a USB link.
    const bool receiveOnly = command == MC_READOUT && RecordByte(params, 0) == RS_RX_PIXELS;
    frameLength = receiveOnly ? 0 : static_cast<uint16_t>(payload.length + 2);
    replyLength = payload.replyLength;
    return MORV_ERR_NO_ERROR;
}

uint16_t SendMicroBlock(uint16_t command, uint16_t cameraType, const void* params, void* results,
                        const uint8_t* frame, uint16_t frameLength, uint16_t& replyLength) {
    const DriverHandleRecord& record = CurrentRecord();
    switch (record.linkType) {
        case LINK_USB: {
            // A zero-length frame (RS_RX_PIXELS) sends nothing, and the pixels are read in
            // ReadMicroData.
            if (frameLength == 0) return MORV_ERR_NO_ERROR;
            uint64_t length = frameLength;
            return USBWrite(frame, length);
        }
        case LINK_ETHERNET: {
            // A reply the request does not size is fetched later into the 64-byte reply buffer:
            // refuse one that would not fit before anything is sent.
            uint32_t expected = replyLength;
            if (expected == 0) {
                uint32_t data = 0;
                const uint16_t error = MicroReplyLength(command, cameraType, params, data, expected);
                if (error != MORV_ERR_NO_ERROR) return error;
            }
            // The limit is checked against the reply's full size, including when the request
            // itself gave no count.
            if (expected > ETH_MICRO_REPLY_MAX) return MORV_ERR_MEMORY_ERROR;
            uint32_t n = frameLength;
            uint32_t m = replyLength;
            const uint16_t error = ETHSendMicroBlock(frame, n, microReply.data(), m, false, false);
            replyLength = static_cast<uint16_t>(m);
            return error;
        }
        case LINK_ETHERNET_USB: {
            uint32_t expected = replyLength;
            uint32_t extra = 0;
            if (expected == 0) {
                uint32_t data = 0;
                const uint16_t error = MicroReplyLength(command, cameraType, params, data, expected);
                if (error != MORV_ERR_NO_ERROR) return error;
                extra = expected;
            }
            // Example: a request-sized reply of 5 becomes 6 with extra 1, leaving replyLength 5.
            // An unsized reply puts its whole total into extra, so replyLength comes back 0.
            if (expected % 2 != 0) {  // the server's USB transfers come in even counts
                ++expected;
                ++extra;
            }
            uint32_t n = frameLength;
            uint16_t error = MORV_ERR_NO_ERROR;
            if (IsPixelDownload(command, params)) {
                // Pixel downloads go straight into the caller's buffer. Families 16, 20 and 21 use
                // the pixel pipe; codes 17 and 19 are pipelined once the transfer is large enough.
                const bool pixelPipe = record.family16 != 0 || record.family21 != 0 || record.family20 != 0;
                const bool pipeline = (cameraType == 17 || cameraType == 19) && expected >= ETH_PIPELINE_MIN_BYTES;
                error = ETHSendMicroBlock(frame, n, results, expected, pixelPipe, pipeline);
            } else {
                if (expected > microReply.size()) return MORV_ERR_MEMORY_ERROR;
                error = ETHSendMicroBlock(frame, n, microReply.data(), expected, false, false);
            }
            // replyLength is left alone on error.
            if (error == MORV_ERR_NO_ERROR) replyLength = static_cast<uint16_t>(expected - extra);
            return error;
        }
        default:
            return MORV_ERR_DEVICE_NOT_IMPLEMENTED;
    }
}

uint16_t ReadMicroAck(uint16_t replyLength) {
    uint32_t want = 0;
    uint32_t got = 0;
    switch (CurrentRecord().linkType) {
        case LINK_USB: {
            uint64_t length = 2;  // a USB acknowledge is a 2-byte transfer
            const uint16_t error = USBRead(false, microReply.data(), length);
            if (error != MORV_ERR_NO_ERROR) return error;
            want = got = 2;
            break;
        }
        case LINK_ETHERNET:
            want = 1;
            // On a server link a nonzero replyLength is the count already received with the
            // request. A zero one means the single acknowledge byte must be fetched now.
            got = replyLength;  // the count that came with the request
            if (replyLength == 0) {
                got = 1;
                const uint16_t error = ETHReadMicroReply(microReply.data(), got);
                if (error != MORV_ERR_NO_ERROR) return error;
            }
            break;
        case LINK_ETHERNET_USB:
            // The acknowledge came back with the send, so only the byte in the reply buffer is
            // checked.
            want = got = 2;
            break;
        default:
            return MORV_ERR_DEVICE_NOT_IMPLEMENTED;
    }
    // A short or wrong-sized reply counts as a timeout before the acknowledge byte is read.
    if (got != want) return MORV_ERR_RX_TIMEOUT;
    return ackCode(microReply[0]);
}

uint16_t ReadMicroData(uint16_t command, uint16_t cameraType, void* results, const void* params,
                       uint16_t replyLength) {
    uint32_t dataLength = 0;
    if (replyLength != 0) {
        // A known reply length includes the 2-byte header, which is taken off here.
        dataLength = replyLength - 2u;
    } else {
        uint32_t total = 0;
        const uint16_t error = MicroReplyLength(command, cameraType, params, dataLength, total);
        if (error != MORV_ERR_NO_ERROR) return error;
    }
    const bool pixels = IsPixelDownload(command, params);
    uint32_t n = 0;
    switch (CurrentRecord().linkType) {
        case LINK_USB: {
            if (pixels) {
                uint64_t length = dataLength;
                return USBRead(true, results, length);
            }
            // Header plus data, rounded up to an even count. Example: 5 data bytes read 8; 2 data
            // bytes read 4.
            uint64_t length = (dataLength + 2 + 1) & ~uint64_t{1};
            if (length > microReply.size()) return MORV_ERR_MEMORY_ERROR;
            const uint16_t error = USBRead(false, microReply.data(), length);
            if (error != MORV_ERR_NO_ERROR) return error;
            n = static_cast<uint32_t>(length);
            break;
        }
        case LINK_ETHERNET:
            if (replyLength == 0) {
                // Pixels go straight to the caller; anything else is a short frame.
                n = pixels ? dataLength : dataLength + 2;
                const uint16_t error = ETHReadMicroReply(pixels ? results : microReply.data(), n);
                if (error != MORV_ERR_NO_ERROR) return error;
            } else {
                n = replyLength;
            }
            break;
        case LINK_ETHERNET_USB:
            // The data is already in the buffer from the send; only the count is needed.
            n = replyLength != 0 ? replyLength : dataLength;
            break;
        default:
            return MORV_ERR_DEVICE_NOT_IMPLEMENTED;
    }
    if (pixels) return MORV_ERR_NO_ERROR;
    if (headerChecked(command, params)) {
        MicroHook();
        // A reply of two bytes or fewer may be a bare NAK or CAN. A longer one must start with the
        // start byte and echo the command nibble plus the data length.
        if (n <= 2) {
            if (microReply[0] == MICRO_NAK) return MORV_ERR_NAK_RECEIVED;
            if (microReply[0] == MICRO_CAN) return MORV_ERR_CAN_RECEIVED;
        } else if (microReply[0] != MICRO_START_BYTE ||
                   microReply[1] != static_cast<uint32_t>(command << 4) + dataLength) {
            return MORV_ERR_UNKNOWN_RESPONSE;
        }
    }
    // Decoding skips the 2-byte header. A short reply that is neither NAK nor CAN is decoded as it
    // stands.
    DecodeMicroReply(command, cameraType, params, microReply.data() + 2, results);
    return MORV_ERR_NO_ERROR;
}

uint16_t ValidateMicroResponse(uint16_t command, uint16_t cameraType, void* results, const void* params,
                               uint16_t replyLength) {
    switch (replyForm(command, params)) {
        case ReplyForm::Ack: {
            const uint16_t error = ReadMicroAck(replyLength);
            // An EEPROM command addressed to device A0 waits for the write to settle, even when
            // the acknowledge failed.
            if (command == MC_EEPROM && RecordByte(params, 4) == EEPROM_DEVICE_A0)
                SleepMilliseconds(EEPROM_WRITE_SETTLE_MS);
            return error;
        }
        case ReplyForm::Pixels:
            if (results == nullptr) return MORV_ERR_BAD_PARAMETER;
            return ReadMicroData(command, cameraType, results, params, replyLength);
        case ReplyForm::Data:
            return ReadMicroData(command, cameraType, results, params, replyLength);
        case ReplyForm::Refused:
            return MORV_ERR_BAD_PARAMETER;
        case ReplyForm::None:
            return MORV_ERR_NO_ERROR;
    }
    return MORV_ERR_NO_ERROR;
}

uint16_t MicroCommand(uint16_t command, uint16_t cameraType, void* params, void* results) {
    // With pixel downloads turned off in the driver controls, they return success without touching
    // the link or the results.
    if (DriverControlValue(DC_PIXEL_DOWNLOADS) == 0 && IsPixelDownload(command, params)) return MORV_ERR_NO_ERROR;
    // Commands up to MC_READOUT are known except 13, along with MC_REGULATE_TEMP2.
    const bool known = (command <= MC_READOUT && command != 13) || command == MC_REGULATE_TEMP2;
    if (!known) return MORV_ERR_BAD_CAMERA_COMMAND;
    // Record problems are refused before anything is sent, so no reply is left unread.
    if (params == nullptr && readsParams(command)) return MORV_ERR_BAD_PARAMETER;
    const ReplyForm form = replyForm(command, params);
    // Data and pixel replies need somewhere to go, so a null results pointer is refused before
    // sending.
    if ((form == ReplyForm::Data || form == ReplyForm::Pixels) && results == nullptr) return MORV_ERR_BAD_PARAMETER;
    uint16_t frameLength = 0;
    uint16_t replyLength = 0;
    uint16_t error = BuildMicroCommand(command, cameraType, params, frameLength, replyLength);
    if (error != MORV_ERR_NO_ERROR) return error;
    // SendMicroBlock may rewrite replyLength with what the link returned, and that count then
    // guides how the reply is read.
    error = SendMicroBlock(command, cameraType, params, results, microFrame.data(), frameLength, replyLength);
    if (error != MORV_ERR_NO_ERROR) return error;
    return ValidateMicroResponse(command, cameraType, results, params, replyLength);
}

}  // namespace morv

// Only the low 16 bits of the command and the camera type are used.
extern "C" int16_t MicroCommand(int32_t command, int32_t cameraType, void* params, void* results) {
    try {
        morv::SelectCurrentRecord();  // the handle CC_SET_DRIVER_HANDLE made current
        return static_cast<int16_t>(morv::MicroCommand(static_cast<uint16_t>(command & 0xFFFF),
                                                       static_cast<uint16_t>(cameraType & 0xFFFF), params, results));
    } catch (...) {
        return MORV_ERR_OS_ERROR;  // no exception may cross the C entry point
    }
}
