// ZANT::CCD and ZANT::CCDChip: camera properties, their requests, and frame delivery (FITS
// through cfitsio, or the camera's own file) to the client and to local files.
#include "zant/ccd.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "fitsimage.h"
#include "sendbytes.h"
#include "zant/config.h"
#include "zant/logger.h"
#include "zant/sexa.h"

// The tab names below group the camera's properties for clients: frame settings here, sensor facts
// and the image BLOB under the info tab.
const char* IMAGE_SETTINGS_TAB = "Image Settings";
const char* IMAGE_INFO_TAB = "Image Info";

namespace ZANT {

namespace {
using zant::sameName;
using Lock = std::lock_guard<std::recursive_mutex>;

// Copies the device name into any property vector's device field, truncated to MAXNAME; a null
// name leaves the field empty.
template <class V>
void nameDevice(V& v, const char* dev) {
    std::snprintf(v.device, MAXNAME, "%s", dev ? dev : "");
}

// Positions of the four CCD_FRAME elements in frameN_, used both to fill the vector and to index
// it.
enum FrameIndex { FRAME_X, FRAME_Y, FRAME_W, FRAME_H };
// Positions of the six CCD_INFO elements in infoN_; INFO_PIXEL repeats the X size next to the
// separate X and Y sizes.
enum InfoIndex { INFO_MAX_X, INFO_MAX_Y, INFO_PIXEL, INFO_PIXEL_X, INFO_PIXEL_Y, INFO_BPP };

// The default upload folder: HOME when it is set and not empty, otherwise /tmp.
std::string homeFolder() {
    const char* home = std::getenv("HOME");
    return home && *home ? home : "/tmp";
}

// A client's upload prefix names a file inside the upload folder, never a path.
bool prefixAllowed(const char* prefix) {
    // Rejects null, any slash and a leading dot, so "a/b", "../x" and ".hidden" all fail while
    // "IMAGE" passes; saveLocal then only ever joins this text to the folder as a plain file name.
    return prefix && !std::strchr(prefix, '/') && prefix[0] != '.';
}

// Formats seconds since the epoch as UTC with milliseconds, for DATE-OBS. Rounding can give 1000
// ms: 1.9996 s gives whole 1 and millis 1000, so the carry below moves to second 2 with ".000"
// instead of printing ".1000".
std::string isoTime(double seconds) {
    const std::time_t whole = static_cast<std::time_t>(std::floor(seconds));
    int millis = static_cast<int>(std::lround((seconds - static_cast<double>(whole)) * 1000));
    std::time_t t = whole;
    if (millis >= 1000) {
        millis -= 1000;
        ++t;
    }
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[48];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[64];
    std::snprintf(out, sizeof out, "%s.%03d", buf, millis);
    return out;
}

// Writes the whole block, resuming after short writes and retrying on EINTR; on failure it returns
// false with errno still set by the failing write, which saveLocal reads.
bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
}  // namespace

// --- Chip --------------------------------------------------------------------------------------

CCDChip::CCDChip(CCD* owner) : owner_(owner) {
    // Exposures from 1 ms to one hour. Every vector gets an empty device name here; fill() sets it
    // once the device name is known.
    IUFillNumber(&exposureN_[0], "CCD_EXPOSURE_VALUE", "Duration (s)", "%5.2f", 0.001, 3600, 1, 1);
    IUFillNumberVector(&exposureNP_, exposureN_, 1, "", "CCD_EXPOSURE", "Expose", MAIN_CONTROL_TAB, IP_RW, 60,
                       STATE_IDLE);
    IUFillSwitch(&abortS_[0], "ABORT", "Abort", SWITCH_OFF);
    // A single-switch AtMost1 vector works as a button: ISNewSwitch resets it after each press.
    IUFillSwitchVector(&abortSP_, abortS_, 1, "", "CCD_ABORT_EXPOSURE", "Abort", MAIN_CONTROL_TAB, IP_RW,
                       ISR_ATMOST1, 60, STATE_IDLE);
    // Frame limits start at zero; setResolution replaces them once the sensor size is known, and
    // handleFrame skips its range check while min is not below max.
    IUFillNumber(&frameN_[FRAME_X], "X", "Left", "%4.0f", 0, 0, 0, 0);
    IUFillNumber(&frameN_[FRAME_Y], "Y", "Top", "%4.0f", 0, 0, 0, 0);
    IUFillNumber(&frameN_[FRAME_W], "WIDTH", "Width", "%4.0f", 0, 0, 0, 0);
    IUFillNumber(&frameN_[FRAME_H], "HEIGHT", "Height", "%4.0f", 0, 0, 0, 0);
    IUFillNumberVector(&frameNP_, frameN_, 4, "", "CCD_FRAME", "Frame", IMAGE_SETTINGS_TAB, IP_RW, 60,
                       STATE_IDLE);
    IUFillNumber(&infoN_[INFO_MAX_X], "CCD_MAX_X", "Max. Width", "%4.0f", 0, 0, 0, 0);
    IUFillNumber(&infoN_[INFO_MAX_Y], "CCD_MAX_Y", "Max. Height", "%4.0f", 0, 0, 0, 0);
    IUFillNumber(&infoN_[INFO_PIXEL], "CCD_PIXEL_SIZE", "Pixel size (um)", "%5.2f", 0, 0, 0, 0);
    IUFillNumber(&infoN_[INFO_PIXEL_X], "CCD_PIXEL_SIZE_X", "Pixel size X", "%5.2f", 0, 0, 0, 0);
    IUFillNumber(&infoN_[INFO_PIXEL_Y], "CCD_PIXEL_SIZE_Y", "Pixel size Y", "%5.2f", 0, 0, 0, 0);
    // Bits per pixel start at 8 until the camera reports its own value through setBPP.
    IUFillNumber(&infoN_[INFO_BPP], "CCD_BITSPERPIXEL", "Bits per pixel", "%3.0f", 0, 0, 0, 8);
    IUFillNumberVector(&infoNP_, infoN_, 6, "", "CCD_INFO", "CCD Information", IMAGE_INFO_TAB, IP_RO, 60,
                       STATE_IDLE);
    IUFillBLOB(&imageB_[0], "IMAGE", "Image", ".fits");
    IUFillBLOBVector(&imageBP_, imageB_, 1, "", "CCD_IMAGE", "Image Data", IMAGE_INFO_TAB, IP_RO, 60,
                     STATE_IDLE);
}

// buffer_ is released with std::free whether it was allocated by setFrameBufferSize or handed in
// through setFrameBuffer.
CCDChip::~CCDChip() {
    std::free(buffer_);
}

// Takes the owner's property lock so a client request cannot read a vector while its device name
// is being written.
void CCDChip::fill(const char* device) {
    Lock lock(owner_->propertyLock());
    nameDevice(exposureNP_, device);
    nameDevice(abortSP_, device);
    nameDevice(frameNP_, device);
    nameDevice(infoNP_, device);
    nameDevice(imageBP_, device);
}

// Reads one element's value under the property lock; the integer getters below truncate this
// double with a cast.
double CCDChip::number(const INumberVectorProperty& v, int index) const {
    Lock lock(owner_->propertyLock());
    return v.np[index].value;
}

// Changes the limits of one element of the exposure, frame or info vector. Returns false for an
// unknown vector or element; only with sendToClient do clients hear of the new limits.
bool CCDChip::setMinMaxStep(const char* property, const char* element, double min, double max, double step,
                            bool sendToClient) {
    Lock lock(owner_->propertyLock());
    INumberVectorProperty* vectors[] = {&exposureNP_, &frameNP_, &infoNP_};
    for (INumberVectorProperty* v : vectors) {
        if (!sameName(v->name, property)) continue;
        INumber* e = IUFindNumber(v, element);
        if (!e) return false;
        e->min = min;
        e->max = max;
        e->step = step;
        if (sendToClient) IUUpdateMinMax(v);
        return true;
    }
    return false;
}

// The clock is read before taking the lock, so waiting for the lock does not shift the start time
// that addFITSKeywords writes as DATE-OBS.
void CCDChip::setExposureDuration(double seconds) {
    const double now = clockNow();
    Lock lock(owner_->propertyLock());
    duration_ = seconds;
    start_ = now;
}

double CCDChip::getExposureDuration() const {
    Lock lock(owner_->propertyLock());
    return duration_;
}

double CCDChip::getExposureStartTime() const {
    Lock lock(owner_->propertyLock());
    return start_;
}

// Reports the remaining seconds to clients and keeps the exposure Busy; the camera calls this
// while it counts down.
void CCDChip::setExposureLeft(double seconds) {
    Lock lock(owner_->propertyLock());
    exposureN_[0].value = seconds;
    exposureNP_.s = STATE_BUSY;
    IDSetNumber(&exposureNP_, nullptr);
}

// Sets only the state to Alert and leaves the exposure value as it was.
void CCDChip::setExposureFailed() {
    Lock lock(owner_->propertyLock());
    exposureNP_.s = STATE_ALERT;
    IDSetNumber(&exposureNP_, nullptr);
}

// Frame-buffer members use ccdBufferLock, not the property lock, so ExposureComplete can hold the
// buffer steady while property updates go on.
uint8_t* CCDChip::getFrameBuffer() const {
    std::lock_guard<std::recursive_mutex> lock(owner_->ccdBufferLock);
    return buffer_;
}

void CCDChip::setFrameBuffer(uint8_t* buffer) {
    std::lock_guard<std::recursive_mutex> lock(owner_->ccdBufferLock);
    buffer_ = buffer;
}

// With allocate the buffer is resized to size bytes (at least one, so a size of 0 still gives a
// usable pointer); if that fails the old buffer and old size stay and the error is logged. Without
// allocate only the size is recorded, for a buffer handed in through setFrameBuffer.
void CCDChip::setFrameBufferSize(uint32_t size, bool allocate) {
    std::lock_guard<std::recursive_mutex> lock(owner_->ccdBufferLock);
    if (allocate) {
        void* grown = std::realloc(buffer_, size > 0 ? size : 1);
        if (!grown) {
            ZANT_LOG(owner_->getDeviceName(), Logger::DBG_ERROR, "Out of memory for a frame buffer of %u bytes.",
                     size);
            return;
        }
        buffer_ = static_cast<uint8_t*>(grown);
    }
    bufferSize_ = size;
}

uint32_t CCDChip::getFrameBufferSize() const {
    std::lock_guard<std::recursive_mutex> lock(owner_->ccdBufferLock);
    return bufferSize_;
}

// A 1280 x 960 sensor gives X in 0..1279, Y in 0..959, WIDTH in 1..1280 and HEIGHT in 1..960, all
// in steps of 1. The info values go to clients as new values, the frame limits as new limits.
void CCDChip::setResolution(int width, int height) {
    Lock lock(owner_->propertyLock());
    infoN_[INFO_MAX_X].value = width;
    infoN_[INFO_MAX_Y].value = height;
    frameN_[FRAME_X].min = 0;
    frameN_[FRAME_X].max = width > 0 ? width - 1 : 0;
    frameN_[FRAME_Y].min = 0;
    frameN_[FRAME_Y].max = height > 0 ? height - 1 : 0;
    frameN_[FRAME_W].min = 1;
    frameN_[FRAME_W].max = width;
    frameN_[FRAME_H].min = 1;
    frameN_[FRAME_H].max = height;
    for (INumber& e : frameN_) e.step = 1;
    IDSetNumber(&infoNP_, nullptr);
    IUUpdateMinMax(&frameNP_);
}

int CCDChip::getXRes() const {
    return static_cast<int>(number(infoNP_, INFO_MAX_X));
}
int CCDChip::getYRes() const {
    return static_cast<int>(number(infoNP_, INFO_MAX_Y));
}

// Stores the frame as given and sends it; the range checks live in handleFrame, not here.
void CCDChip::setFrame(int x, int y, int width, int height) {
    Lock lock(owner_->propertyLock());
    frameN_[FRAME_X].value = x;
    frameN_[FRAME_Y].value = y;
    frameN_[FRAME_W].value = width;
    frameN_[FRAME_H].value = height;
    IDSetNumber(&frameNP_, nullptr);
}

int CCDChip::getSubX() const {
    return static_cast<int>(number(frameNP_, FRAME_X));
}
int CCDChip::getSubY() const {
    return static_cast<int>(number(frameNP_, FRAME_Y));
}
int CCDChip::getSubW() const {
    return static_cast<int>(number(frameNP_, FRAME_W));
}
int CCDChip::getSubH() const {
    return static_cast<int>(number(frameNP_, FRAME_H));
}

// NAxis is kept outside any property; ExposureComplete writes a three-axis image only when this is
// 3.
void CCDChip::setNAxis(int axes) {
    Lock lock(owner_->propertyLock());
    naxis_ = axes;
}

int CCDChip::getNAxis() const {
    Lock lock(owner_->propertyLock());
    return naxis_;
}

void CCDChip::setBPP(int bits) {
    Lock lock(owner_->propertyLock());
    infoN_[INFO_BPP].value = bits;
    IDSetNumber(&infoNP_, nullptr);
}

int CCDChip::getBPP() const {
    return static_cast<int>(number(infoNP_, INFO_BPP));
}

// The X size is also stored as the single pixel size.
void CCDChip::setPixelSize(double x, double y) {
    Lock lock(owner_->propertyLock());
    infoN_[INFO_PIXEL].value = x;
    infoN_[INFO_PIXEL_X].value = x;
    infoN_[INFO_PIXEL_Y].value = y;
    IDSetNumber(&infoNP_, nullptr);
}

double CCDChip::getPixelSizeX() const {
    return number(infoNP_, INFO_PIXEL_X);
}
double CCDChip::getPixelSizeY() const {
    return number(infoNP_, INFO_PIXEL_Y);
}

// Stored truncated to the size of extension_; ExposureComplete wraps the frame in FITS only when
// this is exactly "fits".
void CCDChip::setImageExtension(const char* extension) {
    Lock lock(owner_->propertyLock());
    std::snprintf(extension_, sizeof extension_, "%s", extension ? extension : "");
}

std::string CCDChip::getImageExtension() const {
    Lock lock(owner_->propertyLock());
    return extension_;
}

// --- Camera ------------------------------------------------------------------------------------

CCD::CCD() : PrimaryCCD(this), Streamer(std::make_unique<StreamManager>(this)) {
    // Temperature is shown from -50 to 50 C; this base class refuses client changes to it in
    // ISNewNumber.
    IUFillNumber(&TemperatureN[0], "CCD_TEMPERATURE_VALUE", "Temperature (C)", "%5.2f", -50, 50, 0, 0);
    IUFillNumberVector(&TemperatureNP, TemperatureN, 1, "", "CCD_TEMPERATURE", "Temperature", MAIN_CONTROL_TAB,
                       IP_RW, 60, STATE_IDLE);
    IUFillText(&BayerT[0], "CFA_TYPE", "Filter", "");
    IUFillTextVector(&BayerTP, BayerT, 1, "", "CCD_CFA", "Bayer Info", IMAGE_INFO_TAB, IP_RO, 60, STATE_IDLE);
    // Client upload is the default; the three switches are one-of-many, so exactly one mode is on
    // after a valid request.
    IUFillSwitch(&uploadS_[UPLOAD_CLIENT], "UPLOAD_CLIENT", "Client", SWITCH_ON);
    IUFillSwitch(&uploadS_[UPLOAD_LOCAL], "UPLOAD_LOCAL", "Local", SWITCH_OFF);
    IUFillSwitch(&uploadS_[UPLOAD_BOTH], "UPLOAD_BOTH", "Both", SWITCH_OFF);
    IUFillSwitchVector(&uploadSP_, uploadS_, 3, "", "UPLOAD_MODE", "Upload", OPTIONS_TAB, IP_RW, ISR_1OFMANY, 0,
                       STATE_IDLE);
    // The upload folder starts as HOME (or /tmp), the prefix as IMAGE, giving files such as
    // IMAGE_1.fits in saveLocal.
    IUFillText(&uploadSettingsT_[0], "UPLOAD_DIR", "Dir", homeFolder().c_str());
    IUFillText(&uploadSettingsT_[1], "UPLOAD_PREFIX", "Prefix", "IMAGE");
    IUFillTextVector(&uploadSettingsTP_, uploadSettingsT_, 2, "", "UPLOAD_SETTINGS", "Upload Settings",
                     OPTIONS_TAB, IP_RW, 60, STATE_IDLE);
}

CCD::~CCD() {
    IUFreeTexts(BayerT, 1);
    IUFreeTexts(uploadSettingsT_, 2);
}

// The base device's properties come first, so getDeviceName is settled before the chip and camera
// vectors are named; the camera then adds CCD_INTERFACE to the interfaces already declared.
bool CCD::initProperties() {
    DefaultDevice::initProperties();
    const char* dev = getDeviceName();
    PrimaryCCD.fill(dev);
    Lock lock(propertyLock());
    nameDevice(TemperatureNP, dev);
    nameDevice(BayerTP, dev);
    nameDevice(uploadSP_, dev);
    nameDevice(uploadSettingsTP_, dev);
    Streamer->initProperties();
    setDriverInterface(getDriverInterface() | CCD_INTERFACE);
    return true;
}

// The capability is read once, so one call defines a matching set of vectors. The abort, frame and
// Bayer vectors are defined only when the camera declares the matching capability bit.
bool CCD::updateProperties() {
    DefaultDevice::updateProperties();
    const uint32_t cap = GetCCDCapability();
    {
        Lock lock(propertyLock());
        if (isConnected()) {
            defineNumber(&PrimaryCCD.exposureNP_);
            if (cap & CCD_CAN_ABORT) defineSwitch(&PrimaryCCD.abortSP_);
            if (cap & CCD_CAN_SUBFRAME) defineNumber(&PrimaryCCD.frameNP_);
            defineNumber(&PrimaryCCD.infoNP_);
            if (cap & CCD_HAS_BAYER) defineText(&BayerTP);
            defineSwitch(&uploadSP_);
            defineText(&uploadSettingsTP_);
            defineBLOB(&PrimaryCCD.imageBP_);
        } else {
            // On disconnect each of these names is passed to deleteProperty, whatever the
            // capability bits were.
            for (const char* name : {PrimaryCCD.exposureNP_.name, PrimaryCCD.abortSP_.name, PrimaryCCD.frameNP_.name,
                                     PrimaryCCD.infoNP_.name, BayerTP.name, uploadSP_.name, uploadSettingsTP_.name,
                                     PrimaryCCD.imageBP_.name})
                deleteProperty(name);
        }
    }
    // The streamer is updated outside the property lock, and only a connected camera with
    // CCD_HAS_STREAMING gets its properties.
    Streamer->updateProperties(isConnected() && (cap & CCD_HAS_STREAMING));
    return true;
}

void CCD::SetCCDCapability(uint32_t capability) {
    // Stored atomically, so other threads can call GetCCDCapability without the property lock.
    capability_.store(capability);
}

// Resets the frame to the whole sensor: 1280 x 960 gives X 0, Y 0, WIDTH 1280 and HEIGHT 960. The
// recursive lock lets each chip setter take it again.
void CCD::SetCCDParams(int width, int height, int bpp, float pixelX, float pixelY) {
    Lock lock(propertyLock());
    PrimaryCCD.setResolution(width, height);
    PrimaryCCD.setFrame(0, 0, width, height);
    PrimaryCCD.setBPP(bpp);
    PrimaryCCD.setPixelSize(pixelX, pixelY);
}

void CCD::setBayerPattern(const char* pattern) {
    Lock lock(propertyLock());
    IUSaveText(&BayerT[0], pattern);
    IDSetText(&BayerTP, nullptr);
}

std::string CCD::getBayerPattern() const {
    Lock lock(propertyLock());
    return BayerT[0].text ? BayerT[0].text : "";
}

// When no switch is on, the mode falls back to client upload.
CCD::CCD_UPLOAD_MODE CCD::getUploadMode() const {
    Lock lock(propertyLock());
    const int i = IUFindOnSwitchIndex(&uploadSP_);
    return i < 0 ? UPLOAD_CLIENT : static_cast<CCD_UPLOAD_MODE>(i);
}

// This version logs and fails, so handleExposure marks the exposure Alert.
bool CCD::StartExposure(float) {
    ZANT_LOG(getDeviceName(), Logger::DBG_ERROR, "Exposures are not supported.");
    return false;
}

bool CCD::AbortExposure() {
    ZANT_LOG(getDeviceName(), Logger::DBG_ERROR, "Aborting an exposure is not supported.");
    return false;
}

// Only records the frame that handleFrame has already checked; returning false makes handleFrame
// report Alert.
bool CCD::UpdateCCDFrame(int x, int y, int width, int height) {
    PrimaryCCD.setFrame(x, y, width, height);
    return true;
}

// Accepts every mode; handleUploadMode restores the previous switch only when this returns false.
bool CCD::UpdateCCDUploadMode(CCD_UPLOAD_MODE) {
    return true;
}

bool CCD::StartStreaming() {
    return DefaultDevice::StartStreaming();
}

bool CCD::StopStreaming() {
    return DefaultDevice::StopStreaming();
}

// Only requests for this device with a property name are routed here; everything else, and any
// name no branch takes, goes to DefaultDevice.
bool CCD::ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    if (sameName(dev, getDeviceName()) && name) {
        if (sameName(name, PrimaryCCD.exposureNP_.name)) return handleExposure(values, names, n);
        if (sameName(name, PrimaryCCD.frameNP_.name)) return handleFrame(values, names, n);
        if (sameName(name, PrimaryCCD.infoNP_.name)) {
            Lock lock(propertyLock());
            INumberVectorProperty& v = PrimaryCCD.infoNP_;
            // CCD_INFO is read-only, so a client request is answered with Alert and an
            // explanation; a read-write version would be updated and set Ok.
            if (v.p == IP_RO || IUUpdateNumber(&v, values, names, n) < 0) {
                v.s = STATE_ALERT;
                IDSetNumber(&v, v.p == IP_RO ? "CCD_INFO is read-only." : nullptr);
                return false;
            }
            v.s = STATE_OK;
            IDSetNumber(&v, nullptr);
            return true;
        }
        if (sameName(name, TemperatureNP.name)) {
            Lock lock(propertyLock());
            // Temperature requests are always refused and answered with a message, with the
            // vector's state left unchanged.
            IDSetNumber(&TemperatureNP, "This camera does not control its temperature.");
            return false;
        }
        if (Streamer->ISNewNumber(dev, name, values, names, n)) return true;
    }
    return DefaultDevice::ISNewNumber(dev, name, values, names, n);
}

