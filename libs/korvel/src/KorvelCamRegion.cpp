// Region, binning and converter settings of the camera base: forwards to the acquisition
// parameters, with the converter and channel check of gain and offset.
#include "CcdAcqParams.h"
#include "KorvelCam.h"
#include "krvHelper.h"

void KorvelCam::SetRoiStartRow(uint16_t row) {
    AcqParams("SetRoiStartRow").SetRoiStartRow(row);
}

uint16_t KorvelCam::GetRoiStartRow() {
    return AcqParams("GetRoiStartRow").GetRoiStartRow();
}

void KorvelCam::SetRoiStartCol(uint16_t col) {
    AcqParams("SetRoiStartCol").SetRoiStartCol(col);
}

uint16_t KorvelCam::GetRoiStartCol() {
    return AcqParams("GetRoiStartCol").GetRoiStartCol();
}

void KorvelCam::SetRoiNumRows(uint16_t rows) {
    AcqParams("SetRoiNumRows").SetRoiNumRows(rows);
}

uint16_t KorvelCam::GetRoiNumRows() {
    return AcqParams("GetRoiNumRows").GetRoiNumRows();
}

void KorvelCam::SetRoiNumCols(uint16_t cols) {
    AcqParams("SetRoiNumCols").SetRoiNumCols(cols);
}

uint16_t KorvelCam::GetRoiNumCols() {
    return AcqParams("GetRoiNumCols").GetRoiNumCols();
}

void KorvelCam::SetRoiBinRow(uint16_t bin) {
    AcqParams("SetRoiBinRow").SetNumRows2Bin(bin);
}

uint16_t KorvelCam::GetRoiBinRow() {
    return AcqParams("GetRoiBinRow").GetNumRows2Bin();
}

void KorvelCam::SetRoiBinCol(uint16_t bin) {
    AcqParams("SetRoiBinCol").SetNumCols2Bin(bin);
}

uint16_t KorvelCam::GetRoiBinCol() {
    return AcqParams("GetRoiBinCol").GetNumCols2Bin();
}

uint16_t KorvelCam::GetMaxBinRows() {
    return AcqParams("GetMaxBinRows").GetMaxBinRows();
}

uint16_t KorvelCam::GetMaxBinCols() {
    return AcqParams("GetMaxBinCols").GetMaxBinCols();
}

void KorvelCam::SetCcdAdcResolution(Krv::Resolution res) {
    AcqParams("SetCcdAdcResolution").SetResolution(res);
}

Krv::Resolution KorvelCam::GetCcdAdcResolution() {
    return AcqParams("GetCcdAdcResolution").GetResolution();
}

void KorvelCam::SetCcdAdcSpeed(Krv::AdcSpeed speed) {
    CcdAcqParams& acq = AcqParams("SetCcdAdcSpeed");
    // The same speed again would reload every pattern for nothing.
    if (speed == acq.GetSpeed()) return;
    acq.SetSpeed(speed);
}

Krv::AdcSpeed KorvelCam::GetCcdAdcSpeed() {
    return AcqParams("GetCcdAdcSpeed").GetSpeed();
}

void KorvelCam::AdcParamCheck(int32_t ad, int32_t channel, const std::string& fxName) {
    if (ad < 0 || ad >= GetNumAds()) {
        krvHelper::throwRuntimeException(
            fileName, "Invalid adc number, " + std::to_string(ad) + ", passed to function = " + fxName, __LINE__,
            Krv::ErrorType_BadArgument);
    }
    if (channel < 0 || channel >= GetNumAdChannels()) {
        krvHelper::throwRuntimeException(
            fileName, "Invalid adc channel, " + std::to_string(channel) + ", passed to function = " + fxName,
            __LINE__, Krv::ErrorType_BadArgument);
    }
}

void KorvelCam::SetAdcGain(uint16_t gain, int32_t ad, int32_t channel) {
    CcdAcqParams& acq = AcqParams("SetAdcGain");
    AdcParamCheck(ad, channel, "KorvelCam::SetAdcGain");
    acq.SetAdcGain(gain, ad, channel);
}

uint16_t KorvelCam::GetAdcGain(int32_t ad, int32_t channel) {
    return AcqParams("GetAdcGain").GetAdcGain(ad, channel);
}

void KorvelCam::SetAdcOffset(uint16_t offset, int32_t ad, int32_t channel) {
    CcdAcqParams& acq = AcqParams("SetAdcOffset");
    AdcParamCheck(ad, channel, "KorvelCam::SetAdcOffset");
    acq.SetAdcOffset(offset, ad, channel);
}

uint16_t KorvelCam::GetAdcOffset(int32_t ad, int32_t channel) {
    return AcqParams("GetAdcOffset").GetAdcOffset(ad, channel);
}

void KorvelCam::SetAdSimMode(bool TurnOn) {
    AcqParams("SetAdSimMode").SetAdsSimMode(TurnOn);
}

bool KorvelCam::IsAdSimModeOn() {
    return AcqParams("IsAdSimModeOn").IsAdsSimModeOn();
}

void KorvelCam::SetDigitizeOverscan(bool TurnOn) {
    AcqParams("SetDigitizeOverscan").SetDigitizeOverscan(TurnOn);
}

bool KorvelCam::IsOverscanDigitized() {
    return AcqParams("IsOverscanDigitized").IsOverscanDigitized();
}
