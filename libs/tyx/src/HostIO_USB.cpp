// USB-FIFO transport over libftdi1: listing with the serial and description rules, the bridge
// set-up of an open, the polled read under one deadline, and reply packets.
#include "HostIO_USB.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "Clock.h"
#include "SettingsRegistry.h"
#include "TYXConstants.h"

using namespace tyx;

namespace {

// libftdi1 reports failure as negative codes, and the transport returns their magnitude: -3
// becomes 3.
int magnitude(int status) {
    return status < 0 ? -status : status;
}

// A string libftdi1 filled (or left zeroed), read no further than its buffer.
std::string bounded(const char* buffer, std::size_t size) {
    // The copy stops at the first NUL, or at the end of the buffer if libftdi1 filled all of it.
    const auto* end = std::find(buffer, buffer + size, '\0');
    return std::string(buffer, end);
}

// A libftdi1 context of its own for one listing, released however the listing ends.
struct ScratchContext {
    ftdi_context context{};
    // Members are initialised in declaration order: the context is zeroed first, then ftdi_init
    // runs on it and its result is kept for the caller to check. The destructor deinitialises the
    // context whether or not init succeeded.
    int status = ftdi_init(&context);
    ScratchContext() = default;
    ~ScratchContext() { ftdi_deinit(&context); }
    ScratchContext(const ScratchContext&) = delete;
    ScratchContext& operator=(const ScratchContext&) = delete;
};

// Removes every trailing copy of c: "ABCAA" with 'A' becomes "ABC".
void dropTrailing(std::string& text, char c) {
    while (!text.empty() && text.back() == c) text.pop_back();
}

}  // namespace

// Listing searches two vendor/product pairs, the FIFO bridge and the high-speed FIFO bridge.
HostIO_USB::HostIO_USB()
    : timeouts_(TransportTimeouts::fromSettings()),
      log_(LOG_FILE_NAME, LOG_KEY_USB, LOG_TAG_USB),
      ids_{VidPid(USB_VENDOR_ID, USB_PRODUCT_ID_FIFO), VidPid(USB_VENDOR_ID, USB_PRODUCT_ID_HS_FIFO)} {
    // The context used for opening is initialised once here and renewed by each Close.
    lastStatus_ = ftdi_init(&context_);
}

HostIO_USB::~HostIO_USB() {
    ftdi_deinit(&context_);
}

int HostIO_USB::ListDevices(std::vector<CameraID>& list) {
    log_.Write(LOG_LEVEL_NORMAL, "List All Devices Started");
    list.clear();
    // libftdi1 reads strings through a context's open handle (whatever device is named) and
    // closes it: a context of its own keeps an open camera out of the listing.
    ScratchContext scratch;
    // A failed init is reported as the result, and the loop below then does nothing.
    lastStatus_ = scratch.status;
    for (const VidPid& id : ids_) {
        if (scratch.status != 0) break;
        ftdi_device_list* devices = nullptr;
        // The search returns the number of devices found, 0 for none, or a negative code. Only a
        // positive count is reset to 0 afterwards, so the method returns the status of the last
        // pair searched.
        lastStatus_ = ftdi_usb_find_all(&scratch.context, &devices, id.Vid, id.Pid);
        if (lastStatus_ > 0) {
            int index = 0;
            // At most USB_MAX_DEVICES_PER_ID devices are taken per pair. Skipped channels still
            // count toward index.
            for (ftdi_device_list* node = devices; node != nullptr && index < USB_MAX_DEVICES_PER_ID;
                 node = node->next, ++index) {
                // Zeroed first: a string that cannot be read stays empty.
                char manufacturer[USB_MANUFACTURER_BYTES] = {};
                char description[USB_STRING_BYTES] = {};
                char serial[USB_STRING_BYTES] = {};
                (void)ftdi_usb_get_strings(&scratch.context, node->dev, manufacturer, sizeof manufacturer,
                                           description, sizeof description, serial, sizeof serial);
                const std::string channelSerial = bounded(serial, sizeof serial);
                std::string serialNumber = channelSerial;
                for (char& c : serialNumber)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                std::string desc = bounded(description, sizeof description);
                // Channels whose serial is empty or ends in 'B' are skipped. A two-channel bridge
                // therefore gives one record, for the channel whose serial does not end in 'B'.
                if (serialNumber.empty() || serialNumber.back() == 'B') continue;
                log_.Write(
                    LOG_LEVEL_NORMAL,
                    "USB ListDevices GetDeviceInfoList found TYX device at index: %d, Serial Number: %s, "
                    "Description: %s",
                    index, channelSerial.c_str(), desc.c_str());
                // The record's serial loses its trailing 'A's: a channel serial "ab12a"
                // upper-cases to "AB12A" and is listed as "AB12", while ChannelSerial keeps
                // "ab12a" for the open.
                dropTrailing(serialNumber, 'A');
                // A description ending in 'A' loses its trailing 'A's and then the spaces before
                // them, so "Camera A" becomes "Camera". Other descriptions are kept whole.
                if (!desc.empty() && desc.back() == 'A') {
                    dropTrailing(desc, 'A');
                    dropTrailing(desc, ' ');
                }
                list.emplace_back(serialNumber, channelSerial, desc, id.Vid, id.Pid, CameraID::CP_USBFIFO);
            }
            lastStatus_ = 0;
        }
        // The list is freed on every pass, including when the search found nothing or failed.
        ftdi_list_free(&devices);
    }
    const int result = magnitude(lastStatus_);
    log_.Write(LOG_LEVEL_NORMAL, "List All Devices done %x", result);
    return result;
}

