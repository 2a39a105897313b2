// A Korvel USB device opened through libusb-1.0.
#include "GenOneLinuxUSB.h"

#include <stdexcept>

#include "KorvelConstants.h"
#include "KrvBytes.h"
#include "KrvLogger.h"
#include "UsbFrmwr.h"
#include "krvHelper.h"

namespace {

// Hexadecimal without prefix, as the transfer error texts show request, index and value.
std::string hex(unsigned value) {
    // Builds the digits from the lowest nibble up, inserting each at the front; the do-while still
    // yields "0" for zero, and 0x1A3 gives "1a3".
    static const char digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return text;
}

}  // namespace

// Each failure path below throws a connect error; the context from libusb_init is stored first so
// OpenDeviceHandle can enumerate devices within it.
GenOneLinuxUSB::GenOneLinuxUSB(uint16_t deviceNumber) : m_DeviceNumber(deviceNumber) {
    libusb_context* context = nullptr;
    const int result = libusb_init(&context);
    if (result != 0) {
        krvHelper::throwRuntimeException(m_Unit, "libusb_init failed with error = " + std::to_string(result),
                                         __LINE__, Krv::ErrorType_Connect);
    }
    m_Context.reset(context);

    std::string errorText;
    if (!OpenDeviceHandle(deviceNumber, errorText)) {
        // Drops the context, which runs libusb_exit, before throwing, since no device handle was
        // opened in it.
        m_Context.reset();
        krvHelper::throwRuntimeException(m_Unit, errorText, __LINE__, Krv::ErrorType_Connect);
    }
    if (libusb_claim_interface(m_Handle.get(), KrvUsb::Interface) != 0) {
        // Closes the handle before the context exits, the same order the member declarations give
        // on destruction.
        m_Handle.reset();
        m_Context.reset();
        krvHelper::throwRuntimeException(m_Unit, "failed to claim usb interface", __LINE__,
                                         Krv::ErrorType_Connect);
    }
    KrvLogger::Instance().Write(
        KrvLogger::Level_Normal, "info",
        krvHelper::mkMsg(m_Unit, "Connection to device " + std::to_string(deviceNumber) + " is open.",
                         __LINE__));
}

// Opens the first Korvel device whose bus address equals deviceNumber; the search stops at that
// match even if opening it fails. A negative count is a libusb error and returns false with
// errorText unchanged, while zero yields "No device found". Returns true only when a handle and
// its descriptor have been stored.
bool GenOneLinuxUSB::OpenDeviceHandle(uint16_t deviceNumber, std::string& errorText) {
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(m_Context.get(), &list);
    if (count == 0) errorText += "No device found";
    if (count <= 0) {
        if (list != nullptr) libusb_free_device_list(list, 1);
        return false;
    }
    bool opened = false;
    bool matched = false;
    for (ssize_t i = 0; i < count && !matched; ++i) {
        libusb_device_descriptor descriptor{};
        // Skips devices whose descriptor cannot be read, that are not Korvel vendor/product pairs,
        // or that sit at another bus address.
        if (libusb_get_device_descriptor(list[i], &descriptor) < 0) continue;
        if (!UsbFrmwr::IsKrvDevice(descriptor.idVendor, descriptor.idProduct)) continue;
        if (libusb_get_device_address(list[i]) != deviceNumber) continue;
        matched = true;
        libusb_device_handle* handle = nullptr;
        const int result = libusb_open(list[i], &handle);
        if (result != 0) {
            // The open error replaces errorText; because matched is already set, "No device found"
            // is not appended below.
            errorText = "libusb_open error = " + std::to_string(result);
        } else {
            m_Handle.reset(handle);
            m_Descriptor = descriptor;
            opened = true;
        }
    }
    if (!matched) errorText += "No device found";
    // Unreferences every listed device; libusb_open took its own reference for the opened handle.
    libusb_free_device_list(list, 1);
    return opened;
}

