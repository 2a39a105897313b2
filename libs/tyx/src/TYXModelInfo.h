// Camera model texts composed from the model-description bytes of the camera's EEPROM.
// Nothing is cached: every accessor reads its byte anew.
#pragma once

#include <cstdint>
#include <string>

#include "ICameraEeprom.h"

class TYXModelInfo {
public:
    explicit TYXModelInfo(ICameraEeprom& eeprom) : eeprom_(eeprom) {}

    std::uint8_t Family();
    std::uint8_t Origination();
    std::uint8_t HardwareType();
    std::uint8_t CoolingConfiguration();
    std::uint8_t ChamberWindowConfiguration();
    std::uint8_t ShutterConfiguration();
    std::uint8_t FilterWheelConfiguration();
    std::uint8_t CcdSensorManufacturer();
    std::uint8_t CcdSensorManufacturerPartNumber();
    std::uint8_t CcdSensorType();
    std::uint8_t CcdSensorColorMask();
    std::uint8_t CcdSensorMicrolens();
    std::uint8_t CcdSensorBlueEnhanced();
    std::uint8_t CcdSensorCoverGlass();
    std::uint8_t CcdSensorClass();
    std::uint8_t CcdSensorBackThinned();

    // Each returns `defaultText` (or builds on it) when the bytes name no known model.
    std::string GetBaseModelNumber(const std::string& defaultText);
    std::string GetModelNumber(const std::string& defaultText);
    std::string GetModelName(const std::string& defaultText);

private:
    ICameraEeprom& eeprom_;
};