bool CCD::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    if (sameName(dev, getDeviceName()) && name) {
        // AbortExposure runs outside the property lock; on success the exposure goes back to 0 and
        // Idle, and the switch is reset either way so the button is ready for the next press.
        if (sameName(name, PrimaryCCD.abortSP_.name)) {
            const bool ok = AbortExposure();
            Lock lock(propertyLock());
            IUResetSwitch(&PrimaryCCD.abortSP_);
            PrimaryCCD.abortSP_.s = ok ? STATE_OK : STATE_ALERT;
            IDSetSwitch(&PrimaryCCD.abortSP_, nullptr);
            if (ok) {
                PrimaryCCD.exposureN_[0].value = 0;
                PrimaryCCD.exposureNP_.s = STATE_IDLE;
                IDSetNumber(&PrimaryCCD.exposureNP_, nullptr);
            }
            return ok;
        }
        if (sameName(name, uploadSP_.name)) return handleUploadMode(states, names, n);
        if (Streamer->ISNewSwitch(dev, name, states, names, n)) return true;
    }
    return DefaultDevice::ISNewSwitch(dev, name, states, names, n);
}

// Only UPLOAD_SETTINGS is handled here; other texts go to DefaultDevice.
bool CCD::ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) {
    if (sameName(dev, getDeviceName()) && sameName(name, uploadSettingsTP_.name))
        return handleUploadSettings(texts, names, n);
    return DefaultDevice::ISNewText(dev, name, texts, names, n);
}

