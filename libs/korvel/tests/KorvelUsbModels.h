// Models of Korvel USB devices for the libusb fake: a camera (registers, status block,
// image set-up and bulk source, EEPROM, FX2 RAM) and the stand-alone filter wheel, with the
// faults tests inject.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zanttest/fake_libusb.h"

namespace krvtest {

namespace fu = zanttest::fakeusb;

// What a Korvel device's controller answers on endpoint 0, shared by camera and wheel.
class KorvelDeviceModel : public fu::Device {
public:
    KorvelDeviceModel(uint16_t productId, uint8_t address, uint16_t bcdDevice = 0x0100);

    fu::Reply control(const fu::Setup& setup, uint8_t* data, std::size_t length) override;
    int onOpen() override { return openResult; }
    int onClearHalt(uint8_t endpoint) override;
    int onReset() override;

    // Control requests that fail: request code -> (libusb error, times; -1 for every time).
    void failRequest(uint8_t request, int status, int times = -1) { failures[request] = {status, times}; }

    std::string usbFirmware = "FX2V1.07";   // eight bytes on 0xC2 value 2
    std::string serialNumber = "KRV00042";  // on 0xC2 value 1
    int openResult = LIBUSB_SUCCESS;
    int clearHaltResult = LIBUSB_SUCCESS;
    std::vector<uint8_t> clearedEndpoints;
    bool claimedAtReset = false;  // interface 0 still claimed when the reset came

    // EEPROM, 32 KB per (block, bank); FX2 RAM and its CPU control register.
    std::map<std::pair<uint8_t, uint8_t>, std::vector<uint8_t>> eeprom;
    std::map<uint16_t, uint8_t> fx2Ram;
    std::vector<uint8_t> cpuControl;
    std::vector<uint16_t> ramLoadOrder;  // wValue of every 0xA0 request but the CPU register

protected:
    // Requests the derived device serves itself; false for "not mine".
    virtual bool deviceControl(const fu::Setup& setup, uint8_t* data, std::size_t length, fu::Reply& reply);

private:
    std::map<uint8_t, std::pair<int, int>> failures;
};

class KorvelCameraModel : public KorvelDeviceModel {
public:
    explicit KorvelCameraModel(uint16_t productId = 0x0020, uint8_t address = 5, uint16_t bcdDevice = 0x0100);

    fu::Reply bulkIn(uint8_t endpoint, uint8_t* data, std::size_t capacity) override;

    std::map<uint16_t, uint16_t> registers;
    std::array<uint8_t, 27> statusBlock{};
    std::map<uint16_t, uint8_t> bufConRegs;  // 0xC3
    std::map<uint16_t, uint8_t> fx2Regs;     // 0xCC

    struct ImageSetup {
        uint16_t index;
        uint16_t value;
        std::vector<uint8_t> data;
    };
    std::vector<ImageSetup> imageSetups;  // 0xC9
    int cancels = 0;                      // 0xCA

    // Bulk source on 0x86: copied from `image` onwards; a short read ends a transfer early.
    std::vector<uint8_t> image;
    std::size_t imagePosition = 0;
    bool silent = false;  // answers LIBUSB_ERROR_TIMEOUT at once, after silentMoved bytes
    std::size_t silentMoved = 0;
    std::size_t shortBy = 0;  // the next bulk read moves this many bytes fewer
    std::vector<std::pair<const uint8_t*, std::size_t>> bulkTargets;  // where each read landed

    // First generation: two serial ports, 0xC4 settings (5 bytes) and 0xC5 data.
    std::array<std::array<uint8_t, 5>, 2> serialSettings{};
    std::array<std::string, 2> serialIncoming;               // what the next 0xC5 read answers
    std::array<std::vector<std::string>, 2> serialOutgoing;  // every 0xC5 write

    // Quelm: a 2 MB flash (erased bytes 0xFF) behind 0xD3 data, 0xD5 sector erase, 0xD6 program
    // mode and 0xD8 whole erase. Data and sector requests stall outside program mode.
    std::vector<uint8_t> flash = std::vector<uint8_t>(0x200000, 0xFF);
    bool programMode = false;
    std::vector<bool> programModeLog;  // every 0xD6, in order
    int wholeErases = 0;

protected:
    bool deviceControl(const fu::Setup& setup, uint8_t* data, std::size_t length, fu::Reply& reply) override;
};

// The stand-alone wheel: its control port moves one position per read toward the target.
class FilterWheelModel : public KorvelDeviceModel {
public:
    explicit FilterWheelModel(uint8_t address = 9);

    uint8_t position = 0;  // current position minus 1
    uint8_t target = 0;
    int portReads = 0;
    int portWrites = 0;
    std::vector<std::array<uint8_t, 2>> written;
    // When set, reads answer these bytes unchanged.
    bool fixedPort = false;
    std::array<uint8_t, 2> fixed{};

protected:
    bool deviceControl(const fu::Setup& setup, uint8_t* data, std::size_t length, fu::Reply& reply) override;
};

// Control transfers of the log, in order, optionally only one request code.
std::vector<fu::Transfer> controlTransfers(int request = -1);

// Where one EEPROM write (0xC6 out) of the log went.
struct EepromWrite {
    uint8_t block;
    uint8_t bank;
    uint16_t address;
    std::size_t length;
    bool operator==(const EepromWrite& o) const {
        return block == o.block && bank == o.bank && address == o.address && length == o.length;
    }
};
std::vector<EepromWrite> eepromWrites();

}  // namespace krvtest