int HostIO_USB::OpenEx(CameraID id) {
    log_.Write(LOG_LEVEL_NORMAL, "OpenEx name: %s", id.Description.c_str());
    // libftdi1 compares each string it is given exactly, so the bridge is found by the serial it
    // reports itself; the listed texts are cut and upper-cased.
    const std::string& serial = id.ChannelSerial.empty() ? id.SerialNumber : id.ChannelSerial;
    int status = ftdi_set_interface(&context_, INTERFACE_A);
    // Codes are combined with bitwise OR. Any negative code leaves the result negative and
    // non-zero, so one test after several calls catches a failure in any of them.
    status |= ftdi_usb_open_desc(&context_, id.VendorID, id.ProductID, nullptr, serial.c_str());
    // Turns a negative code into 200 plus its magnitude, so an open failing with -3 returns 203,
    // and clears open_.
    auto fail = [this](int running) {
        open_ = false;
        const int n = -running;
        log_.Write(LOG_LEVEL_NORMAL, "OpenEx Failed status: %x", n);
        return 200 + n;
    };
    if (status != 0) return fail(status);

    open_ = true;
    // Only the high-speed bridge has its bit mode reset and then set to synchronous FIFO, with a
    // pause between the two calls.
    if (id.ProductID == USB_PRODUCT_ID_HS_FIFO) {
        status |= ftdi_set_bitmode(&context_, 0xFF, BITMODE_RESET);
        clock().sleepMicros(USB_BITMODE_PAUSE_MICROS);
        status |= ftdi_set_bitmode(&context_, 0xFF, BITMODE_SYNCFF);
        if (log_.LoggingEnabled()) log_.Write(LOG_LEVEL_NORMAL, "SetBitMode (HS) Done status: %x", status);
    }
    status |= ftdi_setflowctrl(&context_, SIO_RTS_CTS_HS);
    // A failure in bit mode or flow control fails the open in the same way as a failed open.
    if (status != 0) return fail(status);

    (void)Purge();

    int inSize = DEFAULT_TRANSFER_SIZE;
    int outSize = DEFAULT_TRANSFER_SIZE;
    {
        SettingsRegistry settings;
        // Both sizes are read in one batch of the settings file; a missing key gives
        // DEFAULT_TRANSFER_SIZE.
        SettingsRegistry::Batch batch(settings);
        inSize = settings.GetNumber(SECTION_API, KEY_USB_IN_SIZE, DEFAULT_TRANSFER_SIZE);
        outSize = settings.GetNumber(SECTION_API, KEY_USB_OUT_SIZE, DEFAULT_TRANSFER_SIZE);
    }
    // Compared as unsigned: a setting from 0 up to just below USB_MIN_TRANSFER_SIZE becomes 0,
    // which SetUSBParameters takes as leaving that direction's chunk size unchanged.
    if (static_cast<unsigned>(inSize) < static_cast<unsigned>(USB_MIN_TRANSFER_SIZE)) inSize = 0;
    if (static_cast<unsigned>(outSize) < static_cast<unsigned>(USB_MIN_TRANSFER_SIZE)) outSize = 0;
    (void)SetUSBParameters(inSize, outSize);

    // From here only the latency timer's status decides the outcome; the open time-outs are set
    // either way.
    status = SetLatencyTimer(USB_LATENCY_MS);
    (void)SetTimeouts(OPEN_READ_TIMEOUT_MS, OPEN_WRITE_TIMEOUT_MS);
    if (status != 0) {
        // The bridge stays open (and flagged so), so that Close releases it.
        log_.Write(LOG_LEVEL_NORMAL, "OpenEx Failed status: %x", status);
        return 200 + status;
    }
    log_.Write(LOG_LEVEL_NORMAL, "OpenEx Done status: %x", 0);
    return 0;
}

