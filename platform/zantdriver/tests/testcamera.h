// A camera for the framework's tests: records the camera operations the framework calls and
// answers as the test sets, and reads back the FITS files it delivers.
#pragma once
#include <fitsio.h>

#include <mutex>
#include <string>
#include <vector>

#include "zant/ccd.h"
#include "zant/event.h"

namespace zanttest {

// Each override logs its name, plus its argument where it has one, and returns the matching result
// flag, so a test can make the framework see a failure.
class TestCamera : public ZANT::CCD {
public:
    const char* getDefaultName() override { return "Test Camera"; }
    // Base properties come first, then the aux controls, then a default polling period of 500 ms.
    bool initProperties() override {
        CCD::initProperties();
        addAuxControls();
        setDefaultPollingPeriod(500);
        return true;
    }
    bool StartExposure(float duration) override {
        record("StartExposure:" + std::to_string(duration));
        return startResult;
    }
    bool AbortExposure() override {
        record("AbortExposure");
        return true;
    }
    // With frameResult false, this returns false before the base class sees the frame; otherwise
    // it returns the base result.
    bool UpdateCCDFrame(int x, int y, int w, int h) override {
        record("UpdateCCDFrame");
        return frameResult && CCD::UpdateCCDFrame(x, y, w, h);
    }
    bool UpdateCCDUploadMode(CCD_UPLOAD_MODE mode) override {
        record("UpdateCCDUploadMode:" + std::to_string(mode));
        return true;
    }
    // Start and stop share streamResult, so setting it false makes both fail.
    bool StartStreaming() override {
        record("StartStreaming");
        return streamResult;
    }
    bool StopStreaming() override {
        record("StopStreaming");
        return streamResult;
    }
    // Base keywords are written first. With extraKeys set, ISOSPEED 400 and CCD-TEMP -12.5 are
    // added, and the status of these writes is not checked.
    void addFITSKeywords(fitsfile* f, ZANT::CCDChip* chip) override {
        CCD::addFITSKeywords(f, chip);
        if (!extraKeys) return;
        int status = 0;
        unsigned iso = 400;
        double temperature = -12.5;
        fits_update_key_s(f, TUINT, "ISOSPEED", &iso, "ISO Speed", &status);
        fits_update_key_s(f, TDOUBLE, "CCD-TEMP", &temperature, "CCD Temperature (Celsius)", &status);
    }
    void showTemperature() { defineNumber(&TemperatureNP); }
    // Returns a copy taken under the lock, so the test reads a stable list while calls may still
    // be recorded.
    std::vector<std::string> callsSoFar() {
        std::lock_guard<std::mutex> lock(callsLock);
        return calls;
    }

    bool startResult = true, frameResult = true, streamResult = true, extraKeys = false;

private:
    void record(const std::string& call) {
        std::lock_guard<std::mutex> lock(callsLock);
        calls.push_back(call);
    }
    std::mutex callsLock;
    std::vector<std::string> calls;
};

// A delivered FITS file opened read-only in memory; closed with the object.
class FitsReader {
public:
    // The bytes are copied, so the reader owns the memory cfitsio reads until destruction. ok()
    // reports whether the open succeeded.
    explicit FitsReader(const std::vector<unsigned char>& bytes) : bytes_(bytes) {
        // cfitsio keeps the addresses of mem_ and size_ until the file is closed.
        mem_ = bytes_.data();
        size_ = bytes_.size();
        fits_open_memfile(&f_, "frame.fits", READONLY, &mem_, &size_, 0, nullptr, &status_);
    }
    ~FitsReader() {
        int s = 0;
        // Only an opened file is closed.
        if (f_) fits_close_file(f_, &s);
    }
    bool ok() const { return f_ && status_ == 0; }
    long key(const char* name) {
        long v = 0;
        int s = 0;
        // -999999 stands for a key that is missing or not readable as a long; a real value equal
        // to it cannot be told apart.
        return fits_read_key(f_, TLONG, name, &v, nullptr, &s) == 0 ? v : -999999;
    }
    bool has(const char* name) {
        char card[FLEN_CARD];
        int s = 0;
        // True when a card with that keyword exists, whatever its value type.
        return fits_read_card(f_, name, card, &s) == 0;
    }
    std::string text(const char* name, std::string* comment = nullptr) {
        char v[FLEN_VALUE] = "", c[FLEN_COMMENT] = "";
        int s = 0;
        // On failure the value and the comment stay empty, and the status is not reported.
        fits_read_key(f_, TSTRING, name, v, c, &s);
        if (comment) *comment = c;
        return v;
    }
    double number(const char* name, std::string* comment = nullptr) {
        double v = 0;
        char c[FLEN_COMMENT] = "";
        int s = 0;
        // On failure the value stays 0 and the comment empty, and the status is not reported.
        fits_read_key(f_, TDOUBLE, name, &v, c, &s);
        if (comment) *comment = c;
        return v;
    }
    // Every pixel as unsigned values (16- or 8-bit images).
    std::vector<unsigned> pixels(long count) {
        std::vector<unsigned> out(static_cast<std::size_t>(count));
        int s = 0, anynull = 0;
        // Reads count values starting from pixel 1, since FITS counts from 1, converted to
        // unsigned. A nullptr null value means no substitution for blank pixels.
        fits_read_img(f_, TUINT, 1, count, nullptr, out.data(), &anynull, &s);
        return out;
    }

private:
    std::vector<unsigned char> bytes_;
    fitsfile* f_ = nullptr;
    int status_ = 0;
    void* mem_ = nullptr;
    size_t size_ = 0;
};

}  // namespace zanttest
