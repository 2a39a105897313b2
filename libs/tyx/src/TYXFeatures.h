// The feature bytes a camera answers at open, and the four features the library tests.
#pragma once

#include <array>
#include <cstdint>

#include "TYXConstants.h"

class TYXFeatures {
public:
    // Copies up to 254 bytes and zeroes the rest; a negative length copies nothing.
    void GetFeatures(const std::uint8_t* bytes, int length);

    bool HasHSRExposure() const { return features_[tyx::FEATURE_HSR_EXPOSURE] == 1; }
    bool HasPVIMode() const { return features_[tyx::FEATURE_PVI_MODE] == 1; }
    bool HasLockCamera() const { return features_[tyx::FEATURE_LOCK_CAMERA] == 1; }
    bool HasBasicHWTrigger() const { return features_[tyx::FEATURE_BASIC_HW_TRIGGER] == 1; }

    const std::array<std::uint8_t, tyx::FEATURE_BYTES>& Bytes() const { return features_; }

private:
    std::array<std::uint8_t, tyx::FEATURE_BYTES> features_{};
};
