// Models of Korvel USB devices for the libusb fake.
#include "KorvelUsbModels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace krvtest {

namespace {
// Each EEPROM bank holds 0x8000 bytes, 32768.
constexpr std::size_t kBankBytes = 0x8000;
}

// Vendor id 0x125C goes to the base device; bcdDevice and address are stored for the fake's
// enumeration.
KorvelDeviceModel::KorvelDeviceModel(uint16_t productId, uint8_t address, uint16_t bcdDevice)
    : fu::Device(0x125C, productId) {
    descriptor.bcdDevice = bcdDevice;
    this->address = address;
}

// Each cleared endpoint is recorded, and the result is whatever the test put in clearHaltResult.
int KorvelDeviceModel::onClearHalt(uint8_t endpoint) {
    clearedEndpoints.push_back(endpoint);
    return clearHaltResult;
}

int KorvelDeviceModel::onReset() {
    // Records whether interface 0 was still claimed at the moment of the reset.
    claimedAtReset = fu::claimedInterfaces(*this).count(0) != 0;
    return LIBUSB_SUCCESS;
}

// Standard requests go to the base device. A failure entry keyed by bRequest holds (error, count):
// a positive count fails that many requests and counts down, a negative count fails every request,
// and zero lets requests through.
fu::Reply KorvelDeviceModel::control(const fu::Setup& setup, uint8_t* data, std::size_t length) {
    if ((setup.bmRequestType & LIBUSB_REQUEST_TYPE_VENDOR) == 0)
        return fu::Device::control(setup, data, length);
    auto failure = failures.find(setup.bRequest);
    if (failure != failures.end() && failure->second.second != 0) {
        if (failure->second.second > 0) --failure->second.second;
        return fu::Reply::fail(failure->second.first);
    }
    // Starts as a stall, so a handler that returns true without setting the reply stalls, as does
    // any request no handler takes.
    fu::Reply reply = fu::Reply::stall();
    if (deviceControl(setup, data, length, reply)) return reply;
    return fu::Reply::stall();
}

bool KorvelDeviceModel::deviceControl(const fu::Setup& setup, uint8_t* data, std::size_t length,
                                      fu::Reply& reply) {
    switch (setup.bRequest) {
        case 0xC2:
            // An out request with wValue 1 stores the serial number up to its first zero byte or
            // the buffer's end.
            if (setup.wIndex == 0 && setup.wValue == 1 && !setup.in()) {
                serialNumber.assign(reinterpret_cast<const char*>(data),
                                    strnlen(reinterpret_cast<const char*>(data), length));
                reply = fu::Reply::done(length);
                return true;
            }
            if (setup.wIndex == 0 && (setup.wValue == 1 || setup.wValue == 2) && setup.in()) {
                const std::string& text = setup.wValue == 1 ? serialNumber : usbFirmware;
                const std::size_t n = std::min(length, text.size());
                std::memcpy(data, text.data(), n);
                // The serial number field is 64 bytes, zero-filled after the text.
                const std::size_t answered =
                    setup.wValue == 1 ? std::max(n, std::min<std::size_t>(length, 64)) : n;
                std::memset(data + n, 0, answered - n);
                reply = fu::Reply::done(answered);
                return true;
            }
            return false;
        case 0xA0:
            if (setup.in()) return false;
            // A write to 0xE600 records its first byte, or 0xFF when empty. Any other address
            // loads the bytes into FX2 RAM from there, the address wrapping at 16 bits, and its
            // start goes into ramLoadOrder.
            if (setup.wValue == 0xE600) {
                cpuControl.push_back(length > 0 ? data[0] : 0xFF);
            } else {
                ramLoadOrder.push_back(setup.wValue);
                for (std::size_t i = 0; i < length; ++i)
                    fx2Ram[static_cast<uint16_t>(setup.wValue + i)] = data[i];
            }
            reply = fu::Reply::done(length);
            return true;
        case 0xC6: {
            // The high byte of wValue and the low byte select the bank. A bank is created on first
            // use, filled with 0xFF; resize leaves existing bytes alone.
            const auto key =
                std::make_pair(static_cast<uint8_t>(setup.wValue >> 8), static_cast<uint8_t>(setup.wValue));
            auto& bank = eeprom[key];
            bank.resize(kBankBytes, 0xFF);
            // Example: offset 0x7FF0 with 0x20 bytes reaches 0x8010, past 0x8000, and stalls
            // without touching the bank.
            if (setup.wIndex + length > kBankBytes) {
                reply = fu::Reply::stall();  // past the bank's end
                return true;
            }
            if (setup.in()) {
                std::memcpy(data, bank.data() + setup.wIndex, length);
            } else {
                std::memcpy(bank.data() + setup.wIndex, data, length);
            }
            reply = fu::Reply::done(length);
            return true;
        }
        default:
            return false;
    }
}