int HostIO_USB::SetUSBParameters(int inSize, int outSize) {
    log_.Write(LOG_LEVEL_NORMAL, "SetUSBParamters %d In Size, %d Out Size", inSize, outSize);
    int status = 0;
    // Larger reads than this gain nothing on Linux, whatever the setting asks.
    if (inSize != 0) status = ftdi_read_data_set_chunksize(&context_, USB_READ_CHUNK_BYTES);
    // The write chunk size follows the setting. When both sizes are set, status holds only the
    // write call's result, and that is what is returned.
    if (outSize != 0) status = ftdi_write_data_set_chunksize(&context_, static_cast<unsigned>(outSize));
    log_.Write(LOG_LEVEL_NORMAL, "SetUSBParamters Done status: %x", magnitude(status));
    return magnitude(status);
}

int HostIO_USB::SetLatencyTimer(unsigned char ms) {
    log_.Write(LOG_LEVEL_NORMAL, "SetLatencyTimer %0hx", static_cast<unsigned short>(ms));
    const int status = magnitude(ftdi_set_latency_timer(&context_, ms));
    log_.Write(LOG_LEVEL_NORMAL, "SetLatencyTimer Done status: %x", status);
    return status;
}

int HostIO_USB::SetTimeouts(int readMs, int writeMs) {
    log_.Write(LOG_LEVEL_NORMAL, "SetTimeouts %d ReadTimeout %d WriteTimeout", readMs, writeMs);
    readMs = std::max(readMs, MIN_TIMEOUT_MS);
    writeMs = std::max(writeMs, MIN_TIMEOUT_MS);
    log_.Write(LOG_LEVEL_NORMAL, "SetTimeouts set to %d ReadTimeout %d WriteTimeout", readMs, writeMs);
    // The time-outs go straight into the context, where libftdi1 uses them for each transfer and
    // pollRead takes its deadline from the read one.
    context_.usb_read_timeout = readMs;
    context_.usb_write_timeout = writeMs;
    log_.Write(LOG_LEVEL_NORMAL, "SetTimeouts Done %x", 0);
    return 0;
}

int HostIO_USB::Close() {
    log_.Write(LOG_LEVEL_NORMAL, "Close");
    // The device is closed only if the last open left it flagged as open.
    if (open_) {
        (void)ftdi_usb_close(&context_);
        open_ = false;
    }
    // A fresh context, so that the transport can be opened again.
    ftdi_deinit(&context_);
    // Deinit followed by init leaves a fresh context; the magnitude of a failed init is what Close
    // returns.
    lastStatus_ = ftdi_init(&context_);
    const int result = magnitude(lastStatus_);
    log_.Write(LOG_LEVEL_NORMAL, "Close Done status: %x", result);
    // The log is closed and logging is checked again, so a logging setting changed in the meantime
    // takes effect.
    log_.Close();
    log_.TestForLogging();
    return result;
}

