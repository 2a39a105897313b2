// Packet exchange: the queue check with its drain of stale input, and the request/reply steps
// with their result numbers.
#include "TYX_PacketWrapper.h"

#include <vector>

#include "Clock.h"

using namespace tyx;

TYX_PacketWrapper::TYX_PacketWrapper() : log_(LOG_FILE_NAME, LOG_KEY_USB, LOG_TAG_PACKET) {}

// Each outcome has its own number: a failed queue query gives 500 plus its status (status 3 gives
// 503), input and output both waiting gives 600, output alone gives 800, and both empty gives 0.
// Only waiting input alone is drained; the drain ends with 700, or with 500 plus the purge status
// when the deadline passes.
int TYX_PacketWrapper::PKT_CheckQueues(IHostIO& io) {
    int rx = 0;
    int tx = 0;
    const int status = io.GetReadWriteQueueStatus(rx, tx);
    if (status != 0) return 500 + status;
    // Bytes waiting in both directions are reported without reading anything, so nothing is thrown
    // away in that case.
    if (rx != 0 && tx != 0) return 600;
    if (rx == 0) return tx != 0 ? 800 : 0;
    // The deadline is fixed once before the loop, so the whole drain is bounded however often the
    // queue refills; one more read and pause can run past it.
    const std::int64_t deadline = clock().steadyMicros() + STALE_INPUT_DRAIN_MICROS;
    while (rx > 0) {
        if (clock().steadyMicros() >= deadline) {
            // A peer that keeps sending would hold the drain for ever: the transport's bounded
            // purge takes the rest, and its failure is the transport's.
            const int status = io.Purge();
            log_.Write(LOG_LEVEL_NORMAL, "*** Read Queue still filling, purged with status %x ***", status);
            // A purge that succeeds still gives 700, the same as a drain that emptied the queue. A
            // purge status of 2 gives 502, the same number as a failed queue query with status 2.
            return status != 0 ? 500 + status : 700;
        }
        // The buffer is sized to the count just reported. A failed or short read is not an error
        // here: `got` may be below `rx`, and both go to the dump.
        std::vector<std::uint8_t> stale(static_cast<std::size_t>(rx));
        int got = 0;
        (void)io.Read(stale.data(), rx, got);
        log_.Write(LOG_LEVEL_NORMAL, "*** Dirty Read Queue with %d pending in queue. Dumping data: ***", rx);
        log_.WriteBuffer(LOG_LEVEL_NORMAL, stale.data(), rx, got, PACKET_DUMP_MAX);
        log_.Write(LOG_LEVEL_NORMAL,
                   "*** End Dirty Single Read Queue Dump, (there may be more remaining...) ***");
        // The pause gives late bytes time to reach the queue before it is asked again, so a reply
        // still arriving is caught in this drain.
        clock().sleepMicros(STALE_INPUT_PAUSE_MICROS);
        // Cleared first: a transport that fails to answer must not keep the drain going.
        rx = 0;
        tx = 0;
        (void)io.GetReadWriteQueueStatus(rx, tx);
    }
    // A drain that succeeds still returns non-zero, so `exchange` refuses to send after finding
    // stale input, and the caller sees 700 instead of a reply.
    return 700;
}

// Every result, 0 included, is copied into LastStatus, so it always holds the outcome of the
// latest exchange.
int TYX_PacketWrapper::PKT_SendPacket(IHostIO& io, const PacketBuffer& request, PacketBuffer& reply,
                                      bool postCheck, IOTimeout timeout) {
    const int result = exchange(io, request, reply, postCheck, timeout);
    // Any exchange that changed the time-outs or failed leaves the standard pair in force.
    if (timeout != IOTimeoutStandard || result != 0) (void)io.SetIOTimeout(IOTimeoutStandard);
    LastStatus = result;
    return result;
}

int TYX_PacketWrapper::exchange(IHostIO& io, const PacketBuffer& request, PacketBuffer& reply, bool postCheck,
                                IOTimeout timeout) {
    // The queue check comes first, so stale bytes can never be taken for this request's reply.
    if (const int queues = PKT_CheckQueues(io); queues != 0) return queues;
    // Byte 1 of a packet is its payload length and byte 0 its command code.
    const int payload = request[1];
    // An oversized payload is refused before anything is logged or written and before the
    // time-outs change.
    if (payload > PACKET_MAX_REQUEST_PAYLOAD) return 1000;
    const int length = payload + PACKET_HEADER_BYTES;
    log_.Write(LOG_LEVEL_NORMAL,
               "***Send Request Packet to Camera*** %d bytes total length. Packet Data Follows:", length);
    log_.WriteBuffer(LOG_LEVEL_NORMAL, request.data(), length, length, PACKET_DUMP_MAX);
    log_.Write(LOG_LEVEL_NORMAL, "***Send Request Packet*** Done");

    // The special time-outs go into force only after the checks that send nothing have passed.
    // PKT_SendPacket puts the standard pair back afterwards.
    if (timeout != IOTimeoutStandard) (void)io.SetIOTimeout(timeout);

    int written = 0;
    // The write has three failure numbers: 1100 plus the transport status, 1200 when nothing was
    // written, and 1300 when only part of the packet was written.
    if (const int status = io.WritePacket(request.data(), length, written); status != 0) return 1100 + status;
    if (written == 0) return 1200;
    if (written < length) return 1300;

    log_.Write(LOG_LEVEL_NORMAL, "Read Returned Packet.");
    int received = 0;
    // The read may fill the whole buffer; `received` counts the bytes it actually delivered.
    if (const int status = io.ReadPacket(reply.data(), static_cast<int>(reply.size()), received);
        status != 0) {
        log_.Write(LOG_LEVEL_NORMAL, "***Read Returned Packet Status Failed. Error code %x", status);
        return 1400 + status;
    }
    // The reply must echo the request's command code, otherwise 1500 is returned even when its
    // length is right.
    if (reply[0] != request[0]) {
        log_.Write(LOG_LEVEL_NORMAL,
                   "***Read Returned Packet Header Failed. Tx/Rx Command mismatched. TX: %x, RX: %x",
                   request[0], reply[0]);
        return 1500;
    }
    // The reply's own byte 1 sets the length it needs. A payload of 4 needs 4 +
    // PACKET_HEADER_BYTES bytes; fewer gives 1900, and extra bytes are accepted.
    const int announced = reply[1] + PACKET_HEADER_BYTES;
    if (received < announced) {
        log_.Write(
            LOG_LEVEL_NORMAL,
            "***Read Remaining Packeted Data Failed. Too Few Bytes Returned from Read.  BytesToRead %d, "
            "BytesReturned %d",
            announced, received);
        return 1900;
    }
    log_.Write(
        LOG_LEVEL_NORMAL,
        "***Packet Response Read from Camera*** %d bytes total length. Packet Data Follows:", received);
    log_.WriteBuffer(LOG_LEVEL_NORMAL, reply.data(), received, received, PACKET_DUMP_MAX);
    log_.Write(LOG_LEVEL_NORMAL, "***Packet Response Read Done.***");
    // With postCheck, a good reply that leaves bytes behind in the queues still fails the exchange
    // with the queue check's number.
    return postCheck ? PKT_CheckQueues(io) : 0;
}