bool CCD::handleExposure(double values[], char* names[], int n) {
    INumberVectorProperty& v = PrimaryCCD.exposureNP_;
    double duration = 0;
    {
        Lock lock(propertyLock());
        // Exactly one value is required; IUUpdateNumber also rejects a name or value it does not
        // accept, and then the vector is sent as Alert.
        if (n != 1 || IUUpdateNumber(&v, values, names, n) < 0) {
            v.s = STATE_ALERT;
            IDSetNumber(&v, n != 1 ? "CCD_EXPOSURE takes one value, CCD_EXPOSURE_VALUE." : nullptr);
            return false;
        }
        duration = v.np[0].value;
        v.s = STATE_BUSY;  // until the camera answers; a camera that finishes at once sets it again
    }
    // The lock is not held during StartExposure, so the camera may call setExposureLeft,
    // setExposureFailed or ExposureComplete from inside it without waiting on this request.
    const bool ok = StartExposure(static_cast<float>(duration));
    Lock lock(propertyLock());
    if (!ok) {
        v.s = STATE_ALERT;
    } else if (v.s != STATE_BUSY) {
        return true;  // the camera finished or failed inside StartExposure and said so
    }
    IDSetNumber(&v, nullptr);
    return ok;
}

// Validates a copy of the frame so a rejected request leaves CCD_FRAME as it was; elements not
// named in the request keep their current values.
bool CCD::handleFrame(double values[], char* names[], int n) {
    INumberVectorProperty& v = PrimaryCCD.frameNP_;
    int frame[4];
    {
        Lock lock(propertyLock());
        double wanted[4] = {v.np[0].value, v.np[1].value, v.np[2].value, v.np[3].value};
        for (int i = 0; i < n; ++i) {
            INumber* e = IUFindNumber(&v, names[i]);
            const double x = values[i];
            if (!e) {
                v.s = STATE_ALERT;
                IDSetNumber(&v, "CCD_FRAME has no element %s.", names[i] ? names[i] : "(null)");
                return false;
            }
            // The range check applies only when min is below max; before setResolution all limits
            // are 0 and only non-finite values are refused here.
            if (!std::isfinite(x) || (e->min < e->max && (x < e->min || x > e->max))) {
                v.s = STATE_ALERT;
                IDSetNumber(&v, "%s %g is outside %g to %g.", e->name, x, e->min, e->max);
                return false;
            }
            // The element's position in the vector is found from its pointer, so requests may list
            // the four elements in any order.
            wanted[e - v.np] = x;
        }
        // Values are rounded to whole pixels, so X 10.6 becomes 11.
        for (int i = 0; i < 4; ++i) frame[i] = static_cast<int>(std::lround(wanted[i]));
        const int xres = static_cast<int>(PrimaryCCD.infoN_[INFO_MAX_X].value);
        const int yres = static_cast<int>(PrimaryCCD.infoN_[INFO_MAX_Y].value);
        const char* bad = nullptr;
        if (frame[FRAME_X] < 0 || frame[FRAME_Y] < 0 || frame[FRAME_W] < 1 || frame[FRAME_H] < 1)
            bad = "The frame needs X and Y of 0 or more and WIDTH and HEIGHT of 1 or more.";
        if (bad) {
            v.s = STATE_ALERT;
            IDSetNumber(&v, "%s", bad);
            return false;
        }
        // On a 1000-pixel sensor, X 900 with WIDTH 200 ends at 1100 and is refused. An unknown
        // width (0) skips this check.
        if (xres > 0 && frame[FRAME_X] + frame[FRAME_W] > xres) {
            v.s = STATE_ALERT;
            IDSetNumber(&v, "X %d + WIDTH %d is beyond the sensor width %d.", frame[FRAME_X], frame[FRAME_W], xres);
            return false;
        }
        if (yres > 0 && frame[FRAME_Y] + frame[FRAME_H] > yres) {
            v.s = STATE_ALERT;
            IDSetNumber(&v, "Y %d + HEIGHT %d is beyond the sensor height %d.", frame[FRAME_Y], frame[FRAME_H],
                        yres);
            return false;
        }
    }
    // UpdateCCDFrame runs without the lock, like StartExposure; only its answer decides Ok or
    // Alert.
    const bool ok = UpdateCCDFrame(frame[FRAME_X], frame[FRAME_Y], frame[FRAME_W], frame[FRAME_H]);
    Lock lock(propertyLock());
    v.s = ok ? STATE_OK : STATE_ALERT;
    IDSetNumber(&v, nullptr);
    return ok;
}

