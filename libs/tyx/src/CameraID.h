// Identity of one camera as a transport finds it or a caller asks for it, and the USB id pair
// the USB-FIFO transport searches for.
#pragma once

#include <cstdint>
#include <string>

struct VidPid {
    int Vid;
    int Pid;
    VidPid();  // the first bridge id pair, 0x0403 / 0xEB48
    VidPid(int vid, int pid) : Vid(vid), Pid(pid) {}
};

class CameraID {
public:
    // Which transport serves the device.
    enum ConnProto_t : std::int32_t {
        CP_Unknown = 0,  // default construction
        CP_USB = 1,      // listed exactly like CP_USBFIFO
        CP_USBFIFO = 2,  // the USB-FIFO bridge; the only protocol that opens
        CP_TCPIP = 3,    // a camera described by an address
    };

    CameraID();
    CameraID(const std::string& serialNumber, const std::string& channelSerial, const std::string& description,
             std::int32_t vendorId, std::int32_t productId, ConnProto_t protocol);
    // A camera reached by address (host byte order): both serials take the text.
    CameraID(const std::string& text, std::uint32_t ipv4Address);
    CameraID(const CameraID&) = default;
    CameraID& operator=(const CameraID&) = default;

    ConnProto_t ConnProto;
    std::string SerialNumber;   // how callers select the camera (upper-cased, trailing 'A's removed)
    std::string Description;    // trailing 'A's, then trailing blanks, removed
    std::string ChannelSerial;  // the serial exactly as the device reports it
    std::int32_t VendorID;
    std::int32_t ProductID;
    std::uint32_t IPv4Address;  // host byte order; only the TCP transport reads it
};
