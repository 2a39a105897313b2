/* Public interface of libmorv: the one command entry point through which a calling program reaches
 * every Morv camera and accessory operation, its command numbers, error codes and records.
 * Records are plain structures with the natural alignment of the 64-bit platform. */
#ifndef MORVUDRV_H
#define MORVUDRV_H

#include <stdint.h>

#include "morv_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Command numbers of MORVUnivDrvCommand. 60-89 are unassigned. */
enum MorvCommand {
    CC_START_EXPOSURE = 1,
    CC_END_EXPOSURE = 2,
    CC_READOUT_LINE = 3,
    CC_DUMP_LINES = 4,
    CC_SET_TEMPERATURE_REGULATION = 5,
    CC_QUERY_TEMPERATURE_STATUS = 6,
    CC_ACTIVATE_RELAY = 7,
    CC_PULSE_OUT = 8,
    CC_ESTABLISH_LINK = 9,
    CC_GET_DRIVER_INFO = 10,
    CC_GET_CCD_INFO = 11,
    CC_QUERY_COMMAND_STATUS = 12,
    CC_MISCELLANEOUS_CONTROL = 13,
    CC_READ_SUBTRACT_LINE = 14,
    CC_UPDATE_CLOCK = 15,
    CC_READ_OFFSET = 16,
    CC_OPEN_DRIVER = 17,
    CC_CLOSE_DRIVER = 18,
    CC_TX_SERIAL_BYTES = 19,
    CC_GET_SERIAL_STATUS = 20,
    CC_AO_TIP_TILT = 21,
    CC_AO_SET_FOCUS = 22,
    CC_AO_DELAY = 23,
    CC_GET_TURBO_STATUS = 24,
    CC_END_READOUT = 25,
    CC_GET_US_TIMER = 26,
    CC_OPEN_DEVICE = 27,
    CC_CLOSE_DEVICE = 28,
    CC_SET_IRQL = 29,
    CC_GET_IRQL = 30,
    CC_GET_LINE = 31,
    CC_GET_LINK_STATUS = 32,
    CC_GET_DRIVER_HANDLE = 33,
    CC_SET_DRIVER_HANDLE = 34,
    CC_START_READOUT = 35,
    CC_GET_ERROR_STRING = 36,
    CC_SET_DRIVER_CONTROL = 37,
    CC_GET_DRIVER_CONTROL = 38,
    CC_USB_AD_CONTROL = 39,
    CC_QUERY_USB = 40,
    CC_GET_PENTIUM_CYCLE_COUNT = 41,
    CC_RW_USB_I2C = 42,
    CC_CFW = 43,
    CC_BIT_IO = 44,
    CC_USER_EEPROM = 45,
    CC_AO_CENTER = 46,
    CC_BTDI_SETUP = 47,
    CC_MOTOR_FOCUS = 48,
    CC_QUERY_ETHERNET = 49,
    CC_START_EXPOSURE2 = 50,
    CC_SET_TEMPERATURE_REGULATION2 = 51,
    CC_READ_OFFSET2 = 52,
    CC_DIFF_GUIDER = 53,
    CC_COLUMN_EEPROM = 54,
    CC_CUSTOMER_OPTIONS = 55,
    CC_DEBUG_LOG = 56,
    CC_QUERY_USB2 = 57,
    CC_QUERY_ETHERNET2 = 58,
    CC_GET_AO_MODEL = 59,
    CC_SEND_BLOCK = 90,
    CC_SEND_BYTE = 91,
    CC_GET_BYTE = 92,
    CC_SEND_AD = 93,
    CC_GET_AD = 94,
    CC_CLOCK_AD = 95,
    CC_SYSTEM_TEST = 96,
    CC_GET_DRIVER_OPTIONS = 97,
    CC_SET_DRIVER_OPTIONS = 98,
    CC_FIRMWARE = 99,
    CC_BULK_IO = 100,
    CC_RIPPLE_CORRECTION = 101,
    CC_EZUSB_RESET = 102,
    CC_BREAKPOINT = 103
};