// before records the switch that was on so a refused change can be undone.
bool CCD::handleUploadMode(ISState* states, char* names[], int n) {
    int before, wanted;
    {
        Lock lock(propertyLock());
        before = IUFindOnSwitchIndex(&uploadSP_);
        if (IUUpdateSwitch(&uploadSP_, states, names, n) < 0) {
            uploadSP_.s = STATE_ALERT;
            IDSetSwitch(&uploadSP_, nullptr);
            return false;
        }
        wanted = IUFindOnSwitchIndex(&uploadSP_);
    }
    // The index of the switch that is on becomes the mode, since the enum order matches the order
    // of uploadS_.
    const bool ok = UpdateCCDUploadMode(static_cast<CCD_UPLOAD_MODE>(wanted));
    Lock lock(propertyLock());
    if (!ok) {
        // Refusal: all switches off, then the previous one back on if there was one.
        IUResetSwitch(&uploadSP_);
        if (before >= 0) uploadS_[before].s = SWITCH_ON;
    }
    uploadSP_.s = ok ? STATE_OK : STATE_ALERT;
    IDSetSwitch(&uploadSP_, nullptr);
    return ok;
}

// Every prefix is checked before IUUpdateText, so a request with a bad prefix changes neither the
// prefix nor the folder.
bool CCD::handleUploadSettings(char* texts[], char* names[], int n) {
    Lock lock(propertyLock());
    for (int i = 0; i < n; ++i) {
        if (sameName(names[i], "UPLOAD_PREFIX") && !prefixAllowed(texts[i])) {
            uploadSettingsTP_.s = STATE_ALERT;
            IDSetText(&uploadSettingsTP_, "The upload prefix may not contain \"/\" or start with \".\".");
            return false;
        }
    }
    if (IUUpdateText(&uploadSettingsTP_, texts, names, n) < 0) {
        uploadSettingsTP_.s = STATE_ALERT;
        IDSetText(&uploadSettingsTP_, nullptr);
        return false;
    }
    uploadSettingsTP_.s = STATE_OK;
    IDSetText(&uploadSettingsTP_, nullptr);
    return true;
}