int HostIO_USB::Write(const std::uint8_t* bytes, int count, int& written) {
    log_.Write(LOG_LEVEL_NORMAL, "Write %d bytes, Data:", count);
    log_.WriteBuffer(LOG_LEVEL_NORMAL, bytes, count, count, PACKET_DUMP_MAX);
    const int status = ftdi_write_data(&context_, bytes, count);
    int result = 0;
    // A negative result means no bytes are counted as written, and its magnitude is returned.
    if (status < 0) {
        written = 0;
        result = -status;
    } else {
        written = status;
    }
    log_.Write(LOG_LEVEL_NORMAL, "Write Done %d bytes written, status: %x", written, result);
    return result;
}

int HostIO_USB::pollRead(std::uint8_t* buffer, int count) {
    // One deadline for the whole read, however many pieces the data come in.
    const std::int64_t deadline =
        clock().steadyMicros() + static_cast<std::int64_t>(context_.usb_read_timeout) * 1000;
    if (count < 1) return 0;
    int received = 0;
    while (received < count) {
        const int missing = count - received;
        int got = ftdi_read_data(&context_, buffer + received, missing);
        // ftdi_read_data returns 0 when nothing is ready. The loop sleeps USB_POLL_SLEEP_MICROS
        // between tries until data arrives, an error occurs or the deadline passes.
        while (got == 0) {
            if (clock().steadyMicros() > deadline) return received;
            clock().sleepMicros(USB_POLL_SLEEP_MICROS);
            got = ftdi_read_data(&context_, buffer + received, missing);
        }
        // An error, like the deadline, returns what was gathered so far, so the caller sees a
        // short count rather than a code.
        if (got < 0) return received;
        // For example, count 10 with a first read of 4 leaves 6 missing, so the loop goes on; a
        // second read of 6 makes received 10 and ends it.
        received += std::min(got, missing);
        if (got >= missing) break;
    }
    return received;
}

int HostIO_USB::Read(std::uint8_t* buffer, int count, int& received) {
    log_.Write(LOG_LEVEL_NORMAL, "Read buffer size: %d bytes", count);
    received = pollRead(buffer, count);
    int result = 0;
    // Only a read that got nothing fails, with 4. A short read succeeds, and received says how
    // much arrived.
    if (received == 0) {
        result = 4;
        log_.Write(LOG_LEVEL_NORMAL, "***USB_Read Timeout***");
    }
    log_.Write(LOG_LEVEL_NORMAL, "Read Done %d bytes read, status: %x, data: ", received, result);
    log_.WriteBuffer(LOG_LEVEL_NORMAL, buffer, received, received, PACKET_DUMP_MAX);
    return result;
}

int HostIO_USB::GetReadWriteQueueStatus(int& rxBytes, int& txBytes) {
    log_.Write(LOG_LEVEL_NORMAL, "GetStatus of RX TX queues");
    // Reports what libftdi1 holds in its own buffer; the write queue is always reported as empty.
    rxBytes = static_cast<int>(context_.readbuffer_remaining);
    txBytes = 0;
    log_.Write(LOG_LEVEL_NORMAL,
               "GetStatus of RX TX queues done %d bytes read queue, %d bytes write queue, status: %x",
               rxBytes, txBytes, 0);
    return 0;
}

int HostIO_USB::GetReadQueueStatus(int& rxBytes) {
    log_.Write(LOG_LEVEL_NORMAL, "GetQueueStatus");
    rxBytes = static_cast<int>(context_.readbuffer_remaining);
    log_.Write(LOG_LEVEL_NORMAL, "GetQueueStatus Done %d in Rx queue, status: %x", rxBytes, 0);
    return 0;
}

