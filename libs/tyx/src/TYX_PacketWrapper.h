// One command exchange with a camera: make sure no stale bytes wait, send the request packet,
// read the reply and check that it answers the request and is complete.
#pragma once

#include <array>
#include <cstdint>

#include "IHostIO.h"
#include "TYXConstants.h"
#include "TYXLog.h"

// A request or reply packet: [code, payload length, payload...].
using PacketBuffer = std::array<std::uint8_t, tyx::PACKET_BUFFER_BYTES>;

class TYX_PacketWrapper {
public:
    TYX_PacketWrapper();
    TYX_PacketWrapper(const TYX_PacketWrapper&) = delete;
    TYX_PacketWrapper& operator=(const TYX_PacketWrapper&) = delete;

    // 0 when both queues of the transport are empty; 700 after draining stale input; 500 + the
    // status of the transport's purge when input still arrives after a second of draining.
    int PKT_CheckQueues(IHostIO& io);
    // 0 when a complete reply to the request is in `reply`; the result is also kept in LastStatus.
    int PKT_SendPacket(IHostIO& io, const PacketBuffer& request, PacketBuffer& reply, bool postCheck,
                       IOTimeout timeout);

    int LastStatus = 0;

private:
    int exchange(IHostIO& io, const PacketBuffer& request, PacketBuffer& reply, bool postCheck,
                 IOTimeout timeout);

    TYXLog log_;
};