/* Error codes; CC_GET_ERROR_STRING gives the text of each. */
enum MorvError {
    MORV_ERR_NO_ERROR = 0,
    MORV_ERR_CAMERA_NOT_FOUND = 1,
    MORV_ERR_EXPOSURE_IN_PROGRESS = 2,
    MORV_ERR_NO_EXPOSURE_IN_PROGRESS = 3,
    MORV_ERR_BAD_PC_COMMAND = 4,
    MORV_ERR_BAD_CAMERA_COMMAND = 5,
    MORV_ERR_BAD_PARAMETER = 6,
    MORV_ERR_TX_TIMEOUT = 7,
    MORV_ERR_RX_TIMEOUT = 8,
    MORV_ERR_NAK_RECEIVED = 9,
    MORV_ERR_CAN_RECEIVED = 10,
    MORV_ERR_UNKNOWN_RESPONSE = 11,
    MORV_ERR_BAD_LENGTH = 12,
    MORV_ERR_AD_TIMEOUT = 13,
    MORV_ERR_KEYBOARD_ESCAPE = 14,
    MORV_ERR_CHECKSUM_ERROR = 15,
    MORV_ERR_EEPROM_ERROR = 16,
    MORV_ERR_SHUTTER_FAILURE = 17,
    MORV_ERR_UNKNOWN_CAMERA = 18,
    MORV_ERR_DRIVER_NOT_FOUND = 19,
    MORV_ERR_DRIVER_NOT_OPEN = 20,
    MORV_ERR_DRIVER_NOT_CLOSED = 21,
    MORV_ERR_SHARE_ERROR = 22,
    MORV_ERR_PLUVO_NOT_FOUND = 23,
    MORV_ERR_AO_ERROR = 24,
    MORV_ERR_ECP_ERROR = 25,
    MORV_ERR_MEMORY_ERROR = 26,
    MORV_ERR_DEVICE_NOT_FOUND = 27,
    MORV_ERR_DEVICE_NOT_OPEN = 28,
    MORV_ERR_DEVICE_NOT_CLOSED = 29,
    MORV_ERR_DEVICE_NOT_IMPLEMENTED = 30,
    MORV_ERR_DEVICE_DISABLED = 31,
    MORV_ERR_OS_ERROR = 32,
    MORV_ERR_SOCKET_ERROR = 33,
    MORV_ERR_SERVER_NOT_FOUND = 34,
    MORV_ERR_CFW_ERROR = 35,
    MORV_ERR_MOTOR_FOCUS_ERROR = 36,
    MORV_ERR_FIRMWARE_ERROR = 37,
    MORV_ERR_DIFFERENTIAL_GUIDER_ERROR = 38,
    MORV_ERR_RIPPLE_CORRECTION_ERROR = 39,
    MORV_ERR_EZUSB_RESET_ERROR = 40,
    MORV_ERR_COUNT = 41 /* number of codes with a text */
};

/* CC_SET_DRIVER_HANDLE (65535 asks for a new handle) and CC_GET_DRIVER_HANDLE. */
#define MORV_NEW_DRIVER_HANDLE 65535
typedef struct {
    uint16_t handle;
} DriverHandleParams;
typedef struct {
    uint16_t handle;
} DriverHandleResults;

/* CC_GET_ERROR_STRING. */
typedef struct {
    uint16_t errorNo;
} GetErrorStringParams;
typedef struct {
    char errorString[64];
} GetErrorStringResults;

/* CC_GET_DRIVER_INFO: request 0 the library, 1 and 2 the device's drivers. */
typedef struct {
    int16_t request;
} GetDriverInfoParams;
typedef struct {
    uint16_t version; /* BCD: 0x0484 is 4.84 */
    char name[64];
    uint16_t maxRequest;
} GetDriverInfoResults0;

/* CC_SET_DRIVER_CONTROL and CC_GET_DRIVER_CONTROL: 20 library-wide tuning values, index 0-19. */
#define MORV_DRIVER_CONTROL_COUNT 20
typedef struct {
    uint16_t controlParameter;
    uint64_t controlValue;
} SetDriverControlParams;
typedef struct {
    uint16_t controlParameter;
} GetDriverControlParams;
typedef struct {
    uint64_t controlValue;
} GetDriverControlResults;