// Besides the base device's items, only the upload mode and upload settings are saved; the frame
// and exposure are not.
bool CCD::saveConfigItems(FILE* fp) {
    DefaultDevice::saveConfigItems(fp);
    Lock lock(propertyLock());
    IUSaveConfigSwitch(fp, &uploadSP_);
    IUSaveConfigText(fp, &uploadSettingsTP_);
    return true;
}

// Writes or replaces one header keyword; status is passed through, so one status variable collects
// the result of a series of calls.
void CCD::fits_update_key_s(fitsfile* fptr, int type, const char* key, void* value, const char* comment,
                            int* status) {
    fits_update_key(fptr, type, key, value, comment, status);
}

// Each value is read through the chip's locked getters and copied into a local first, since
// fits_update_key takes a non-const pointer to the value.
void CCD::addFITSKeywords(fitsfile* fptr, CCDChip* chip) {
    int status = 0;
    double exposure = chip->getExposureDuration();
    double pixelX = chip->getPixelSizeX();
    double pixelY = chip->getPixelSizeY();
    std::string dateObs = isoTime(chip->getExposureStartTime());
    std::string instrument = getDeviceName();
    fits_update_key_s(fptr, TDOUBLE, "EXPTIME", &exposure, "Total Exposure Time (s)", &status);
    fits_update_key_s(fptr, TSTRING, "DATE-OBS", dateObs.data(), "UTC start date of observation", &status);
    fits_update_key_s(fptr, TDOUBLE, "PIXSIZE1", &pixelX, "Pixel Size 1 (microns)", &status);
    fits_update_key_s(fptr, TDOUBLE, "PIXSIZE2", &pixelY, "Pixel Size 2 (microns)", &status);
    fits_update_key_s(fptr, TSTRING, "INSTRUME", instrument.data(), "CCD Name", &status);
    fits_write_date(fptr, &status);
    if (GetCCDCapability() & CCD_HAS_BAYER) {
        std::string pattern = getBayerPattern();
        // The Bayer offsets follow the parity of the subframe origin: X 3 and Y 4 give XBAYROFF 1
        // and YBAYROFF 0.
        int xOffset = chip->getSubX() % 2;
        int yOffset = chip->getSubY() % 2;
        fits_update_key_s(fptr, TSTRING, "BAYERPAT", pattern.data(), "Bayer color pattern", &status);
        fits_update_key_s(fptr, TINT, "XBAYROFF", &xOffset, "X offset of Bayer array", &status);
        fits_update_key_s(fptr, TINT, "YBAYROFF", &yOffset, "Y offset of Bayer array", &status);
    }
    // All keywords share one status, so a non-zero value at the end means at least one of them was
    // not written; the header is still used.
    if (status)
        ZANT_LOG(getDeviceName(), Logger::DBG_WARNING, "A FITS keyword could not be written (cfitsio %d).", status);
}

