// The transport interface the packet exchange and the image reader talk through. Every status
// is 0 for success, else a positive error number of the transport.
#pragma once

#include <cstdint>
#include <vector>

#include "CameraID.h"

// Which time-out pair a transport puts in force; any other value acts as standard.
enum IOTimeout : int {
    IOTimeoutStandard = 0,
    IOTimeoutShort = 1,
    IOTimeoutExtended = 2,
};

class IHostIO {
public:
    virtual ~IHostIO() = default;

    // Empties the list, then adds one record per device the transport can see.
    virtual int ListDevices(std::vector<CameraID>& list) = 0;
    virtual int OpenEx(CameraID id) = 0;
    // Puts both time-outs in force, each raised to at least 1000 ms.
    virtual int SetTimeouts(int readMs, int writeMs) = 0;
    virtual int Close() = 0;
    virtual int Write(const std::uint8_t* bytes, int count, int& written) = 0;
    // Up to `count` bytes into `buffer`, which holds at least that many.
    virtual int Read(std::uint8_t* buffer, int count, int& received) = 0;
    virtual int GetReadWriteQueueStatus(int& rxBytes, int& txBytes) = 0;
    virtual int ResetDevice() = 0;
    virtual int Purge() = 0;
    virtual int GetReadQueueStatus(int& rxBytes) = 0;
    virtual int SetStandardReadTimeout(int ms) = 0;
    virtual int SetStandardWriteTimeout(int ms) = 0;
    virtual int SetIOTimeout(IOTimeout timeout) = 0;
    // The largest single image read the transport accepts.
    virtual int MaxBytesPerReadBlock() = 0;
    virtual int WritePacket(const std::uint8_t* bytes, int count, int& written) = 0;
    // One reply packet: the 2-byte header, then the payload it announces; the count includes
    // the header.
    virtual int ReadPacket(std::uint8_t* buffer, int capacity, int& received) = 0;
    // 2 makes the image reader read one row per block.
    virtual int GetTransferType() = 0;
};
