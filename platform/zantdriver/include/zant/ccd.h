// ZANT::CCD and its primary chip ZANT::CCDChip: the framework's camera device. It owns the
// standard camera properties, turns client requests into the exposure, frame and upload
// operations a camera class overrides, and delivers a finished frame (FITS written with cfitsio,
// or the camera's own file) to the client, to a local file, or both.
//
// Threads: ExposureComplete, the chip's setters, the stream manager and the logger may be called
// from any thread; each changes its vector under the device's property lock and sends it whole.
// A thread that replaces or resizes the chip's frame buffer holds ccdBufferLock meanwhile.
#pragma once
#include <fitsio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "zant/device.h"
#include "zant/stream.h"

extern const char* IMAGE_SETTINGS_TAB;
extern const char* IMAGE_INFO_TAB;

namespace ZANT {

class CCD;

class CCDChip {
public:
    explicit CCDChip(CCD* owner);
    ~CCDChip();
    CCDChip(const CCDChip&) = delete;
    CCDChip& operator=(const CCDChip&) = delete;

    // Narrows an element of one of the chip's number vectors ("CCD_EXPOSURE", "CCD_FRAME",
    // "CCD_INFO"); sendToClient re-sends the ranges when the vector is defined. False when there
    // is no such element.
    bool setMinMaxStep(const char* property, const char* element, double min, double max, double step,
                       bool sendToClient = true);

    // Records the duration and the start (ZANT::clockNow()) of the exposure.
    void setExposureDuration(double seconds);
    double getExposureDuration() const;
    double getExposureStartTime() const;  // seconds since 1970
    void setExposureLeft(double seconds);  // "CCD_EXPOSURE" busy with the time left, sent
    void setExposureFailed();              // "CCD_EXPOSURE" alert, sent

    // The frame buffer belongs to the chip (malloc'd; the chip frees it). setFrameBuffer only
    // swaps the pointer: a driver that reallocated the chip's buffer hands the result back.
    uint8_t* getFrameBuffer() const;
    void setFrameBuffer(uint8_t* buffer);
    // allocate: the buffer is reallocated to `size` bytes (contents kept up to the smaller size);
    // otherwise only the recorded size changes.
    void setFrameBufferSize(uint32_t size, bool allocate = true);
    uint32_t getFrameBufferSize() const;

    // Resolution (sent in "CCD_INFO", frame ranges follow), frame (sent in "CCD_FRAME"), axes (3
    // for three planes one after the other), bits per pixel and pixel sizes in microns.
    void setResolution(int width, int height);
    int getXRes() const;
    int getYRes() const;
    void setFrame(int x, int y, int width, int height);
    int getSubX() const;
    int getSubY() const;
    int getSubW() const;
    int getSubH() const;
    void setNAxis(int axes);
    int getNAxis() const;
    void setBPP(int bits);
    int getBPP() const;
    void setPixelSize(double x, double y);
    double getPixelSizeX() const;
    double getPixelSizeY() const;
    // "fits" at start; any other extension is delivered as the buffer's bytes.
    void setImageExtension(const char* extension);
    std::string getImageExtension() const;

    // The chip's "CCD_INFO" vector (read-only until a driver makes it read-write).
    INumberVectorProperty* getCCDInfo() { return &infoNP_; }

private:
    friend class CCD;
    void fill(const char* device);
    double number(const INumberVectorProperty& v, int index) const;

    CCD* owner_;
    uint8_t* buffer_ = nullptr;
    uint32_t bufferSize_ = 0;
    int naxis_ = 2;
    char extension_[MAXNAME] = "fits";
    double duration_ = 0;
    double start_ = 0;

    INumber exposureN_[1]{};
    INumberVectorProperty exposureNP_{};
    ISwitch abortS_[1]{};
    ISwitchVectorProperty abortSP_{};
    INumber frameN_[4]{};
    INumberVectorProperty frameNP_{};
    INumber infoN_[6]{};
    INumberVectorProperty infoNP_{};
    IBLOB imageB_[1]{};
    IBLOBVectorProperty imageBP_{};
};

class CCD : public DefaultDevice {
public:
    enum CCD_UPLOAD_MODE { UPLOAD_CLIENT = 0, UPLOAD_LOCAL = 1, UPLOAD_BOTH = 2 };
    // Bits of the camera capability word: which optional properties the camera offers.
    enum CCDCapability : uint32_t {
        CCD_CAN_SUBFRAME = 0x002,
        CCD_CAN_ABORT = 0x004,
        CCD_HAS_BAYER = 0x080,
        CCD_HAS_STREAMING = 0x100,
    };