/* CC_GET_DRIVER_OPTIONS (parameters: words 0 and 1 only) and CC_SET_DRIVER_OPTIONS.
 * Word 0 must be 5 and word 1 16; word 7 is the handle's largest pixel transfer, 1-16384. */
typedef struct {
    uint16_t word[8];
} DriverOptions;

/* CC_GET_US_TIMER. */
typedef struct {
    uint64_t count;
} GetUSTimerResults;

/* CC_GET_IRQL. */
typedef struct {
    uint16_t value;
} GetIRQLResults;

/* CC_GET_PENTIUM_CYCLE_COUNT: the processor's time-stamp counter shifted right. */
typedef struct {
    uint16_t rightShift;
} GetPentiumCycleCountParams;
typedef struct {
    uint64_t countLow;
    uint64_t countHigh;
} GetPentiumCycleCountResults;

/* CC_BTDI_SETUP. */
typedef struct {
    uint8_t rowPeriod;
} BTDISetupParams;
typedef struct {
    uint8_t btdiReturn;
} BTDISetupResults;

/* CC_GET_AO_MODEL. */
typedef struct {
    uint16_t aoModel;
} GetAOModelResults;

/* CC_OPEN_DEVICE device codes (CC_CLOSE_DEVICE takes no record). */
enum MorvDeviceCode {
    DEV_NONE = 0,
    DEV_LPT1 = 1,
    DEV_LPT2 = 2,
    DEV_LPT3 = 3,
    DEV_USB = 0x7F00, /* the first USB camera no other handle holds */
    DEV_ETH = 0x7F01, /* a camera behind the Ethernet camera server at ipAddress */
    DEV_USB1 = 0x7F02, /* USB cameras 1 to 8 */
    DEV_USB2 = 0x7F03,
    DEV_USB3 = 0x7F04,
    DEV_USB4 = 0x7F05,
    DEV_USB5 = 0x7F06,
    DEV_USB6 = 0x7F07,
    DEV_USB7 = 0x7F08,
    DEV_USB8 = 0x7F09
};
typedef struct {
    uint16_t deviceType;
    uint64_t ipAddress; /* IPv4, host byte order; DEV_ETH only */
} OpenDeviceParams;

/* CC_QUERY_USB (4 rows) and CC_QUERY_USB2 (8 rows): packed rows of 78 bytes after the count. */
#pragma pack(push, 1)
typedef struct {
    uint16_t cameraFound;
    uint16_t cameraType; /* 0xFFFF in a row without a camera */
    char name[64];
    char serialNumber[10];
} QueryUSBInfo;
typedef struct {
    uint16_t camerasFound;
    QueryUSBInfo usbInfo[4];
} QueryUSBResults;
typedef struct {
    uint16_t camerasFound;
    QueryUSBInfo usbInfo[8];
} QueryUSBResults2;
#pragma pack(pop)

/* CC_ESTABLISH_LINK (its parameter record is not read). */
typedef struct {
    uint16_t cameraType;
} EstablishLinkResults;

/* CC_GET_CCD_INFO: requests 0 and 1 fill GetCCDInfoResults, request 2 GetCCDInfoResults2. */
typedef struct {
    int16_t request;
} GetCCDInfoParams;
typedef struct {
    uint16_t mode;
    uint16_t width;
    uint16_t height;
    uint16_t gain; /* BCD hundredths */
    uint64_t pixelWidth; /* BCD hundredths of a micrometre */
    uint64_t pixelHeight;
} ReadoutModeInfo;
typedef struct {
    uint16_t firmwareVersion;
    uint16_t cameraType;
    char name[64];
    uint16_t readoutModeCount;
    ReadoutModeInfo readoutModes[20];
} GetCCDInfoResults;
typedef struct {
    uint16_t columnCount;
    uint16_t columns[4];
    uint16_t sensorOption;
    char serialNumber[10];
} GetCCDInfoResults2;