GenOneLinuxUSB::~GenOneLinuxUSB() {
    // Closing must finish whatever the log does: every log line is guarded.
    auto logError = [this](const std::string& text, int line) {
        try {
            krvHelper::LogErrorMsg(m_Unit, text, line);
        } catch (...) {
        }
    };
    // A failed transfer or image read leaves m_Error or m_ImageReadFailed set, and the device is
    // then reset so its USB error is cleared before release.
    if (m_ImageReadFailed || m_Error) {
        logError("Exiting in an error state.  Calling reset device to attempt to clear the USB error.",
                 __LINE__);
        const int result = libusb_reset_device(m_Handle.get());
        if (result != 0) {
            logError("libusb_reset_device error = " + std::to_string(result), __LINE__);
        } else {
            logError("libusb_reset_device successful.", __LINE__);
        }
    }
    // The interface is released before the handle is closed and the context exits; a release
    // failure is only logged.
    const int released = libusb_release_interface(m_Handle.get(), KrvUsb::Interface);
    if (released != 0) logError("libusb_release_interface error = " + std::to_string(released), __LINE__);
    m_Handle.reset();
    m_Context.reset();
    try {
        KrvLogger::Instance().Write(
            KrvLogger::Level_Normal, "info",
            krvHelper::mkMsg(m_Unit, "Connection to device " + std::to_string(m_DeviceNumber) + " is closed.",
                             __LINE__));
    } catch (...) {
    }
}

// Shared by every control request. A result below zero sets m_Error and throws a transfer error
// naming the direction, request, index and value in hex. Success clears m_Error, so IsError
// reflects the latest transfer.
void GenOneLinuxUSB::ControlTransfer(uint8_t requestType, uint8_t request, uint16_t index, uint16_t value,
                                     uint8_t* data, uint32_t length, unsigned int timeoutMs) {
    // A control stage carries at most 65535 bytes.
    const uint16_t wLength = krvHelper::SizeT2Uint16(length);
    // libusb takes wValue before wIndex, so value and index swap places here relative to this
    // method's own parameters; a zero length passes no buffer.
    const int result = libusb_control_transfer(m_Handle.get(), requestType, request, value, index,
                                               wLength > 0 ? data : nullptr, wLength, timeoutMs);
    if (result < 0) {
        m_Error = true;
        const char* name = requestType == KrvUsb::RequestTypeIn ? "UsbRequestIn" : "UsbRequestOut";
        krvHelper::throwRuntimeException(m_Unit,
                                         std::string(name) + " failed with error " + std::to_string(result) +
                                             ".  RequestCode = " + hex(request) + " : Index = " + hex(index) +
                                             " : Value = " + hex(value),
                                         __LINE__, Krv::ErrorType_Transfer);
    }
    m_Error = false;
}

void GenOneLinuxUSB::UsbRequestIn(uint8_t request, uint16_t index, uint16_t value, uint8_t* data,
                                  uint32_t length) {
    ControlTransfer(KrvUsb::RequestTypeIn, request, index, value, data, length, KrvUsb::ControlTimeoutMs);
}

void GenOneLinuxUSB::UsbRequestOut(uint8_t request, uint16_t index, uint16_t value, const uint8_t* data,
                                   uint32_t length) {
    // libusb takes one buffer for both directions; an OUT stage only reads it.
    ControlTransfer(KrvUsb::RequestTypeOut, request, index, value, const_cast<uint8_t*>(data), length,
                    KrvUsb::ControlTimeoutMs);
}

void GenOneLinuxUSB::UsbReqOutWithExtendedTimeout(uint8_t request, uint16_t index, uint16_t value,
                                                  const uint8_t* data, uint32_t length) {
    // Same as UsbRequestOut apart from the longer ExtendedTimeoutMs time-out.
    ControlTransfer(KrvUsb::RequestTypeOut, request, index, value, const_cast<uint8_t*>(data), length,
                    KrvUsb::ExtendedTimeoutMs);
}

