// ZANT::StreamManager: stream properties, start and stop through the device, and frames sent as
// BLOBs while the stream is on.
#include "zant/stream.h"

#include <climits>
#include <cstring>

#include "sendbytes.h"
#include "zant/device.h"

namespace ZANT {

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;

using zant::sameName;

// Indices into infoN_, in the order initProperties fills them.
enum InfoIndex { INFO_WIDTH, INFO_HEIGHT, INFO_FORMAT, INFO_BITS };
constexpr const char* STREAM_TAB = "Streaming";
}  // namespace

// Properties are filled only by initProperties, which has to run before updateProperties defines
// them.
StreamManager::StreamManager(DefaultDevice* device) : device_(device) {}

StreamManager::~StreamManager() = default;

void StreamManager::initProperties() {
    const char* dev = device_->getDeviceName();
    Lock lock(device_->propertyLock());
    IUFillSwitch(&stateS_[0], "STREAM_ON", "Stream On", SWITCH_OFF);
    IUFillSwitch(&stateS_[1], "STREAM_OFF", "Stream Off", SWITCH_ON);
    // One of many, with STREAM_OFF on, so the stream starts off.
    IUFillSwitchVector(&stateSP_, stateS_, 2, dev, "STREAM_STATE", "Video Stream", STREAM_TAB, IP_RW, ISR_1OFMANY,
                       0, STATE_IDLE);
    // The frame exposure defaults to 1 s. It is stored here and read back through
    // getTargetExposure.
    IUFillNumber(&exposureN_[0], "STREAM_EXPOSURE_VALUE", "Duration (s)", "%.3f", 0.001, 3600, 0.1, 1);
    IUFillNumberVector(&exposureNP_, exposureN_, 1, dev, "STREAM_EXPOSURE", "Frame Exposure", STREAM_TAB, IP_RW,
                       60, STATE_IDLE);
    IUFillNumber(&infoN_[INFO_WIDTH], "WIDTH", "Width", "%.f", 0, 0, 0, 0);
    IUFillNumber(&infoN_[INFO_HEIGHT], "HEIGHT", "Height", "%.f", 0, 0, 0, 0);
    // The stream is described as mono at 8 bits until setPixelFormat changes it.
    IUFillNumber(&infoN_[INFO_FORMAT], "PIXEL_FORMAT", "Pixel Format", "%.f", 0, 0, 0, PIXEL_MONO);
    IUFillNumber(&infoN_[INFO_BITS], "BITS", "Bits", "%.f", 0, 0, 0, 8);
    IUFillNumberVector(&infoNP_, infoN_, 4, dev, "STREAM_INFO", "Stream Info", STREAM_TAB, IP_RO, 60,
                       STATE_IDLE);
    IUFillBLOB(&frameB_[0], "FRAME", "Frame", ".stream");
    IUFillBLOBVector(&frameBP_, frameB_, 1, dev, "STREAM_FRAME", "Stream Frame", STREAM_TAB, IP_RO, 60,
                     STATE_IDLE);
}

// `show` decides both cases: hiding deletes all four properties by name.
void StreamManager::updateProperties(bool show) {
    Lock lock(device_->propertyLock());
    if (show) {
        device_->defineSwitch(&stateSP_);
        device_->defineNumber(&exposureNP_);
        device_->defineNumber(&infoNP_);
        device_->defineBLOB(&frameBP_);
    } else {
        for (const char* name : {stateSP_.name, exposureNP_.name, infoNP_.name, frameBP_.name})
            device_->deleteProperty(name);
    }
}

bool StreamManager::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    if (!sameName(dev, device_->getDeviceName()) || !sameName(name, stateSP_.name)) return false;
    bool wanted;
    {
        Lock lock(device_->propertyLock());
        // The switches are saved and restored after the request is read, so they change only once
        // the device has answered.
        ISwitch before[2] = {stateS_[0], stateS_[1]};
        if (IUUpdateSwitch(&stateSP_, states, names, n) < 0) {
            stateSP_.s = STATE_ALERT;
            IDSetSwitch(&stateSP_, nullptr);
            return true;
        }
        wanted = stateS_[0].s == SWITCH_ON;
        stateS_[0] = before[0];
        stateS_[1] = before[1];
        // A request for the current state reports OK without calling the device.
        if (wanted == streaming_) {
            stateSP_.s = STATE_OK;
            IDSetSwitch(&stateSP_, nullptr);
            return true;
        }
        // Frames a starting driver hands over at once are sent.
        if (wanted) streaming_ = true;
    }
    // The device may start or join its own threads: never call it holding the lock.
    const bool ok = wanted ? device_->StartStreaming() : device_->StopStreaming();
    Lock lock(device_->propertyLock());
    // On failure the state goes back to what it was. A failed start clears streaming_ again, so
    // newFrame refuses later frames, and a failed stop leaves it on.
    const bool on = ok ? wanted : !wanted;
    streaming_ = on;
    stateS_[0].s = on ? SWITCH_ON : SWITCH_OFF;
    stateS_[1].s = on ? SWITCH_OFF : SWITCH_ON;
    stateSP_.s = ok ? STATE_OK : STATE_ALERT;
    IDSetSwitch(&stateSP_, nullptr);
    return true;
}

bool StreamManager::ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    if (!sameName(dev, device_->getDeviceName()) || !sameName(name, exposureNP_.name)) return false;
    Lock lock(device_->propertyLock());
    // A rejected update marks the exposure ALERT and publishes the vector either way.
    exposureNP_.s = IUUpdateNumber(&exposureNP_, values, names, n) < 0 ? STATE_ALERT : STATE_OK;
    IDSetNumber(&exposureNP_, nullptr);
    return true;
}

void StreamManager::setPixelFormat(uint32_t code, uint8_t bits) {
    Lock lock(device_->propertyLock());
    // Unchanged values are not republished, so calling this for every frame sends nothing new.
    if (infoN_[INFO_FORMAT].value == code && infoN_[INFO_BITS].value == bits) return;
    infoN_[INFO_FORMAT].value = code;
    infoN_[INFO_BITS].value = bits;
    IDSetNumber(&infoNP_, nullptr);
}

void StreamManager::setSize(uint16_t width, uint16_t height) {
    Lock lock(device_->propertyLock());
    // As with the format, an unchanged size is not republished.
    if (infoN_[INFO_WIDTH].value == width && infoN_[INFO_HEIGHT].value == height) return;
    infoN_[INFO_WIDTH].value = width;
    infoN_[INFO_HEIGHT].value = height;
    IDSetNumber(&infoNP_, nullptr);
}

bool StreamManager::newFrame(const uint8_t* buffer, uint32_t size) {
    // A null buffer or one over INT_MAX bytes is refused before locking. While the stream is off,
    // frames return false and are not sent.
    if (!buffer || size > static_cast<uint32_t>(INT_MAX)) return false;
    Lock lock(device_->propertyLock());
    if (!streaming_) return false;
    // Sent in place without copying, so the caller's buffer only has to last until this returns.
    zant::sendBytes(frameBP_, buffer, size, nullptr);
    return true;
}

bool StreamManager::isStreaming() const {
    Lock lock(device_->propertyLock());
    return streaming_;
}

double StreamManager::getTargetExposure() const {
    Lock lock(device_->propertyLock());
    return exposureN_[0].value;
}

}  // namespace ZANT