/* CC_BULK_IO: raw transfers on the open device's link. */
enum MorvBulkIOCommand { BIO_READ = 0, BIO_WRITE = 1, BIO_FLUSH = 2 };
typedef struct {
    uint16_t bioCommand;
    uint16_t isPixelData; /* read: non-zero asks for the pixel pipe */
    uint64_t dataLength;
    void* dataPtr;
} BulkIOParams;
typedef struct {
    uint64_t dataLength; /* bytes transferred (read and write) */
} BulkIOResults;

/* Micro-controller command numbers of MicroCommand (13, 16-129 and above 130 are not commands). */
enum MorvMicroCommand {
    MC_START_EXPOSURE = 0,
    MC_END_EXPOSURE = 1,
    MC_REGULATE_TEMP = 2,
    MC_TEMP_STATUS = 3,
    MC_RELAY = 4,
    MC_PULSE = 5,
    MC_GET_VERSION = 6,
    MC_EEPROM = 7,
    MC_MISC_CONTROL = 8,
    MC_STATUS = 9,
    MC_SYSTEM_TEST = 10,
    MC_TX_BYTES = 11,
    MC_CONTROL_CCD = 12,
    MC_SYSTEM = 14,
    MC_READOUT = 15,
    MC_REGULATE_TEMP2 = 130
};

/* MC_READOUT sub-commands: the first byte of its parameter record. */
enum MorvReadoutSubCommand {
    RS_DIG_ROW = 0,
    RS_DLP_ROW = 1,
    RS_DL_ROW = 2,
    RS_DLP_ROWS = 3,
    RS_DUMP_FIFO = 4,
    RS_DL_SETUP = 5,
    RS_DUMP_ROWS = 6,
    RS_CLEAR_CCD = 7,
    RS_SET_VDD = 8,
    RS_WRITE_AD = 9,
    RS_DLPP_ROWS = 10,
    RS_END_READOUT = 11,
    RS_MAN_CLOCKS = 12,
    RS_TRANSFER_KAI = 13,
    RS_SETUP_TDI = 14,
    RS_GET_PIXCNT = 15,
    RS_OFFSET_PIXELS = 16,
    RS_READ_AD = 17,
    RS_DL_SETUP2 = 18,
    RS_DL_SETUP3 = 19,
    RS_DL_IMAGE = 20,
    RS_RX_PIXELS = 21,
    RS_DL_SETUP4 = 22,
    RS_OFFSET_PIXELS_RIGHT = 23,
    RS_WRITE_AD_RIGHT = 24
};

/* Result record of MC_STATUS. */
typedef struct {
    uint32_t imagingState;
    uint32_t trackingState;
    uint32_t shutterState;
    uint32_t ledState;
    uint16_t relays[4];
    uint16_t fanOn;
    uint16_t pulseActive;
    uint16_t serialStatus;
    uint16_t statusBit3;
    uint16_t extStatusBit;
    uint8_t shutterCode;
    uint32_t auxCode;
    uint32_t statusInfoA;
    uint32_t statusInfoB;
} MicroStatusResults;

/* CC_USB_AD_CONTROL: command 0-9, value. */
typedef struct {
    uint16_t command;
    int16_t data;
} USBADControlParams;

/* CC_RW_USB_I2C and MC_EEPROM: one register of a device on the camera's I2C bus. The result
 * record of a read is the byte read. */
typedef struct {
    uint8_t address;       /* register in the device */
    uint8_t data;          /* byte to write */
    uint16_t write;        /* 0 read, 1 write */
    uint8_t deviceAddress; /* 8-bit bus address */
} RWUSBI2CParams;

/* CC_ACTIVATE_RELAY: the on-times of the four relay outputs. */
typedef struct {
    uint16_t tXPlus;
    uint16_t tXMinus;
    uint16_t tYPlus;
    uint16_t tYMinus;
} ActivateRelayParams;

/* CC_PULSE_OUT. */
typedef struct {
    uint16_t numberOfPulses;
    uint16_t pulseWidth;
    uint16_t pulsePeriod;
} PulseOutParams;

/* CC_QUERY_COMMAND_STATUS: the status word of an earlier command (0-103). */
typedef struct {
    uint16_t command;
} QueryCommandStatusParams;
typedef struct {
    uint16_t status;
} QueryCommandStatusResults;