// The register number travels as the request index; the two reply bytes are little-endian, so
// {0x34, 0x12} reads as 0x1234.
uint16_t GenOneLinuxUSB::ReadReg(uint16_t reg) {
    uint8_t data[2] = {0, 0};
    UsbRequestIn(KrvUsb::ReqRegister, reg, 0, data, sizeof data);
    return KrvBytes::GetLe16(data);
}

void GenOneLinuxUSB::WriteReg(uint16_t reg, uint16_t value) {
    uint8_t data[2];
    KrvBytes::PutLe16(data, value);
    try {
        UsbRequestOut(KrvUsb::ReqRegister, reg, 0, data, sizeof data);
    } catch (const std::runtime_error& e) {
        // One retry on a time-out; the retry's own time-out reaches the caller.
        if (std::string(e.what()).find("error -7") == std::string::npos || m_WriteRetries > 0) throw;
        // Reaching here means the error text held "error -7", the libusb time-out code as
        // ControlTransfer formats it, and m_WriteRetries was zero.
        krvHelper::LogErrorMsg(m_Unit, "USB timeout error in reg write, retrying the cmd.", __LINE__);
        ++m_WriteRetries;
        struct ResetCounter {
            int& counter;
            ~ResetCounter() { counter = 0; }
        } reset{m_WriteRetries};  // later writes regain their retry however this one ends
        // The nested call sees m_WriteRetries at 1, so its own catch rethrows instead of retrying
        // again; the counter returns to 0 when reset leaves scope.
        WriteReg(reg, value);
    }
}

// Values come from the descriptor stored when the device was opened; no transfer is made.
void GenOneLinuxUSB::GetVendorInfo(uint16_t& vendorId, uint16_t& productId, uint16_t& deviceId) {
    vendorId = m_Descriptor.idVendor;
    productId = m_Descriptor.idProduct;
    deviceId = m_Descriptor.bcdDevice;
}

