/* Narvo camera library (libnarvo): the exported C interface. Cameras are numbered 1 to 8;
 * the library keeps its state in the variables below and answers each command with the
 * camera's reply. */
#ifndef NARVO_H
#define NARVO_H

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

#include "narvo_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* These forward declarations let the header pass libusb pointers without including libusb.h. */
struct libusb_context;
struct libusb_device_handle;

/* One entry of the camera database; camVendor 0 marks a free entry. */
typedef struct qzCamDbEntry {
    uint16_t camVendor;
    /* qzUsb_cmd_getinfo writes all four IDs of a camera's entry into camSerialStr, each as four
       hex digits joined by dashes. A camera with no entry shows 0000-0000-0000-0000. */
    uint16_t camRawProduct;
    uint16_t camFinalProduct; /* 0 while only the raw (unprogrammed) device is known */
    uint16_t camRelease;      /* USB release number: the camera's serial number */
    struct libusb_device_handle* camHandle;
} qzCamDbEntry;

/* Camera information, 80 bytes, filled by qzUsb_cmd_getinfo. */
typedef struct qzCamInfoReply {
    /* The first eight words are reply words 0 to 7 in order. In simulation they read board 2.1,
       FPGA 2.1 and 1280 by 1024. */
    uint16_t boardVersion;
    uint16_t boardRevision;
    uint16_t fpgaVersion;
    uint16_t fpgaRevision;
    uint16_t width;
    uint16_t height;
    /* qzUsb_cmd_getinfo always overwrites pixelWidth and pixelHeight with 52, whatever the camera
       sent. */
    uint16_t pixelWidth;
    uint16_t pixelHeight;
    /* qzUsb_cmd_getinfo rewrites only the first 20 bytes: the 19-character ID string plus its
       terminator. Bytes 20 to 31 keep what the reply held there, or zeros in simulation. */
    char camSerialStr[32];
    /* qzUsb_cmd_getinfo replaces the start of this field with a fixed 11-character name and its
       terminator; the remaining bytes keep the reply text. */
    char camNameStr[32];
} qzCamInfoReply;

/* A command frame as host-order words: header, command, length in bytes, parameters, checksum. */
typedef struct qzUsbCommandFrame {
    uint16_t words[16];
} qzUsbCommandFrame;

/* One Intel-hex record as read by hexRead. */
typedef struct qzHexRecord {
    int64_t length;
    int64_t address;
    int64_t type;
    uint8_t data[16];
} qzHexRecord;

/* This sizes the camera database and each per-camera array below. */
#define QZ_MAX_CAMERAS 8
/* gFrameBuffer spans this many bytes, which is 8477280 16-bit pixels. */
#define QZ_FRAME_BUFFER_BYTES 16954560
/* These column counts size gBlackOffsets and gProBlackColOffsets respectively. */
#define QZ_IBIS_COLUMNS 1280
#define QZ_PRO_COLUMNS 4096

/* ---- library state ---- */
NARVO_EXPORT extern char driverSupportPath[512];
NARVO_EXPORT extern struct libusb_context* gCtx;
NARVO_EXPORT extern qzCamDbEntry gCamerasFound[QZ_MAX_CAMERAS];
NARVO_EXPORT extern int32_t gNumCamerasDiscovered;
NARVO_EXPORT extern int32_t gFindCamState;
NARVO_EXPORT extern float gFindCamPercentComplete;
NARVO_EXPORT extern uint8_t gDoLogging;
/* When nonzero, the commands skip USB and give fixed answers. Setters return 0, the temperature
   query returns 25, TEC power 50, TEC input power OK true, and getinfo reports 1280 by 1024. */
NARVO_EXPORT extern uint8_t gDoSimulation;
NARVO_EXPORT extern uint8_t gFWInitialized;
NARVO_EXPORT extern uint16_t* gFrameBuffer; /* QZ_FRAME_BUFFER_BYTES bytes */
NARVO_EXPORT extern uint16_t gRelease;
/* Recorded before the exchange, so the value is stored even when the camera has no handle. It is
   not stored in simulation. */