/* CC_MISCELLANEOUS_CONTROL. */
typedef struct {
    uint16_t fanEnable;      /* 0 off, 1 on */
    uint16_t shutterCommand; /* 0 unchanged, 1 open, 2 close, 3 initialise, 4/5 open/close external */
    uint16_t ledState;       /* 0 off, 1 on, 2 blink low, 3 blink high */
} MiscellaneousControlParams;

/* CC_READ_OFFSET and CC_READ_OFFSET2: ccd 0 imaging, 1 tracking, 2 external tracking. */
typedef struct {
    uint16_t ccd;
} ReadOffsetParams;
typedef struct {
    uint16_t offset;
} ReadOffsetResults;
typedef struct {
    uint16_t offset;
    double noise;
} ReadOffsetResults2;

/* CC_AO_TIP_TILT (2048 is the centre, 0-4095 the useful range), CC_AO_SET_FOCUS (0-3) and
 * CC_AO_DELAY (microseconds). */
typedef struct {
    uint16_t xDeflection;
    uint16_t yDeflection;
} AOTipTiltParams;
typedef struct {
    uint16_t focusCommand;
} AOSetFocusParams;
typedef struct {
    uint64_t delay;
} AODelayParams;

/* CC_CFW: a colour-filter wheel on the open camera. CC_MOTOR_FOCUS and CC_DIFF_GUIDER use the same
 * eight-field record layout. */
enum MorvCFWCommand {
    CFWC_QUERY = 0,
    CFWC_GOTO = 1,
    CFWC_INIT = 2,
    CFWC_GET_INFO = 3,
    CFWC_OPEN_DEVICE = 4,
    CFWC_CLOSE_DEVICE = 5
};
enum MorvCFWStatus { CFWS_UNKNOWN = 0, CFWS_IDLE = 1, CFWS_BUSY = 2 };
enum MorvCFWError {
    CFWE_NONE = 0,
    CFWE_BUSY = 1,
    CFWE_BAD_COMMAND = 2,
    CFWE_CAL_ERROR = 3,
    CFWE_MOTOR_TIMEOUT = 4,
    CFWE_BAD_MODEL = 5,
    CFWE_DEVICE_NOT_CLOSED = 6,
    CFWE_DEVICE_NOT_OPEN = 7,
    CFWE_I2C_ERROR = 8
};
enum MorvCFWPosition {
    CFWP_UNKNOWN = 0,
    CFWP_1 = 1,
    CFWP_2 = 2,
    CFWP_3 = 3,
    CFWP_4 = 4,
    CFWP_5 = 5,
    CFWP_6 = 6,
    CFWP_7 = 7,
    CFWP_8 = 8,
    CFWP_9 = 9,
    CFWP_10 = 10
};
enum MorvCFWPort { CFWPORT_COM1 = 0, CFWPORT_COM2 = 1, CFWPORT_COM3 = 2, CFWPORT_COM4 = 3 };
/* Wheel model selectors 0-19: 0 none, 6 (and 8) detect the wheel from the camera. */
#define CFWSEL_UNKNOWN 0
#define CFWSEL_AUTO 6
#define MORV_CFW_SELECTOR_COUNT 20
typedef struct {
    uint16_t cfwModel;
    uint16_t cfwCommand;
    uint64_t cfwParam1; /* GOTO: position; GET_INFO: request 0-2; OPEN/CLOSE: serial port */
    uint64_t cfwParam2;
    uint16_t sendLength;
    void* sendBuffer;
    uint16_t receiveLength;
    void* receiveBuffer; /* GET_INFO requests 1 (data block) and 2 (16-byte register dump) */
} CFWParams;
typedef struct {
    uint16_t cfwModel;    /* the model used */
    uint16_t cfwPosition; /* valid when idle: 0 unknown, else 1-10 */
    uint16_t cfwStatus;
    uint16_t cfwError;
    uint64_t cfwResult1; /* GET_INFO 0: firmware version */
    uint64_t cfwResult2; /* GET_INFO 0: number of positions */
} CFWResults;