// The pixel count is split across the setup request, with the low 16 bits as index and the high 16
// bits as value. For 2048 rows by 3072 columns, 6291456 = 0x600000 gives index 0x0000 and value
// 0x0060. Zero pixels are rejected.
void GenOneLinuxUSB::SetupSingleImgXfer(uint16_t rows, uint32_t cols) {
    // 64-bit product: a count that wraps would set the camera up for the wrong image.
    const uint64_t pixels = static_cast<uint64_t>(rows) * cols;
    if (pixels == 0 || pixels > 0xFFFFFFFFu) {
        krvHelper::throwRuntimeException(m_Unit, "Invalid input image parameters", __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
    UsbRequestOut(KrvUsb::ReqImageSetup, static_cast<uint16_t>(pixels & 0xFFFF),
                  static_cast<uint16_t>(pixels >> 16), nullptr, 0);
}

void GenOneLinuxUSB::SetupSequenceImgXfer(uint16_t rows, uint16_t cols, uint16_t imageCount) {
    const uint64_t pixels = static_cast<uint64_t>(rows) * cols;
    if (pixels == 0 || pixels > 0xFFFFFFFFu) {
        krvHelper::throwRuntimeException(m_Unit, "Invalid input image parameters", __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
    if (imageCount == 0) {
        krvHelper::throwRuntimeException(m_Unit, "Invalid number of images", __LINE__,
                                         Krv::ErrorType_BadArgument);
    }
    // Three-byte payload: the image count little-endian in the first two bytes, with the third
    // left zero.
    uint8_t data[3] = {0, 0, 0};
    KrvBytes::PutLe16(data, imageCount);
    UsbRequestOut(KrvUsb::ReqImageSetup, static_cast<uint16_t>(pixels & 0xFFFF),
                  static_cast<uint16_t>(pixels >> 16), data, sizeof data);
}

// The cancel request is always sent. The image endpoint's halt is cleared only after a failed
// ReadImage, and a failed clear sets m_Error and throws.
void GenOneLinuxUSB::CancelImgXfer() {
    UsbRequestOut(KrvUsb::ReqImageCancel, 0, 0, nullptr, 0);
    if (!m_ImageReadFailed) return;
    const int result = libusb_clear_halt(m_Handle.get(), KrvUsb::ImageEndpoint);
    if (result < 0) {
        m_Error = true;
        krvHelper::throwRuntimeException(
            m_Unit, "libusb_clear_halt failed with error " + std::to_string(result) + ".  ", __LINE__,
            Krv::ErrorType_Transfer);
    }
}

// One bulk read of exactly bytes from the image endpoint. Anything but a full transfer throws and
// sets m_ImageReadFailed, which CancelImgXfer and the destructor act on.
void GenOneLinuxUSB::ReadImage(uint16_t* buffer, uint32_t bytes, uint32_t& received, uint32_t timeoutMs) {
    // Never an unlimited wait: a camera that stops sending must not hang its caller.
    const unsigned int timeout = timeoutMs != 0 ? timeoutMs : KrvUsb::ImageReadTimeoutMs;
    int transferred = 0;
    const int result =
        libusb_bulk_transfer(m_Handle.get(), KrvUsb::ImageEndpoint, reinterpret_cast<unsigned char*>(buffer),
                             krvHelper::SizeT2Int32(bytes), &transferred, timeout);
    // received is filled before any throw, so the caller sees a partial count; a negative
    // transferred reads as 0.
    received = transferred > 0 ? static_cast<uint32_t>(transferred) : 0u;
    if (result < 0) {
        m_ImageReadFailed = true;
        std::string text = "ReadImage failed with error " + std::to_string(result) + ".  ";
        // On a time-out the message also reports how many bytes arrived before it.
        if (result == LIBUSB_ERROR_TIMEOUT) {
            text += "Number bytes transfered on time out = " + std::to_string(received) + ".";
        }
        krvHelper::throwRuntimeException(m_Unit, text, __LINE__, Krv::ErrorType_Transfer);
    }
    // A short transfer without a libusb error is still a failure: a 12000000-byte request that
    // returns 8000000 throws with both counts named.
    if (received == bytes) {
        m_ImageReadFailed = false;
        return;
    }
    m_ImageReadFailed = true;
    krvHelper::throwRuntimeException(
        m_Unit,
        "libusb_bulk_transfer error - number bytes expected = " + std::to_string(bytes) +
            ", number of bytes received = " + std::to_string(received),
        __LINE__, Krv::ErrorType_Transfer);
}

void GenOneLinuxUSB::GetStatus(uint8_t* buffer, uint32_t length) {
    UsbRequestIn(KrvUsb::ReqStatus, 0, 0, buffer, length);
}

void GenOneLinuxUSB::GetSerialNumber(char* buffer, uint32_t length) {
    // The serial number and the USB firmware version are both register requests at index 0, told
    // apart only by the value selector.
    UsbRequestIn(KrvUsb::ReqRegister, 0, KrvUsb::ValueSerialNumber, reinterpret_cast<uint8_t*>(buffer),
                 length);
}

void GenOneLinuxUSB::GetUsbFirmwareVersion(char* buffer, uint32_t length) {
    UsbRequestIn(KrvUsb::ReqRegister, 0, KrvUsb::ValueUsbFirmwareVersion, reinterpret_cast<uint8_t*>(buffer),
                 length);
}

void GenOneLinuxUSB::ReadSerialPort(uint16_t port, uint8_t* buffer, uint16_t length) {
    // The port number travels as the request index.
    UsbRequestIn(KrvUsb::ReqSerialData, port, 0, buffer, length);
}

std::string GenOneLinuxUSB::GetDriverVersion() {
    // A fixed name of the USB library, not queried from it.
    return "libusb-1.0";
}

// True after the latest control transfer or halt clear failed.
bool GenOneLinuxUSB::IsError() {
    return m_Error;
}

uint16_t GenOneLinuxUSB::GetDeviceNumber() {
    return m_DeviceNumber;
}