NARVO_EXPORT extern int64_t gCurrentIntegrationTime[QZ_MAX_CAMERAS];
/* Recorded only outside simulation and only when the final product is the Ibis one. */
NARVO_EXPORT extern int64_t gCurrentGuiderIntegrationTime[QZ_MAX_CAMERAS];
/* qzUsb_cmd_setReadMode records this and gDataXfrReadMode outside simulation, and it also clears
   gReadBlack. */
NARVO_EXPORT extern int32_t gDataFormat[QZ_MAX_CAMERAS];
NARVO_EXPORT extern int32_t gDataXfrReadMode[QZ_MAX_CAMERAS];
/* The four ROI edges are recorded as requested, even in simulation and before any transfer. The
   stored right edge is never widened. */
NARVO_EXPORT extern uint16_t gRoi_left[QZ_MAX_CAMERAS];
NARVO_EXPORT extern uint16_t gRoi_top[QZ_MAX_CAMERAS];
NARVO_EXPORT extern uint16_t gRoi_right[QZ_MAX_CAMERAS];
NARVO_EXPORT extern uint16_t gRoi_bottom[QZ_MAX_CAMERAS];
/* While nonzero, qzUsb_cmd_setRoi sends right + kBlackColumns to the camera so the black columns
   are read out too. */
NARVO_EXPORT extern uint8_t gReadBlack[QZ_MAX_CAMERAS];
/* Refreshed from qzUsb_cmd_getBlackPedestal after each successful gain or offset change. */
NARVO_EXPORT extern uint16_t gBlackPedestal[QZ_MAX_CAMERAS];
/* Set by qzUsb_cmd_setImageFilter alone; no command goes to the camera. */
NARVO_EXPORT extern int32_t gCameraImageFilter[QZ_MAX_CAMERAS];
NARVO_EXPORT extern int64_t gBlackOffsets[QZ_IBIS_COLUMNS];
NARVO_EXPORT extern int64_t gProBlackColOffsets[QZ_PRO_COLUMNS];
/* Set by qzUsb_cmd_setCameraProperty for the column-normalization property, which is kept here
   instead of being sent. */
NARVO_EXPORT extern uint8_t gProWantColNormalization;

/* ---- log file ---- */
NARVO_EXPORT void Ombrit_Log(const char* text);
NARVO_EXPORT int haveOmbritLogFile(void);
NARVO_EXPORT void creatOmbritLogFile(void);
NARVO_EXPORT void check4tooLongLogFile(void);
NARVO_EXPORT void qz_timestamp(FILE* stream);
NARVO_EXPORT void qzUsb_setLogging(int flag);

/* ---- life, discovery and database ---- */
NARVO_EXPORT void qzUsb_init(void);
NARVO_EXPORT void qzUsb_close(void);
NARVO_EXPORT int32_t qzUsb_FindCameras(void);
NARVO_EXPORT int32_t qzUsb_OpenCamera(int cameraNumber);
NARVO_EXPORT int32_t qzUsb_CloseCamera(int cameraNumber);
NARVO_EXPORT void qzUsb_setOmbritDefaultRegs(int cameraNumber);
NARVO_EXPORT int32_t qzUsb_GetNumCameras(void);
NARVO_EXPORT bool qzUsb_haveCamera(void);
NARVO_EXPORT uint16_t qzUsb_GetCameraSerialNum(int cameraNumber);
NARVO_EXPORT uint16_t qzUsb_GetCameraVendorID(int cameraNumber);
NARVO_EXPORT uint16_t qzUsb_GetCameraProductID(int cameraNumber);
NARVO_EXPORT int32_t qzUsb_GetFindCamsState(void);
NARVO_EXPORT float qzUsb_GetFindCamsPercentComplete(void);
NARVO_EXPORT bool sawThisCameraAlready(uint16_t vendor, uint16_t rawProduct, uint16_t finalProduct,
                                    uint16_t release);