/* CC_MOTOR_FOCUS: model 0 none, 1 detect, 2 the I2C focuser; commands 0 query, 1 goto, 2 init,
 * 3 get info, 4 abort. Status and error numbers are those of the filter wheel. */
typedef struct {
    uint16_t mfModel;
    uint16_t mfCommand;
    int64_t mfParam1; /* GOTO: position -16383..16383; GET_INFO: request 0 or 1 */
    uint64_t mfParam2;
    uint16_t sendLength;
    void* sendBuffer;
    uint16_t receiveLength;
    void* receiveBuffer; /* GET_INFO 1: the focuser's registers from 0 */
} MotorFocusParams;
typedef struct {
    uint16_t mfModel;
    int64_t mfPosition;
    uint16_t mfStatus;
    uint16_t mfError;
    int64_t mfResult1; /* query: converted sensor reading; GET_INFO 0: firmware version */
    int64_t mfResult2; /* GET_INFO 0: largest position */
} MotorFocusResults;

/* CC_DIFF_GUIDER: command 0 detect, 1 read and 2 set the brightness. The brightness buffer holds
 * four u16 (8 bytes): LED A on, LED B on, LED A percent, LED B percent. */
typedef struct {
    uint16_t dgCommand;
    uint16_t dgReserved;
    uint64_t dgParam1;
    uint64_t dgParam2;
    uint16_t sendLength;
    void* sendBuffer;
    uint16_t receiveLength;
    void* receiveBuffer;
} DiffGuiderParams;
typedef struct {
    uint16_t dgError; /* 1 not found, 2 bad command, 3 bad buffer */
    uint16_t dgDetected;
} DiffGuiderResults;

/* CC_TX_SERIAL_BYTES: at most 61 bytes out of the camera's serial port; CC_GET_SERIAL_STATUS. */
typedef struct {
    uint16_t dataLength;
    uint8_t data[64];
} TxSerialBytesParams;
typedef struct {
    uint16_t bytesSent;
} TxSerialBytesResults;
typedef struct {
    uint16_t serialStatus;
} GetSerialStatusResults;

/* CC_FIRMWARE: readout-parameter blocks, the USB controller EEPROM, the information block and
 * firmware images from BF2 files. */
enum MorvFirmwareCommand {
    FW_READ_PARAM_BLOCK = 0,
    FW_WRITE_PARAM_BLOCK = 1,
    FW_NOT_IMPLEMENTED = 2,
    FW_PROGRAM_IMAGE = 3,
    FW_READ_USB_EEPROM = 4,
    FW_WRITE_USB_EEPROM = 5,
    FW_READ_INFO_BLOCK = 6,
    FW_VENDOR_COMMAND_AD = 7,
    FW_LOAD_GATE_ARRAY_IMAGE = 8
};
/* fwStatus: what failed, with error 37. */
enum MorvFirmwareStatus {
    FWS_DONE = 0,
    FWS_NOT_IMPLEMENTED = 1,
    FWS_BAD_CAMERA = 2,
    FWS_CANNOT_OPEN = 3,
    FWS_SHORT_READ = 4,
    FWS_BAD_FILE_FORMAT = 5,
    FWS_BAD_BINARY_OFFSET = 6,
    FWS_BAD_BINARY_LENGTH = 7,
    FWS_BAD_NEXT_HEADER = 8,
    FWS_BAD_PRODUCT = 9,
    FWS_BAD_MODEL = 10,
    FWS_BAD_FIRMWARE_TYPE = 11,
    FWS_BAD_VERSION = 12,
    FWS_BAD_START_ADDRESS = 13,
    FWS_NO_END = 14,
    FWS_SEEK_FAILED = 15,
    FWS_BAD_LINK = 16,
    FWS_BAD_BUFFER = 17,
    FWS_NO_FILE_NAME = 18
};
typedef struct {
    uint16_t fwCommand;
    uint16_t cameraType; /* must match the open camera's type */
    uint16_t blockIndex;
    const char* fileName; /* BF2 file */
    uint64_t reserved;
    uint8_t* buffer;
    uint64_t bufferSize;
    int (*progress)(uint64_t done, uint64_t total); /* optional; its result is ignored */
} FirmwareParams;
typedef struct {
    uint16_t fwStatus;
    uint64_t count; /* bytes transferred into or copied to buffer */
} FirmwareResults;