// ccdBufferLock is held from here until the pixels are copied, so the camera cannot swap or resize
// the buffer while it is being read.
bool CCD::ExposureComplete(CCDChip* chip) {
    if (!chip) return false;
    std::unique_lock<std::recursive_mutex> buffer(ccdBufferLock);
    const std::string extension = chip->getImageExtension();
    // Any extension other than "fits" sends the buffer unchanged, with the size the chip recorded.
    if (extension != "fits") {
        const uint32_t size = chip->getFrameBufferSize();
        return deliver(chip, chip->getFrameBuffer(), size, extension);
    }
    zant::FitsImage image;
    {
        Lock frame(propertyLock());  // one consistent frame, whatever other threads set meanwhile
        image.pixels = chip->getFrameBuffer();
        image.width = static_cast<uint64_t>(std::max(0, chip->getSubW()));
        image.height = static_cast<uint64_t>(std::max(0, chip->getSubH()));
        // Only NAxis 3 gives a three-axis image; any other value is written as two axes.
        image.axes = chip->getNAxis() == 3 ? 3 : 2;
        image.bits = chip->getBPP();
    }
    const uint64_t needed = zant::fitsPixelBytes(image);
    const uint32_t recorded = chip->getFrameBufferSize();
    std::string error;
    // A frame that needs no bytes or has no buffer is refused, and so is one larger than the
    // recorded buffer size, so writing never reads past the buffer.
    if (needed == 0 || !image.pixels) {
        error = "There is no frame to deliver.";
    } else if (needed > recorded) {
        error = "The frame of " + std::to_string(image.width) + " x " + std::to_string(image.height) + " needs " +
                std::to_string(needed) + " bytes but the buffer holds " + std::to_string(recorded) + ".";
    }
    zant::MemoryFits fits;
    if (error.empty()) {
        // The keyword callback runs while the FITS file is built in memory, so the header holds
        // this exposure's time, start, pixel size and instrument.
        if (!zant::writeFitsImage(image, [&](fitsfile* f, int*) { addFITSKeywords(f, chip); }, fits, error))
            error = "Writing the FITS file failed: " + error;
    }
    // The lock is released once the FITS copy exists in memory, so sending and saving do not hold
    // up the camera's next frame.
    buffer.unlock();
    if (!error.empty()) {
        ZANT_LOG(getDeviceName(), Logger::DBG_ERROR, "%s", error.c_str());
        chip->setExposureFailed();
        return false;
    }
    return deliver(chip, fits.data(), fits.size(), "fits");
}