int HostIO_USB::ResetDevice() {
    log_.Write(LOG_LEVEL_NORMAL, "ResetDevice");
    // A negative libftdi1 code comes back as its magnitude.
    const int status = magnitude(ftdi_usb_reset(&context_));
    log_.Write(LOG_LEVEL_NORMAL, "ResetDevice Done status: %x", status);
    return status;
}

int HostIO_USB::Purge() {
    log_.Write(LOG_LEVEL_NORMAL, "Purge() started.");
    // Discards both directions, in the bridge and in libftdi1's buffer.
    const int status = magnitude(ftdi_tcioflush(&context_));
    log_.Write(LOG_LEVEL_NORMAL, "Purge Done status: %x", status);
    return status;
}

int HostIO_USB::SetStandardReadTimeout(int ms) {
    // Kept as the standard value and applied together with the standard write time-out.
    timeouts_.standard.readMs = ms;
    return SetTimeouts(timeouts_.standard.readMs, timeouts_.standard.writeMs);
}

int HostIO_USB::SetStandardWriteTimeout(int ms) {
    timeouts_.standard.writeMs = ms;
    return SetTimeouts(timeouts_.standard.readMs, timeouts_.standard.writeMs);
}

int HostIO_USB::SetIOTimeout(IOTimeout timeout) {
    // The chosen pair is applied but not stored as the standard one.
    const TimeoutPair pair = timeouts_.select(timeout);
    return SetTimeouts(pair.readMs, pair.writeMs);
}

int HostIO_USB::MaxBytesPerReadBlock() {
    return USB_MAX_BYTES_PER_READ_BLOCK;
}

int HostIO_USB::WritePacket(const std::uint8_t* bytes, int count, int& written) {
    // Packets go out as a plain write.
    return Write(bytes, count, written);
}

int HostIO_USB::ReadPacket(std::uint8_t* buffer, int capacity, int& received) {
    received = 0;
    log_.Write(LOG_LEVEL_NORMAL, "Read Returned Packet Header, 2 bytes to read.");
    int got = 0;
    // The header is read first; its second byte, buffer[1], is the length of what follows.
    int status = Read(buffer, PACKET_HEADER_BYTES, got);
    if (status != 0) {
        log_.Write(LOG_LEVEL_NORMAL, "***Read Returned Packet Header Failed. Error code %x", status);
        // A failed header read returns 1400 plus Read's status, so a time-out gives 1404; a short
        // header gives 1400.
        return 1400 + status;
    }
    if (got != PACKET_HEADER_BYTES) {
        log_.Write(LOG_LEVEL_NORMAL,
                   "***Read Returned Packet Header Failed. Wrong number Bytes returned.  Returned %d Bytes",
                   got);
        return 1400;
    }
    const int length = buffer[1];
    // A reply never exceeds the packet limit, nor the caller's buffer.
    if (length + PACKET_HEADER_BYTES > PACKET_MAX_REPLY_BYTES || length + PACKET_HEADER_BYTES > capacity) {
        log_.Write(LOG_LEVEL_NORMAL, "***Read Returned Packet Header Failed. Packet Too Long, %d, Bytes",
                   length + PACKET_HEADER_BYTES);
        return 1600;
    }
    log_.Write(LOG_LEVEL_NORMAL, "Read Remaining Packet Data, %d bytes to read.", length);
    // A failed read of the rest returns 1700 plus Read's status, so a time-out gives 1704.
    status = Read(buffer + PACKET_HEADER_BYTES, length, got);
    if (status != 0) {
        log_.Write(LOG_LEVEL_NORMAL, "***Read Remaining Packeted Data Failed. Error Code %x", status);
        return 1700 + status;
    }
    if (got == 0) {
        log_.Write(LOG_LEVEL_NORMAL, "***Read Remaining Packeted Data Failed. Zero bytes returned.");
        return 1800;
    }
    // A short read of the rest still succeeds. If 7 bytes arrived, received is 7 plus the header
    // bytes.
    received = got + PACKET_HEADER_BYTES;
    return 0;
}

int HostIO_USB::GetTransferType() {
    return 1;
}
