// The USB-FIFO transport: every camera is reached through the FTDI bridge inside it, driven by
// libftdi1 on its first interface. Lists the attached cameras, opens one, and moves raw bytes
// and whole reply packets under time-outs.
#pragma once

#include <ftdi.h>

#include <vector>

#include "IHostIO.h"
#include "TYXLog.h"
#include "TransportTimeouts.h"

class HostIO_USB : public IHostIO {
public:
    HostIO_USB();
    ~HostIO_USB() override;
    HostIO_USB(const HostIO_USB&) = delete;
    HostIO_USB& operator=(const HostIO_USB&) = delete;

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

    // The chunk-size and latency steps of OpenEx on their own (nothing in the library calls them).
    int SetUSBParameters(int inSize, int outSize);
    int SetLatencyTimer(unsigned char ms);

private:
    // Bytes received before the read time-out in force, at most `count`.
    int pollRead(std::uint8_t* buffer, int count);

    tyx::TransportTimeouts timeouts_;
    TYXLog log_;
    int lastStatus_ = 0;
    std::vector<VidPid> ids_;
    ftdi_context context_{};
    bool open_ = false;
};