    CCD();
    ~CCD() override;

    bool initProperties() override;
    bool updateProperties() override;
    bool ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) override;
    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) override;
    bool ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) override;
    // The base's items, then "UPLOAD_MODE" and "UPLOAD_SETTINGS".
    bool saveConfigItems(FILE* fp) override;

    // Camera operations a camera class overrides. StartExposure: true once the exposure runs
    // (the framework's answer refuses with "not supported", as do AbortExposure and the
    // streaming pair). UpdateCCDFrame: the framework's answer sets the chip frame.
    // UpdateCCDUploadMode: the framework's answer accepts.
    virtual bool StartExposure(float duration);
    virtual bool AbortExposure();
    virtual bool UpdateCCDFrame(int x, int y, int width, int height);
    virtual bool UpdateCCDUploadMode(CCD_UPLOAD_MODE mode);
    bool StartStreaming() override;
    bool StopStreaming() override;

    // Delivers the chip's frame buffer: FITS when the extension is "fits" (sized from the chip
    // frame, with addFITSKeywords), otherwise the recorded buffer size as it is. Then
    // "CCD_EXPOSURE" is OK with 0 left. False (exposure alert, error logged) when nothing could
    // be delivered. Any thread.
    virtual bool ExposureComplete(CCDChip* chip);
    // Header keywords of a delivered FITS frame; the base writes "EXPTIME", "DATE-OBS",
    // "PIXSIZE1", "PIXSIZE2", "INSTRUME", "DATE" and, with CCD_HAS_BAYER, "BAYERPAT",
    // "XBAYROFF", "YBAYROFF". Errors go to *status as cfitsio's do.
    virtual void addFITSKeywords(fitsfile* fptr, CCDChip* chip);
    // cfitsio's update-key: `type` is a cfitsio data type code (TUINT 30, TDOUBLE 82 ...).
    void fits_update_key_s(fitsfile* fptr, int type, const char* key, void* value, const char* comment,
                           int* status);

    void SetCCDCapability(uint32_t capability);  // takes effect at the next connection
    uint32_t GetCCDCapability() const { return capability_.load(); }
    // Resolution, frame 0, 0, width, height, bits per pixel and pixel sizes; "CCD_INFO" sent.
    void SetCCDParams(int width, int height, int bpp, float pixelX, float pixelY);
    // The colour-filter pattern ("CCD_CFA" CFA_TYPE), sent when defined.
    void setBayerPattern(const char* pattern);
    std::string getBayerPattern() const;
    CCD_UPLOAD_MODE getUploadMode() const;

    CCDChip PrimaryCCD;
    // Held by drivers while they replace or resize the chip's frame buffer, and by
    // ExposureComplete while it reads it.
    std::recursive_mutex ccdBufferLock;
    std::atomic<bool> InExposure{false};
    std::unique_ptr<StreamManager> Streamer;

protected:
    // "CCD_TEMPERATURE" (degrees Celsius): filled by the framework, defined only by a driver;
    // a client's request is refused.
    INumber TemperatureN[1]{};
    INumberVectorProperty TemperatureNP{};
    IText BayerT[1]{};
    ITextVectorProperty BayerTP{};  // "CCD_CFA"

private:
    bool handleExposure(double values[], char* names[], int n);
    bool handleFrame(double values[], char* names[], int n);
    bool handleUploadMode(ISState* states, char* names[], int n);
    bool handleUploadSettings(char* texts[], char* names[], int n);
    bool deliver(CCDChip* chip, const void* data, std::size_t size, const std::string& extension);
    bool saveLocal(const void* data, std::size_t size, const std::string& extension, std::string& error);

    std::atomic<uint32_t> capability_{0};
    ISwitch uploadS_[3]{};
    ISwitchVectorProperty uploadSP_{};
    IText uploadSettingsT_[2]{};
    ITextVectorProperty uploadSettingsTP_{};
};

}  // namespace ZANT