// Client mode only sends, local mode only saves, both does both. A failed save marks the exposure
// Alert, but the client still gets the image in both mode.
bool CCD::deliver(CCDChip* chip, const void* data, std::size_t size, const std::string& extension) {
    // Images must fit an int in size; a larger one fails the exposure before anything is saved or
    // sent.
    if (size > static_cast<std::size_t>(INT_MAX)) {
        ZANT_LOG(getDeviceName(), Logger::DBG_ERROR, "An image of %zu bytes is too large to send.", size);
        chip->setExposureFailed();
        return false;
    }
    const CCD_UPLOAD_MODE mode = getUploadMode();
    bool ok = true;
    if (mode != UPLOAD_CLIENT) {
        std::string error;
        if (!saveLocal(data, size, extension, error)) {
            ZANT_LOG(getDeviceName(), Logger::DBG_ERROR, "Saving the image failed: %s", error.c_str());
            ok = false;
        }
    }
    // The BLOB is sent and the exposure closed under one lock, so clients see the image before the
    // exposure's final state.
    Lock lock(propertyLock());
    if (mode != UPLOAD_LOCAL) {
        zant::sendBytes(chip->imageBP_, data, size, extension.c_str());
    }
    chip->exposureN_[0].value = 0;
    chip->exposureNP_.s = ok ? STATE_OK : STATE_ALERT;
    IDSetNumber(&chip->exposureNP_, nullptr);
    return ok;
}

