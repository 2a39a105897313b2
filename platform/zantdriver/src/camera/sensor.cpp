// ZANT::SensorInterface: integration properties and requests, the sensor buffer, and a
// completed integration sent as a one-axis FITS file.
#include "zant/sensor.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fitsimage.h"
#include "sendbytes.h"
#include "zant/device.h"
#include "zant/logger.h"
#include "zant/sexa.h"

namespace ZANT {

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;

using zant::sameName;
}  // namespace

// The vectors start with empty device names, and initProperties fills them in, so it has to run
// before updateProperties defines them. Integration time defaults to 1 s within 0.001 to 3600 s.
SensorInterface::SensorInterface(DefaultDevice* device) : sensorDevice_(device) {
    IUFillNumber(&integrationN_[0], "SENSOR_INTEGRATION_VALUE", "Time (s)", "%5.2f", 0.001, 3600, 1, 1);
    IUFillNumberVector(&integrationNP_, integrationN_, 1, "", "SENSOR_INTEGRATION", "Integration",
                       MAIN_CONTROL_TAB, IP_RW, 60, STATE_IDLE);
    IUFillSwitch(&abortS_[0], "ABORT", "Abort", SWITCH_OFF);
    IUFillSwitchVector(&abortSP_, abortS_, 1, "", "SENSOR_ABORT_INTEGRATION", "Abort", MAIN_CONTROL_TAB, IP_RW,
                       ISR_ATMOST1, 60, STATE_IDLE);
    IUFillBLOB(&dataB_[0], "DATA", "Data", ".fits");
    IUFillBLOBVector(&dataBP_, dataB_, 1, "", "SENSOR_DATA", "Data", MAIN_CONTROL_TAB, IP_RO, 60, STATE_IDLE);
}

// buffer_ comes from realloc in setBufferSize or is still null, and free accepts both.
SensorInterface::~SensorInterface() {
    std::free(buffer_);
}

void SensorInterface::initProperties(const char* group) {
    const char* dev = sensorDevice_->getDeviceName();
    Lock lock(sensorDevice_->propertyLock());
    // snprintf cuts each name to MAXNAME and always ends it with a terminator. A null group falls
    // back to the main control tab.
    for (auto* v : {integrationNP_.device, abortSP_.device, dataBP_.device}) std::snprintf(v, MAXNAME, "%s", dev);
    for (auto* g : {integrationNP_.group, abortSP_.group, dataBP_.group})
        std::snprintf(g, MAXNAME, "%s", group ? group : MAIN_CONTROL_TAB);
}

bool SensorInterface::updateProperties() {
    const bool connected = sensorDevice_->isConnected();
    {
        Lock lock(sensorDevice_->propertyLock());
        if (connected) {
            sensorDevice_->defineNumber(&integrationNP_);
            // The abort switch is defined only with SENSOR_CAN_ABORT, but a disconnect deletes it
            // either way.
            if (GetCapability() & SENSOR_CAN_ABORT) sensorDevice_->defineSwitch(&abortSP_);
            sensorDevice_->defineBLOB(&dataBP_);
        } else {
            for (const char* name : {integrationNP_.name, abortSP_.name, dataBP_.name})
                sensorDevice_->deleteProperty(name);
        }
    }
    // The stream manager is made once, on the first update that finds streaming available, and is
    // kept. Later updates only show or hide its properties, hiding them when disconnected or when
    // streaming is no longer reported.
    if (HasStreaming() && !Streamer) {
        Streamer = std::make_unique<StreamManager>(sensorDevice_);
        Streamer->initProperties();
    }
    if (Streamer) Streamer->updateProperties(connected && HasStreaming());
    return true;
}

// Both defaults log and refuse. A false here makes handleIntegration mark the integration ALERT,
// or makes processSwitch mark the abort switch ALERT.
bool SensorInterface::StartIntegration(double) {
    ZANT_LOG(sensorDevice_->getDeviceName(), Logger::DBG_ERROR, "Integrations are not supported.");
    return false;
}

bool SensorInterface::AbortIntegration() {
    ZANT_LOG(sensorDevice_->getDeviceName(), Logger::DBG_ERROR, "Aborting an integration is not supported.");
    return false;
}

void SensorInterface::SetCapability(uint32_t capability) {
    Lock lock(sensorDevice_->propertyLock());
    capability_ = capability;
}

uint32_t SensorInterface::GetCapability() const {
    Lock lock(sensorDevice_->propertyLock());
    return capability_;
}

// start_ records when the duration was set. The clock is read before the lock, so waiting for the
// lock does not move it.
void SensorInterface::setIntegrationTime(double seconds) {
    const double now = clockNow();
    Lock lock(sensorDevice_->propertyLock());
    duration_ = seconds;
    start_ = now;
}

