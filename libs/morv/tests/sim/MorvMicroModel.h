// The micro-controller of a simulated Morv camera, independent of how frames reach it: parses
// request frames, answers them from its state, applies the faults a test queued, and records
// every decoded command. The USB camera feeds it bulk OUT transfers; a camera server can feed it
// the frames of its requests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "MorvAccessorySim.h"

namespace morvsim {

struct DecodedCommand {
    uint16_t command = 0;  // MC_REGULATE_TEMP2 is told from MC_REGULATE_TEMP by its first payload byte
    uint8_t header = 0;
    std::vector<uint8_t> payload;
};

enum class MicroFault { Nak, Can, OtherByte, WrongStart, WrongHeader, ShortReply, NoReply, Stall };

struct MicroReply {
    std::vector<uint8_t> bytes;
    bool pixels = false;  // raw pixels, no header
    bool stall = false;   // the camera stalls the read instead
};

class MicroModel {
public:
    // Parses every whole frame in `bytes` (bytes that start no frame are kept in `garbage`).
    std::vector<MicroReply> receive(const uint8_t* bytes, std::size_t length);

    // Payload length of the frame starting at `frame` (header byte at 1), or -1 when more bytes
    // are needed to tell.
    static long payloadLength(const uint8_t* frame, std::size_t available);

    // --- State ------------------------------------------------------------------------------
    uint16_t versionWord = 0x4105;                 // MC_GET_VERSION
    std::vector<uint8_t> status = {0, 0, 0};        // MC_STATUS data (2 bytes for the older cameras)
    std::vector<uint8_t> temperature = {1, 2, 3, 4, 5};  // MC_TEMP_STATUS data (8 bytes for types 17, 19)
    std::map<uint16_t, uint8_t> i2c;               // (device << 8) + register
    std::map<uint8_t, std::shared_ptr<I2CAccessory>> accessories;  // device -> accessory
    std::set<uint8_t> absentDevices;               // I2C devices whose accesses are refused (NAK)
    std::set<uint16_t> refused;                    // commands answered with NAK
    std::set<uint16_t> wrongOnce;                  // registers whose next read comes back wrong
    std::map<uint16_t, uint8_t> memory;            // the MC_SYSTEM address space
    uint8_t systemByte = 0;                        // MC_SYSTEM 5 and 7 answer
    std::array<uint8_t, 2> readoutReply = {0, 0};  // RS_SET_VDD, RS_SETUP_TDI, RS_GET_PIXCNT
    std::array<uint8_t, 4> adReading = {0, 0, 0, 0};
    std::vector<uint8_t> pixels;                   // served in order to the pixel downloads
    int txCountReply = -1;                         // MC_TX_BYTES count answered; -1: the count sent
    std::size_t pixelPosition = 0;

    // --- Faults and record --------------------------------------------------------------------
    std::deque<MicroFault> faults;  // each spoils the next reply
    std::vector<DecodedCommand> commands;
    std::vector<uint8_t> garbage;

private:
    MicroReply answer(const DecodedCommand& c);
    std::vector<uint8_t> pendingBytes_;
};

}  // namespace morvsim
