// The state of one driver handle: every command of the library works on the current record.
// Fields are grouped by the unit that owns them; the resets live in DriverHandles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "MorvConstants.h"
#include "iokit/IOUSB.h"
#include "morvudrv.h"

namespace morv {

// The camera EEPROM identity record (CameraEEPROM, morvudrv.h) is a stored 32-byte format whose
// natural layout matches the stored offsets.
static_assert(sizeof(CameraEEPROM) == 32, "stored EEPROM record is 32 bytes");
static_assert(offsetof(CameraEEPROM, options) == 20 && offsetof(CameraEEPROM, serialNumber) == 22,
              "stored EEPROM offsets");
static_assert(sizeof(ColumnEEPROMParams) == 18, "column record");

// Size and borders of one CCD, and its per-mode column factors.
constexpr int READOUT_MODE_SLOTS = 12;
struct CCDGeometry {
    int16_t width;
    int16_t height;
    int16_t topRows;
    int16_t leftColumns;
    int16_t bottomRows;
    int16_t rightColumns;
    int16_t totalWidth;
    int16_t totalHeight;
    uint16_t columnFactors[READOUT_MODE_SLOTS];
    uint16_t gain;  // BCD hundredths
    uint16_t pixelWidth;
    uint16_t pixelHeight;
    int16_t dumpRows;
    int16_t extraRows;
    uint16_t adGainCode;
    uint16_t adGainCode2;
};

// Fan, shutter command and LED state last sent with the miscellaneous control.
struct MiscControlRecord {
    uint16_t fanEnable;
    uint16_t shutterCommand;
    uint16_t ledState;
};

// The readout window of the last readout start: the six words of its record.
using ReadoutWindow = StartReadoutParams;

constexpr int CCD_STATE_SLOTS = 3;
constexpr int GEOMETRY_RECORDS = 2;
constexpr std::size_t START_EXPOSURE_RECORD_SIZE = 24;
constexpr std::size_t BOOT_EEPROM_SIZE = 8;

struct DriverHandleRecord {
    // Handles and driver settings.
    uint16_t inUse;
    uint16_t driverOpen;
    uint16_t driverOptions[DRIVER_OPTION_WORDS];

    // Dispatcher statistics.
    uint64_t commandCount;
    uint64_t failedCount;
    uint64_t okCount;

    // Device open and close.
    uint32_t linkType;  // LinkType
    uint32_t deviceCode;
    uint16_t deviceOpen;

    // Debug log: time origin of this handle's lines and the three tracing flag words.
    uint64_t logTimeOrigin;
    uint16_t logFlagsCommand;
    uint16_t logFlagsMicro;
    uint16_t logFlagsEthernet;

    // USB device access.
    uint16_t usbDeviceIndex = NO_USB_DEVICE;
    // The open USB device and interface; released in this order (interface first) by the close or
    // a full reset. No interface means no USB device open.
    std::unique_ptr<iokit::USBDevice> usbDevice;
    std::unique_ptr<iokit::USBInterface> usbInterface;
    // Pipe references of the open interface, 0 = none.
    uint32_t pipeCommandIn;
    uint32_t pipeCommandOut;
    uint32_t pipePixelIn;
    uint32_t pipePixelInRight;
    uint32_t pipeAltIn;
    uint32_t pipeAltOut;
    uint16_t family16;
    uint16_t family17;
    uint16_t family19;
    uint16_t family20;
    uint16_t family21;

    // USB link layer.
    uint32_t pixelChannel;  // 0 left, 1 right pixel pipe

    // Ethernet channel.
    int32_t ethSocket;
    int16_t readoutCopyWidth;

    // Link establishment and camera identification.
    uint16_t linkEstablished;
    uint32_t cameraType;
    uint16_t firmwareVersion;
    uint32_t model15;
    uint32_t model16;
    uint32_t model17;
    uint32_t model19;
    uint32_t model21;
    uint16_t zelmoLargeVariant;
    uint16_t usbClassLink;
    uint16_t microReadout;
    uint16_t legacyReadout;
    uint16_t adc16Bit;
    uint16_t largeTrackingCCD;
    uint16_t tc253Variant;
    uint16_t kai340Variant;
    uint16_t colorCCD;
    uint16_t eepromOption4;
    uint16_t sensorOptionOne;
    uint16_t vddStaysOn;
    CameraEEPROM eepromCopy;
    uint8_t bootEepromCopy[BOOT_EEPROM_SIZE];
    ColumnEEPROMParams columnRecord;

    // Camera geometry and capability flags.
    CCDGeometry ccdGeometry[GEOMETRY_RECORDS];
    uint32_t highestCCD;
    uint16_t hasTrackingCCD;
    uint16_t btdiCapable;
    uint16_t msExposureCapable;
    uint16_t requiresStartExposure2;
    uint16_t kaiTransferFirmware;
    uint16_t verticalFlushCapable;
    uint16_t verticalFlushFirmware;
    uint16_t externalTrackingCCD;

    // Exposure control.
    uint16_t dualChannelMode;
    uint32_t exposureState[CCD_STATE_SLOTS];
    uint16_t triggerPending;
    uint32_t triggerCcd;
    uint8_t triggerStartParams[START_EXPOSURE_RECORD_SIZE];
    uint16_t shutterOpenedAtStart;
    uint16_t keepVddOn;
    uint16_t vflushOffForExposure;
    uint64_t lastTrackingClearTick;
    ReadoutWindow readoutWindow;

    // Micro pixel readout (line blocks, and the two channels of type-21 cameras).
    int16_t readoutLineWidth;
    int16_t readoutLinesPerBlock;
    int16_t readoutLinesLeft;
    uint16_t readoutBlockStarted;
    int16_t readoutPrefix;
    int64_t readoutPixelsLeft;
    int64_t readoutBlockPixels;
    int16_t rightLineWidth;
    int16_t rightPrefix;
    int64_t rightPixelsLeft;
    int64_t rightBlockPixels;

    // Readout window setup of type-21 cameras.
    uint32_t readoutChannels;
    uint64_t leftPixelsTotal;
    uint64_t rightPixelsTotal;
    uint64_t leftPixelsRead;
    uint64_t rightPixelsRead;

    // Line digitising.
    uint16_t imagingReadoutStarted;
    uint16_t trackingReadoutStarted;
    uint16_t imagingOffset;
    uint16_t trackingOffset;
    uint16_t offsetType6;
    uint16_t offsetType8;

    // Temperature regulation.
    uint16_t teFrozen;
    uint16_t teFrozenWhileOff;
    uint16_t savedSetpoint;
    uint16_t savedPower;
    uint16_t autoFreeze;

    // CCD line operations.
    uint16_t vddState;

    // Command status and camera controls.
    uint16_t commandStatus[COMMAND_STATUS_ENTRIES];
    MiscControlRecord miscControlRecord;

    // Adaptive optics.
    uint32_t aoModel;

    // Filter wheel.
    uint32_t cfwCachedModel;
    uint16_t cfwSecondProbeDone;
    uint16_t cfwSecondAddressFound;
    uint64_t cfwMoveStart;
    uint64_t cfwMoveDuration;
    uint16_t cfwMoveActive;
};

}  // namespace morv
