// Constructors of the camera identity record and the USB id pair.
#include "CameraID.h"

#include "TYXConstants.h"

// The default pair uses the library's USB vendor id and FIFO product id constants.
VidPid::VidPid() : Vid(tyx::USB_VENDOR_ID), Pid(tyx::USB_PRODUCT_ID_FIFO) {}

// The protocol is Unknown, the ids and the address are zero, and the strings start empty.
CameraID::CameraID() : ConnProto(CP_Unknown), VendorID(0), ProductID(0), IPv4Address(0) {}

CameraID::CameraID(const std::string& serialNumber, const std::string& channelSerial,
                   const std::string& description, std::int32_t vendorId, std::int32_t productId,
                   ConnProto_t protocol)
    : ConnProto(protocol),
      SerialNumber(serialNumber),
      Description(description),
      ChannelSerial(channelSerial),
      VendorID(vendorId),
      ProductID(productId),
      IPv4Address(0) {}

// The address form uses the TCP protocol, the text as both serials, an empty description and zero
// USB ids.
CameraID::CameraID(const std::string& text, std::uint32_t ipv4Address)
    : ConnProto(CP_TCPIP),
      SerialNumber(text),
      ChannelSerial(text),
      VendorID(0),
      ProductID(0),
      IPv4Address(ipv4Address) {}
