// Region, binning and converter settings of the camera base: forwards to the acquisition
// parameters, with the converter and channel check of gain and offset.
#include <exception>

#include "CcdAcqParams.h"
#include "KorvelCam.h"
#include "krvHelper.h"

// Like every accessor in this file, the body runs inside a function-try-block. Any std::exception,
// including one thrown while AcqParams fetches the acquisition parameters, is handed to
// RethrowAsKorvelError. That call receives this file's name, the handler's own __LINE__ and
// ErrorType_Transfer.
void KorvelCam::SetRoiStartRow(uint16_t row) try {
    AcqParams("SetRoiStartRow").SetRoiStartRow(row);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t KorvelCam::GetRoiStartRow() try {
    // A getter's handler has no return statement, and falling off the end of it would be undefined
    // behaviour. RethrowAsKorvelError therefore has to leave by throwing.
    return AcqParams("GetRoiStartRow").GetRoiStartRow();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetRoiStartCol(uint16_t col) try {
    AcqParams("SetRoiStartCol").SetRoiStartCol(col);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t KorvelCam::GetRoiStartCol() try {
    return AcqParams("GetRoiStartCol").GetRoiStartCol();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetRoiNumRows(uint16_t rows) try {
    AcqParams("SetRoiNumRows").SetRoiNumRows(rows);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t KorvelCam::GetRoiNumRows() try {
    return AcqParams("GetRoiNumRows").GetRoiNumRows();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetRoiNumCols(uint16_t cols) try {
    AcqParams("SetRoiNumCols").SetRoiNumCols(cols);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t KorvelCam::GetRoiNumCols() try {
    return AcqParams("GetRoiNumCols").GetRoiNumCols();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetRoiBinRow(uint16_t bin) try {
    // The camera-level "bin row" name maps to the acquisition parameters' NumRows2Bin. The column
    // version below maps to NumCols2Bin in the same way.
    AcqParams("SetRoiBinRow").SetNumRows2Bin(bin);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t KorvelCam::GetRoiBinRow() try {
    return AcqParams("GetRoiBinRow").GetNumRows2Bin();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetRoiBinCol(uint16_t bin) try {
    AcqParams("SetRoiBinCol").SetNumCols2Bin(bin);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t KorvelCam::GetRoiBinCol() try {
    return AcqParams("GetRoiBinCol").GetNumCols2Bin();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t KorvelCam::GetMaxBinRows() try {
    // Only read access to the binning limits is given here. SetFlushBinningRows in the sequence
    // code uses the row limit to clamp its input.
    return AcqParams("GetMaxBinRows").GetMaxBinRows();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t KorvelCam::GetMaxBinCols() try {
    return AcqParams("GetMaxBinCols").GetMaxBinCols();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetCcdAdcResolution(Krv::Resolution res) try {
    // The resolution value is passed to the acquisition parameters as given, with no range check
    // at this level.
    AcqParams("SetCcdAdcResolution").SetResolution(res);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

Krv::Resolution KorvelCam::GetCcdAdcResolution() try {
    return AcqParams("GetCcdAdcResolution").GetResolution();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetCcdAdcSpeed(Krv::AdcSpeed speed) try {
    // The parameters are fetched before the comparison, so an unavailable parameter set throws
    // here even when the speed would not change.
    CcdAcqParams& acq = AcqParams("SetCcdAdcSpeed");
    // The same speed again would reload every pattern for nothing.
    if (speed == acq.GetSpeed()) return;
    // This call is reached only when the speed differs from the current one. Setting speed A twice
    // calls SetSpeed once.
    acq.SetSpeed(speed);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

Krv::AdcSpeed KorvelCam::GetCcdAdcSpeed() try {
    return AcqParams("GetCcdAdcSpeed").GetSpeed();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

// Valid numbers run from zero to one below each count. With two ADCs, ad may be 0 or 1, and ad = 2
// or -1 throws ErrorType_BadArgument. The ADC number is checked before the channel, so if both are
// bad, only the ADC error is reported. fxName is only copied into the message.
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

void KorvelCam::SetAdcGain(uint16_t gain, int32_t ad, int32_t channel) try {
    CcdAcqParams& acq = AcqParams("SetAdcGain");
    // The BadArgument exception thrown by the check is caught by this function's own handler too.
    // The caller therefore receives whatever RethrowAsKorvelError builds from it.
    AdcParamCheck(ad, channel, "KorvelCam::SetAdcGain");
    // The gain is stored only after both indices have passed the check.
    acq.SetAdcGain(gain, ad, channel);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t KorvelCam::GetAdcGain(int32_t ad, int32_t channel) try {
    // The getters do no index check at this level. An out-of-range ad or channel is left to the
    // parameter object's own accessor.
    return AcqParams("GetAdcGain").GetAdcGain(ad, channel);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetAdcOffset(uint16_t offset, int32_t ad, int32_t channel) try {
    CcdAcqParams& acq = AcqParams("SetAdcOffset");
    // The offset gets the same index check as the gain, under this function's name, before
    // anything is stored.
    AdcParamCheck(ad, channel, "KorvelCam::SetAdcOffset");
    acq.SetAdcOffset(offset, ad, channel);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

uint16_t KorvelCam::GetAdcOffset(int32_t ad, int32_t channel) try {
    return AcqParams("GetAdcOffset").GetAdcOffset(ad, channel);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetAdSimMode(bool TurnOn) try {
    // The camera-level name has no "s" in "Ad", but it forwards to SetAdsSimMode and
    // IsAdsSimModeOn on the parameters.
    AcqParams("SetAdSimMode").SetAdsSimMode(TurnOn);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

bool KorvelCam::IsAdSimModeOn() try {
    return AcqParams("IsAdSimModeOn").IsAdsSimModeOn();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

void KorvelCam::SetDigitizeOverscan(bool TurnOn) try {
    // This only forwards the flag. What digitizing overscan changes in the read-out is decided by
    // the acquisition parameters.
    AcqParams("SetDigitizeOverscan").SetDigitizeOverscan(TurnOn);
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}

bool KorvelCam::IsOverscanDigitized() try {
    return AcqParams("IsOverscanDigitized").IsOverscanDigitized();
} catch (const std::exception&) {
    krvHelper::RethrowAsKorvelError(fileName, __LINE__, Krv::ErrorType_Transfer);
}