NARVO_EXPORT int getCameraDBIndex(uint16_t vendor, uint16_t rawProduct, uint16_t finalProduct, uint16_t release);
NARVO_EXPORT int getNextFreeDBIndex(void);
NARVO_EXPORT void printOutDiscoveredCamerasDB(void);

/* ---- transfers and commands ---- */
NARVO_EXPORT int SendUSB(int cameraNumber, const uint8_t* bytes, int length);
/* Returns the bytes received, with the same zero cases as SendUSB. */
NARVO_EXPORT int RcvUSB(int cameraNumber, uint8_t* buffer, int length);
NARVO_EXPORT uint16_t qzUsb_GetUsbCmdCksum(const qzUsbCommandFrame* frame);
NARVO_EXPORT void qzUsb_setSimulation(int flag);

NARVO_EXPORT int qzUsb_cmd_nop(int cameraNumber);
NARVO_EXPORT int qzUsb_cmd_rst(int cameraNumber);
/* Always returns 0. It fills the record only when the pointer is non-null. */
NARVO_EXPORT int qzUsb_cmd_getinfo(int cameraNumber, qzCamInfoReply* record);
NARVO_EXPORT int qzUsb_cmd_setRegister(int cameraNumber, uint16_t reg, uint16_t value);
/* Answers reply word 0, −1 when the camera has no handle, and 0 in simulation. */
NARVO_EXPORT int qzUsb_cmd_getRegister(int cameraNumber, uint16_t reg);
NARVO_EXPORT int qzUsb_cmd_setIntegrationTime(int cameraNumber, int64_t time);
NARVO_EXPORT int qzUsb_cmd_startExposure(int cameraNumber);
NARVO_EXPORT int qzUsb_cmd_abortExposure(int cameraNumber);
/* Answers reply word 0 after a short sleep. It returns −1 with no handle, so that case never reads
   as idle. */
NARVO_EXPORT int qzUsb_cmd_getState(int cameraNumber);
NARVO_EXPORT int qzUsb_cmd_setFrameGrabberTestPattern(int cameraNumber, uint16_t pattern);
/* Copies last−first+1 pixels rounded up to an even count, capped at what the reply holds. It
   always returns 0. */
NARVO_EXPORT int qzUsb_cmd_rdScanLine(int cameraNumber, uint16_t line, uint16_t firstColumn, uint16_t lastColumn,
                                   uint16_t* pixels);
NARVO_EXPORT int qzUsb_cmd_setRoi(int cameraNumber, uint16_t left, uint16_t top, uint16_t right,
                               uint16_t bottom);
NARVO_EXPORT int qzUsb_cmd_setBin(int cameraNumber, uint16_t bin);
NARVO_EXPORT int qzUsb_cmd_setRelay(int cameraNumber, uint16_t relay);
NARVO_EXPORT int qzUsb_cmd_clearRelay(int cameraNumber, uint16_t relay);
/* a and b are masked to 15 bits and c to 8 bits before sending. */
NARVO_EXPORT int qzUsb_cmd_pulseRelay(int cameraNumber, uint16_t relay, int a, int b, int c);
/* The signed value goes out as its 16-bit two's-complement word. */
NARVO_EXPORT int qzUsb_cmd_setTemperature(int cameraNumber, int16_t temperature);
/* Answers signed hundredths of a degree from reply word 0. */
NARVO_EXPORT int qzUsb_cmd_getTemperature(int cameraNumber);
/* The power level and the power-OK flag come from words 1 and 2 of the same temperature reply. */
NARVO_EXPORT int qzUsb_cmd_getTECPowerLevel(int cameraNumber);
NARVO_EXPORT bool qzUsb_cmd_getTECInPowerOK(int cameraNumber);
NARVO_EXPORT int qzUsb_cmd_getRawFrame(int cameraNumber, int rows, int columns, uint16_t* buffer);
NARVO_EXPORT int qzUsb_cmd_turnOffCooler(int cameraNumber);
NARVO_EXPORT int qzUsb_cmd_setReadMode(int cameraNumber, uint16_t readMode, uint16_t dataFormat);
/* On the Ibis product this also recomputes the column offsets; every successful call refreshes
   gBlackPedestal. */
