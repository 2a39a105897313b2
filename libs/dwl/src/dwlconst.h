// Device constants of the Dwl library: USB identity, endpoints, time-outs, command words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dwl {

constexpr int MAX_DEVICES = 32;

// Domain word.
constexpr long INTERFACE_MASK = 0xFF;
constexpr long TYPE_MASK = 0x0F00;  // the device-type bits only, never the listing flag
constexpr long INTERFACE_PARALLEL = 1;
constexpr long INTERFACE_USB = 2;
constexpr long INTERFACE_SERIAL = 3;
constexpr long TYPE_CAMERA = 0x100;
constexpr long TYPE_FILTERWHEEL = 0x200;
constexpr long TYPE_FOCUSER = 0x300;
constexpr long LIST_BY_SERIAL = 0x8000;

// USB identity.
constexpr uint16_t USB_VENDOR = 0x0F18;
constexpr uint16_t PID_CAMERA_GEN1 = 2;
constexpr uint16_t PID_FOCUSER = 6;
constexpr uint16_t PID_FILTERWHEEL = 7;
constexpr uint16_t PID_CAMERA_GEN2 = 10;
constexpr uint16_t PID_FILTERWHEEL_LISTED = 11;  // listed, never opened
constexpr unsigned char EP_GEN1_OUT = 0x02;
constexpr unsigned char EP_GEN1_IN = 0x82;
constexpr unsigned char EP_GEN2_OUT = 0x01;
constexpr unsigned char EP_GEN2_IN = 0x81;
constexpr int USB_INTERFACE = 0;
constexpr std::size_t USB_MAX_PORTS = 7;
constexpr long USB_CHUNK = 65536;
constexpr unsigned USB_MIN_TIMEOUT_MS = 5000;

// Exchanges.
constexpr long IO_TIMEOUT_MS = 60000;
constexpr unsigned SERIAL_BAUD_SPEED = 1200;

// Lock files.
constexpr const char* LOCK_FORMAT = "/tmp/libdwl%s.lock";
constexpr const char* LOCK_TEMP_TEMPLATE = "/tmp/temp.XXXXXX";
constexpr std::size_t LOCK_PATH_MAX = 1024;
constexpr long LOCK_FIRST_WAIT_US = 10000;
constexpr long LOCK_LONGEST_WAIT_US = 2560000;
constexpr unsigned LOCK_FILE_MODE = 0644;

// Listing.
constexpr const char* SERIAL_PATTERN = "/dev/dty0*";
constexpr const char* MODEL_UNAVAILABLE = "Model unavailable";
constexpr const char* MODEL_NULL = "DEVICE->devinfo.model is NULL";

// Camera command words.
constexpr uint16_t CMD_GET_NAME = 0x0001;  // both generations: name / identity
constexpr uint16_t CMD_GEN2_GET_NAMES = 0x0002;
constexpr uint16_t CMD_GEN2_GET_GEOMETRY = 0x0003;
constexpr uint16_t CMD_GEN1_GET_SENSOR = 0x0004;
constexpr uint16_t CMD_GEN1_GET_SERIAL = 0x0005;
constexpr uint16_t CMD_GEN1_GET_HWREV = 0x0006;
constexpr uint16_t CMD_GEN1_SET_GEOMETRY = 0x0007;
constexpr uint16_t CMD_GEN1_GET_CALIBRATION = 0x0008;
constexpr uint16_t CMD_GEN1_GET_ARRAY = 0x0100;
constexpr uint16_t CMD_GEN1_GET_VISIBLE_ORIGIN = 0x0102;
constexpr uint16_t CMD_GEN1_GET_VISIBLE_SIZE = 0x0103;

// Camera data.
constexpr long ROW_BUFFER_SIZE = 131072;
constexpr long MAX_TRANSFER = 65536;
constexpr std::size_t COMMAND_BUFFER = 64;
constexpr std::size_t GEOMETRY_MIN_REPLY = 25;  // the decoder reads up to byte 24
constexpr long CAP_SUPPORTS_TDI = 0x1;
constexpr long CAP_SUPPORTS_BGFLUSH = 0x2;
constexpr long CAP_SUPPORTS_VIDEO = 0x10000;
constexpr long CAP_SUPPORTS_VERTICAL_TABLE = 0x20000;
constexpr double TN7310_PIXEL_SIZE = 7.4e-6;
constexpr const char* TN7310_MODEL = "Tarnel TN7310";

}  // namespace dwl