KorvelCameraModel::KorvelCameraModel(uint16_t productId, uint8_t address, uint16_t bcdDevice)
    : KorvelDeviceModel(productId, address, bcdDevice) {}

bool KorvelCameraModel::deviceControl(const fu::Setup& setup, uint8_t* data, std::size_t length,
                                      fu::Reply& reply) {
    switch (setup.bRequest) {
        case 0xC0:
            // Reads up to the status block's size; a longer or outgoing request is not handled, so
            // it stalls.
            if (!setup.in() || length > statusBlock.size()) return false;
            std::memcpy(data, statusBlock.data(), length);
            reply = fu::Reply::done(length);
            return true;
        case 0xC2:
            // Register access is wValue 0 with two bytes, low byte first; other 0xC2 requests fall
            // through to the serial-number handling of the base model.
            if (setup.wValue == 0 && length == 2) {
                if (setup.in()) {
                    const uint16_t value = registers[setup.wIndex];
                    data[0] = static_cast<uint8_t>(value & 0xFF);
                    data[1] = static_cast<uint8_t>(value >> 8);
                } else {
                    registers[setup.wIndex] = static_cast<uint16_t>(data[0] | (data[1] << 8));
                }
                reply = fu::Reply::done(2);
                return true;
            }
            break;
        case 0xC3:
        case 0xCC: {
            // 0xC3 and 0xCC are one-byte registers kept in two separate maps, bufConRegs and
            // fx2Regs.
            auto& regs = setup.bRequest == 0xC3 ? bufConRegs : fx2Regs;
            if (length != 1) return false;
            if (setup.in()) {
                data[0] = regs[setup.wIndex];
            } else {
                regs[setup.wIndex] = data[0];
            }
            reply = fu::Reply::done(1);
            return true;
        }
        case 0xC9:
            if (setup.in()) return false;
            imageSetups.push_back({setup.wIndex, setup.wValue, std::vector<uint8_t>(data, data + length)});
            reply = fu::Reply::done(length);
            return true;
        case 0xCA:
            // Cancels are counted in either direction and carry no data.
            ++cancels;
            reply = fu::Reply::done(0);
            return true;
        case 0xC4:
        case 0xC5: {
            // Only ports 0 and 1 exist. Settings (0xC4) must match the settings array's size
            // exactly.
            if (setup.wIndex > 1) return false;
            if (setup.bRequest == 0xC4) {
                auto& settings = serialSettings[setup.wIndex];
                if (length != settings.size()) return false;
                if (setup.in()) {
                    std::memcpy(data, settings.data(), length);
                } else {
                    std::memcpy(settings.data(), data, length);
                }
                reply = fu::Reply::done(length);
                return true;
            }
            // Serial reads return up to the request's length of the incoming text without
            // consuming it; each write is appended as one string.
            if (setup.in()) {
                const std::string& text = serialIncoming[setup.wIndex];
                const std::size_t n = std::min(length, text.size());
                std::memcpy(data, text.data(), n);
                reply = fu::Reply::done(n);
            } else {
                serialOutgoing[setup.wIndex].emplace_back(reinterpret_cast<const char*>(data), length);
                reply = fu::Reply::done(length);
            }
            return true;
        }
        case 0xD3: {
            // wIndex gives the high 16 bits of the flash address and wValue the low: wIndex 1,
            // wValue 0x0200 is 0x10200. Access works only in program mode and within the flash.
            const std::size_t at = (static_cast<std::size_t>(setup.wIndex) << 16) | setup.wValue;
            if (!programMode || at + length > flash.size()) return false;
            if (setup.in()) {
                std::memcpy(data, flash.data() + at, length);
            } else {
                std::memcpy(flash.data() + at, data, length);
            }
            reply = fu::Reply::done(length);
            return true;
        }
        case 0xD5: {
            // Erases whole 4096-byte sectors: wIndex 2 with wValue 3 sets bytes 8192 to 20479 to
            // 0xFF.
            const std::size_t first = static_cast<std::size_t>(setup.wIndex) * 4096;
            const std::size_t bytes = static_cast<std::size_t>(setup.wValue) * 4096;
            if (!programMode || setup.in() || first + bytes > flash.size()) return false;
            std::fill(flash.begin() + static_cast<std::ptrdiff_t>(first),
                      flash.begin() + static_cast<std::ptrdiff_t>(first + bytes), 0xFF);
            reply = fu::Reply::done(0);
            return true;
        }
        case 0xD6:
            if (setup.in()) return false;
            // Any nonzero wValue enters program mode; each change is logged in order.
            programMode = setup.wValue != 0;
            programModeLog.push_back(programMode);
            reply = fu::Reply::done(0);
            return true;
        case 0xD8:
            if (setup.in()) return false;
            std::fill(flash.begin(), flash.end(), 0xFF);
            ++wholeErases;
            reply = fu::Reply::done(0);
            return true;
        default:
            break;
    }
    return KorvelDeviceModel::deviceControl(setup, data, length, reply);
}