double SensorInterface::getIntegrationTime() const {
    Lock lock(sensorDevice_->propertyLock());
    return duration_;
}

double SensorInterface::getIntegrationStartTime() const {
    Lock lock(sensorDevice_->propertyLock());
    return start_;
}

// Publishes the time left and keeps the vector BUSY. handleIntegration reads that state after
// StartIntegration returns.
void SensorInterface::setIntegrationLeft(double seconds) {
    Lock lock(sensorDevice_->propertyLock());
    integrationN_[0].value = seconds;
    integrationNP_.s = STATE_BUSY;
    IDSetNumber(&integrationNP_, nullptr);
}

void SensorInterface::setIntegrationFailed() {
    Lock lock(sensorDevice_->propertyLock());
    integrationNP_.s = STATE_ALERT;
    IDSetNumber(&integrationNP_, nullptr);
}

void SensorInterface::setIntegrationFileExtension(const char* extension) {
    Lock lock(sensorDevice_->propertyLock());
    // A null extension becomes empty, and longer ones are cut to the field's size.
    // IntegrationComplete writes FITS only when this is exactly "fits".
    std::snprintf(extension_, sizeof extension_, "%s", extension ? extension : "");
}

std::string SensorInterface::getIntegrationFileExtension() const {
    Lock lock(sensorDevice_->propertyLock());
    return extension_;
}

void SensorInterface::setBPS(int bps) {
    Lock lock(sensorDevice_->propertyLock());
    bps_ = bps;
}

int SensorInterface::getBPS() const {
    Lock lock(sensorDevice_->propertyLock());
    return bps_;
}

// With allocate false, only the recorded size changes and buffer_ keeps its old block.
// IntegrationComplete reads bufferSize_ bytes from it, so the block must be at least that large.
bool SensorInterface::setBufferSize(std::size_t bytes, bool allocate) {
    Lock lock(sensorBufferLock);
    if (allocate) {
        // realloc of zero bytes may return null, so at least one byte is requested. If it fails,
        // the old buffer and size stay unchanged.
        void* grown = std::realloc(buffer_, bytes > 0 ? bytes : 1);
        if (!grown) {
            ZANT_LOG(sensorDevice_->getDeviceName(), Logger::DBG_ERROR,
                     "Out of memory for a sensor buffer of %zu bytes.", bytes);
            return false;
        }
        buffer_ = static_cast<uint8_t*>(grown);
    }
    bufferSize_ = bytes;
    return true;
}

// The lock covers reading the pointer, not later use of the bytes behind it.
uint8_t* SensorInterface::getBuffer() const {
    Lock lock(sensorBufferLock);
    return buffer_;
}

std::size_t SensorInterface::getBufferSize() const {
    Lock lock(sensorBufferLock);
    return bufferSize_;
}

// Only the limits change, and the current value is not clamped to them. With sendToClient the new
// limits are pushed to clients.
bool SensorInterface::setIntegrationRange(const char* element, double min, double max, double step,
                                          bool sendToClient) {
    Lock lock(sensorDevice_->propertyLock());
    INumber* e = IUFindNumber(&integrationNP_, element);
    if (!e) return false;
    e->min = min;
    e->max = max;
    e->step = step;
    if (sendToClient) IUUpdateMinMax(&integrationNP_);
    return true;
}

// Hook for derived devices: returning true claims the request and passes its outcome through
// `result`. The base claims nothing.
bool SensorInterface::handleSettings(const char*, const char*, double[], char*[], int, bool&) {
    return false;
}

// The integration request is tried first, then the settings hook, then streaming. Anything
// unclaimed, including requests for other devices, falls through to DefaultDevice.
bool SensorInterface::processNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    if (sameName(dev, sensorDevice_->getDeviceName()) && name) {
        if (sameName(name, integrationNP_.name)) return handleIntegration(values, names, n);
        bool result = false;
        if (handleSettings(dev, name, values, names, n, result)) return result;
        if (Streamer && Streamer->ISNewNumber(dev, name, values, names, n)) return true;
    }
    // Qualified: a driver's own ISNewNumber calls this one.
    return sensorDevice_->DefaultDevice::ISNewNumber(dev, name, values, names, n);
}

// Unclaimed switches return false so the caller can pass them on, as Spectrograph::ISNewSwitch
// does.
bool SensorInterface::processSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    if (!sameName(dev, sensorDevice_->getDeviceName()) || !name) return false;
    if (sameName(name, abortSP_.name)) {
        // AbortIntegration runs without the property lock. The lock is taken afterwards to publish
        // the result.
        const bool ok = AbortIntegration();
        Lock lock(sensorDevice_->propertyLock());
        IUResetSwitch(&abortSP_);
        abortSP_.s = ok ? STATE_OK : STATE_ALERT;
        IDSetSwitch(&abortSP_, nullptr);
        if (ok) {
            integrationN_[0].value = 0;
            integrationNP_.s = STATE_IDLE;
            IDSetNumber(&integrationNP_, nullptr);
        }
        return true;
    }
    return Streamer && Streamer->ISNewSwitch(dev, name, states, names, n);
}