// Folder and prefix are copied under the lock and used after it, so a client changing them
// meanwhile cannot mix old and new parts in one path.
bool CCD::saveLocal(const void* data, std::size_t size, const std::string& extension, std::string& error) {
    std::string folder, prefix;
    {
        Lock lock(propertyLock());
        folder = uploadSettingsT_[0].text ? uploadSettingsT_[0].text : "";
        prefix = uploadSettingsT_[1].text ? uploadSettingsT_[1].text : "";
    }
    // The prefix is checked again here, as the saved configuration or the default could also hold
    // it.
    if (folder.empty()) {
        error = "no upload folder is set";
        return false;
    }
    if (!prefixAllowed(prefix.c_str())) {
        error = "the upload prefix \"" + prefix + "\" is not a file name";
        return false;
    }
    // The lowest free number; O_EXCL never overwrites and never follows a link.
    for (unsigned n = 1; n < 1000000; ++n) {
        // With prefix IMAGE and extension fits the first try is IMAGE_1.fits; if that exists the
        // loop tries IMAGE_2.fits, and so on.
        const std::string path = folder + "/" + prefix + "_" + std::to_string(n) + "." + extension;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            error = path + ": " + std::strerror(errno);
            return false;
        }
        const bool written = writeAll(fd, data, size);
        // The write's errno is kept before close can change it; the message uses close's errno
        // only when the write succeeded.
        const int writeErrno = errno;
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            error = path + ": " + std::strerror(written ? errno : writeErrno);
            ::unlink(path.c_str());
            return false;
        }
        ZANT_LOG(getDeviceName(), Logger::DBG_SESSION, "Image saved to %s", path.c_str());
        return true;
    }
    // Reached only when numbers 1 to 999999 are all taken.
    error = "no free file name for " + folder + "/" + prefix;
    return false;
}

}  // namespace ZANT
