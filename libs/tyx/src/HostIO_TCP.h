// The network variant of the transport: a TCP connection to a camera's address. Connection
// set-up, time-outs, raw reads and writes, queue status and purge work; packet framing does not,
// and the host connection never picks it.
#pragma once

#include <cstdint>
#include <vector>

#include "IHostIO.h"
#include "TYXConstants.h"
#include "TYXLog.h"
#include "TransportTimeouts.h"

class HostIO_TCP : public IHostIO {
public:
    HostIO_TCP();
    ~HostIO_TCP() override;
    HostIO_TCP(const HostIO_TCP&) = delete;
    HostIO_TCP& operator=(const HostIO_TCP&) = delete;

    int ListDevices(std::vector<CameraID>& list) override;
    int OpenEx(CameraID id) override;
    int SetTimeouts(int readMs, int writeMs) override;
    int Close() override;
    int Write(const std::uint8_t* bytes, int count, int& written) override;
    int Read(std::uint8_t* buffer, int count, int& received) override;
    int GetReadWriteQueueStatus(int& rxBytes, int& txBytes) override;
    int ResetDevice() override;
    int Purge() override;
    int GetReadQueueStatus(int& rxBytes) override;
    int SetStandardReadTimeout(int ms) override;
    int SetStandardWriteTimeout(int ms) override;
    int SetIOTimeout(IOTimeout timeout) override;
    int MaxBytesPerReadBlock() override;
    int WritePacket(const std::uint8_t* bytes, int count, int& written) override;
    int ReadPacket(std::uint8_t* buffer, int capacity, int& received) override;
    int GetTransferType() override;

    int TCPIP_ErrorDecode();

    // The connected socket, -1 when there is none.
    int Socket() const { return socket_; }

private:
    void closeSocket();

    tyx::TransportTimeouts timeouts_;
    TYXLog log_;
    int socket_ = -1;
    // The receive time-out in force, which also bounds a purge.
    int readTimeoutMs_ = tyx::DEFAULT_READ_TIMEOUT_MS;
};

namespace tyx {

// Test seams: the camera's port and how long a connect may take.
struct TcpSeams {
    std::uint16_t port = 0;              // 0: the camera's port
    std::int64_t connectWaitMicros = 0;  // 0: the standard wait
};
TcpSeams& tcpSeams();

}  // namespace tyx