fu::Reply KorvelCameraModel::bulkIn(uint8_t endpoint, uint8_t* data, std::size_t capacity) {
    // Only endpoint 0x86 carries the image; every call records the buffer and its capacity.
    if (endpoint != 0x86) return fu::Reply::stall();
    bulkTargets.emplace_back(data, capacity);
    if (silent) {
        // In silent mode at most silentMoved bytes move, and the transfer reports a timeout with
        // that count.
        const std::size_t n =
            std::min({silentMoved, capacity, image.size() - std::min(imagePosition, image.size())});
        if (n > 0) std::memcpy(data, image.data() + imagePosition, n);
        imagePosition += n;
        return fu::Reply::timeoutNow(n);
    }
    // Example: 100-byte image at position 90 with capacity 64 gives 10; shortBy 4 with n 64 gives
    // 60, for one transfer only.
    std::size_t n = std::min(capacity, image.size() - std::min(imagePosition, image.size()));
    if (shortBy > 0) {
        n -= std::min(n, shortBy);
        shortBy = 0;
    }
    if (n > 0) std::memcpy(data, image.data() + imagePosition, n);
    imagePosition += n;
    return fu::Reply::done(n);
}

FilterWheelModel::FilterWheelModel(uint8_t address) : KorvelDeviceModel(0x0100, address) {}

bool FilterWheelModel::deviceControl(const fu::Setup& setup, uint8_t* data, std::size_t length,
                                     fu::Reply& reply) {
    // Only the 2-byte port request (0xCE, wValue 2, wIndex 0) is handled here; everything else
    // goes to the base model.
    if (setup.bRequest != 0xCE || setup.wValue != 2 || setup.wIndex != 0 || length != 2) {
        return KorvelDeviceModel::deviceControl(setup, data, length, reply);
    }
    if (setup.in()) {
        ++portReads;
        if (fixedPort) {
            data[0] = fixed[0];
            data[1] = fixed[1];
        } else {
            // Each read steps one toward the target and reports the position with a moving flag:
            // from 0 toward 3, reads give (1,1), (2,1), (3,0).
            if (position != target)
                position = static_cast<uint8_t>(position < target ? position + 1 : position - 1);
            data[0] = position;
            data[1] = position != target ? 1 : 0;
        }
    } else {
        ++portWrites;
        written.push_back({data[0], data[1]});
        // A write sets the target from its first byte and records both bytes.
        target = data[0];
    }
    reply = fu::Reply::done(2);
    return true;
}

std::vector<fu::Transfer> controlTransfers(int request) {
    std::vector<fu::Transfer> found;
    for (const fu::Transfer& t : fu::transfers()) {
        // A negative request selects every control transfer.
        if (t.kind == fu::Transfer::Kind::Control && (request < 0 || t.setup.bRequest == request))
            found.push_back(t);
    }
    return found;
}

std::vector<EepromWrite> eepromWrites() {
    std::vector<EepromWrite> found;
    // Only outgoing 0xC6 transfers count: bank bytes from wValue, offset from wIndex, and the
    // length asked.
    for (const fu::Transfer& t : controlTransfers(0xC6)) {
        if (t.setup.in()) continue;
        found.push_back({static_cast<uint8_t>(t.setup.wValue >> 8),
                         static_cast<uint8_t>(t.setup.wValue & 0xFF), t.setup.wIndex, t.requested});
    }
    return found;
}

}  // namespace krvtest

namespace {
// Every test starts with no devices plugged, even when several share one process.
class ResetFakeUsb : public ::testing::EmptyTestEventListener {
    // Unplugs all fake devices before each test.
    void OnTestStart(const ::testing::TestInfo&) override { zanttest::fakeusb::reset(); }
};
// Registered during static initialisation, before any test starts; googletest's listener list
// takes ownership of the listener.
const bool kResetRegistered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ResetFakeUsb);
    return true;
}();
}  // namespace