// Validates the request and marks it BUSY under the lock, then calls StartIntegration with the
// lock released. The device may publish progress, completion or failure from inside that call.
bool SensorInterface::handleIntegration(double values[], char* names[], int n) {
    double duration = 0;
    {
        Lock lock(sensorDevice_->propertyLock());
        // Anything but exactly one value, or a negative result from IUUpdateNumber, marks the
        // vector ALERT without starting. The wrong-count case adds a message.
        if (n != 1 || IUUpdateNumber(&integrationNP_, values, names, n) < 0) {
            integrationNP_.s = STATE_ALERT;
            IDSetNumber(&integrationNP_, n != 1 ? "SENSOR_INTEGRATION takes one value." : nullptr);
            return false;
        }
        duration = integrationN_[0].value;
        integrationNP_.s = STATE_BUSY;
    }
    const bool ok = StartIntegration(duration);
    Lock lock(sensorDevice_->propertyLock());
    // A failure is published as ALERT. If the state is still BUSY, it is published as it stands.
    // If the device has already moved it to OK or ALERT, its own report stands and nothing is
    // sent.
    if (!ok)
        integrationNP_.s = STATE_ALERT;
    else if (integrationNP_.s != STATE_BUSY)
        return true;  // the device completed or failed inside StartIntegration and said so
    IDSetNumber(&integrationNP_, nullptr);
    return ok;
}

// cfitsio calls do nothing once *status is nonzero, so an earlier failure skips both keywords.
void SensorInterface::addFITSKeywords(fitsfile* fptr, int* status) {
    double exposure = getIntegrationTime();
    fits_update_key(fptr, TDOUBLE, "EXPTIME", &exposure, "Total Integration Time (s)", status);
    fits_write_date(fptr, status);
}

// The buffer lock is held while the buffer is read or encoded, so buffer_ and bufferSize_ stay
// consistent. A non-FITS extension is delivered while that lock is still held.
bool SensorInterface::IntegrationComplete() {
    const char* dev = sensorDevice_->getDeviceName();
    std::unique_lock<std::recursive_mutex> buffer(sensorBufferLock);
    const std::string extension = getIntegrationFileExtension();
    if (extension != "fits") return deliver(buffer_, bufferSize_, extension);
    zant::FitsImage image;
    image.pixels = buffer_;
    image.axes = 1;
    image.bits = getBPS();
    std::string error;
    // 16 bits give 2 bytes per value and -32 give 4. A 4096-byte buffer at 16 bits is 2048
    // samples, and leftover bytes that do not fill a sample are dropped.
    const int bytesPerValue = std::abs(image.bits) / 8;
    if (image.bits != 16 && image.bits != -32) {
        error = "Spectra hold 16 or -32 bits per sample, not " + std::to_string(image.bits) + ".";
    } else {
        image.width = bufferSize_ / static_cast<std::size_t>(bytesPerValue);
        if (image.width == 0) error = "The integration holds no sample.";
    }
    zant::MemoryFits fits;
    if (error.empty() &&
        !zant::writeFitsImage(image, [&](fitsfile* f, int* status) { addFITSKeywords(f, status); }, fits, error))
        error = "Writing the FITS file failed: " + error;
    // The FITS bytes live in `fits`, so the sensor buffer is released before sending.
    buffer.unlock();
    if (!error.empty()) {
        ZANT_LOG(dev, Logger::DBG_ERROR, "%s", error.c_str());
        setIntegrationFailed();
        return false;
    }
    // `fits` lives until deliver returns, and sendBytes sends the bytes in place.
    return deliver(fits.data(), fits.size(), "fits");
}

bool SensorInterface::deliver(const void* data, std::size_t size, const std::string& extension) {
    // BLOB lengths are ints, so anything over INT_MAX fails the integration instead of being sent.
    if (size > static_cast<std::size_t>(INT_MAX)) {
        ZANT_LOG(sensorDevice_->getDeviceName(), Logger::DBG_ERROR, "Data of %zu bytes are too large to send.",
                 size);
        setIntegrationFailed();
        return false;
    }
    Lock lock(sensorDevice_->propertyLock());
    zant::sendBytes(dataBP_, data, size, extension.c_str());
    // After sending, the time left resets to 0 and the integration is marked OK.
    integrationN_[0].value = 0;
    integrationNP_.s = STATE_OK;
    IDSetNumber(&integrationNP_, nullptr);
    return true;
}

}  // namespace ZANT