/* CC_CUSTOMER_OPTIONS (parameters and results alike): option bits of types 17 and 19. */
typedef struct {
    uint16_t setOptions; /* non-zero: write the flags; 0: read them */
    uint16_t customerFlag1;
    uint16_t customerFlag5;
    uint16_t settingsFlag0;
    uint16_t customerFlag0;
} CustomerOptionsParams;
typedef CustomerOptionsParams CustomerOptionsResults;

/* CC_QUERY_ETHERNET (4 rows) and CC_QUERY_ETHERNET2 (8 rows): camera servers on the local network. */
typedef struct {
    uint16_t cameraFound;
    uint64_t ipAddress;  /* IPv4, host byte order */
    uint16_t cameraType; /* 0xFFFF in a row without a camera */
    char name[64];
    char serialNumber[10];
} QueryEthernetInfo;
typedef struct {
    uint16_t camerasFound;
    QueryEthernetInfo ethernetInfo[4];
} QueryEthernetResults;
typedef struct {
    uint16_t camerasFound;
    QueryEthernetInfo ethernetInfo[8];
} QueryEthernetResults2;

/* The camera's EEPROM identity record: a stored 32-byte format (16-bit fields little-endian). */
typedef struct {
    uint16_t checksum; /* 0xFFFF minus the 16-bit sum of bytes 2-31 */
    uint8_t version;
    uint8_t model;
    uint8_t sensorOption;
    uint8_t modelIndex;
    uint16_t trackingGainB;
    uint16_t trackingGain;
    uint16_t imagingGainB;
    uint16_t imagingGain;
    uint16_t columns[3];
    uint16_t options; /* bit 8: the column table has been written */
    char serialNumber[10];
} CameraEEPROM;

/* CC_USER_EEPROM (parameters and results alike): 32 free bytes of the camera's EEPROM. */
typedef struct {
    uint16_t writeFlag; /* 0 read, else write */
    uint8_t data[32];
} UserEEPROMParams;

/* CC_COLUMN_EEPROM (parameters and results alike): the 16-byte column table. */
typedef struct {
    uint16_t writeFlag;
    uint8_t columnData[16];
} ColumnEEPROMParams;

/* CC_BIT_IO: one controller port bit. */
typedef struct {
    uint16_t operation; /* 0 write, 1 read */
    uint16_t bitNumber;
    uint16_t value;
} BitIOParams;
typedef struct {
    uint16_t state;
} BitIOResults;

/* The camera EEPROM of the current handle's camera, byte by byte: the identity record (32 bytes),
 * the boot area (8 bytes). Each returns 0 or an error code; 28 with no device open. */
MORV_EXPORT int16_t GetRawEEPROM(uint16_t cameraType, uint8_t* buffer);
MORV_EXPORT int16_t GetEEPROM(uint16_t cameraType, CameraEEPROM* record);
MORV_EXPORT int16_t GetBootEEPROM(uint16_t cameraType, uint8_t* buffer);
MORV_EXPORT int16_t PutEEPROM(uint16_t cameraType, CameraEEPROM* record);
MORV_EXPORT int16_t PutBootEEPROM(uint16_t cameraType, const uint8_t* buffer);

/* One micro-controller command to the current handle's camera: command and camera type (their low
 * 16 bits count), its parameter and result records (null where it has none). Returns 0 or an error
 * code. It shares the library's frame buffers with MORVUnivDrvCommand: never call it beside another
 * MicroCommand or MORVUnivDrvCommand. */
MORV_EXPORT int16_t MicroCommand(int32_t command, int32_t cameraType, void* params, void* results);

/* The library's command entry point: returns 0 or an error code (enum MorvError). */
MORV_EXPORT int16_t MORVUnivDrvCommand(int16_t command, void* params, void* results);

#ifdef __cplusplus
}
#endif

#endif /* MORVUDRV_H */