NARVO_EXPORT int qzUsb_cmd_setCameraGain(int cameraNumber, uint16_t gain);
NARVO_EXPORT int qzUsb_cmd_setCameraOffset(int cameraNumber, uint16_t offset);
/* The four guider commands return 0 without sending unless the final product is the Ibis one. */
NARVO_EXPORT int qzUsb_cmd_setGuiderIntegrationTime(int cameraNumber, int64_t time);
NARVO_EXPORT int qzUsb_cmd_startGuiderExposure(int cameraNumber);
NARVO_EXPORT int qzUsb_cmd_abortGuiderExposure(int cameraNumber);
NARVO_EXPORT int qzUsb_cmd_getGuiderState(int cameraNumber);
NARVO_EXPORT int qzUsb_cmd_getBlackPedestal(int cameraNumber);
/* One property, column normalization, only sets gProWantColNormalization and returns 0. */
NARVO_EXPORT int qzUsb_cmd_setCameraProperty(int cameraNumber, uint16_t property, uint16_t value);
NARVO_EXPORT int qzUsb_cmd_setImageFilter(int cameraNumber, int32_t filter);

/* ---- firmware loaders ---- */
NARVO_EXPORT FILE* openFile(int ignored, int rawProduct);
NARVO_EXPORT int hexRead(qzHexRecord* record, FILE* stream, int ignored, int product);
NARVO_EXPORT int AnchorWrite(struct libusb_device_handle* handle, int address, int length, uint8_t* data);
NARVO_EXPORT int DownloadToAnchorDevice(struct libusb_device_handle* handle, int ignored, int rawProduct);
NARVO_EXPORT int GetLatestSrecFileRevNumber(void);
NARVO_EXPORT FILE* openSrecFile(int ignored, int rawProduct);
NARVO_EXPORT char* srecRead(char* buffer, FILE* stream);
NARVO_EXPORT void DownloadtToMicroBlaze(int cameraNumber);

/* ---- read-out and image correction ---- */
NARVO_EXPORT float qzImage_calcFullFrameAllColAvg(const uint16_t* frame, int width, int height);
NARVO_EXPORT float qzImage_calcFullFrameRowAvgForRow(const uint16_t* frame, int row, int ignored, int width);
NARVO_EXPORT void qzImage_doFullFrameRowLevelNormalization(uint16_t* frame, int width, int height);
NARVO_EXPORT void qzImage_StripBlackCols(int cameraNumber, uint16_t* destination);
NARVO_EXPORT void qzImage_IBIS_clearBlackRowAverage(void);
NARVO_EXPORT void qzImage_IBIS_accumulateBlackRowAverage(void);
NARVO_EXPORT void qzImage_IBIS_divideBlackRowAverage(void);
NARVO_EXPORT float qzImage_IBIS_calcFirstBlackRowAverage(int ignored, int count);
NARVO_EXPORT void qzImage_IBIS_doFullFrameColLevelNormalization(uint16_t* frame, int width, int height);
NARVO_EXPORT void qzImage_IBIS_subtractPedestal(uint16_t* frame, int width, int height);
NARVO_EXPORT void qzImage_IBIS_computeAvgColOffsets(int cameraNumber);
NARVO_EXPORT void qzImage_PRO_calcColOffsets(const uint16_t* frame, int width);
NARVO_EXPORT void qzImage_PRO_doFullFrameColLevelNormalization(uint16_t* frame, int width, int height);
NARVO_EXPORT void qzImage_PRO_calibrateProCamera(int cameraNumber, uint16_t* frame, int width, int height);
NARVO_EXPORT void qzImage_do_3x3_kernel(int rows, int columns, uint16_t* image);
NARVO_EXPORT void qzImage_do_5x5_kernel(int rows, int columns, uint16_t* image);
NARVO_EXPORT void qzImage_do_hotPixel_kernel(int rows, int columns, uint16_t* image);

#ifdef __cplusplus
}
#endif

#endif /* NARVO_H */
