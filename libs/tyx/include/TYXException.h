// Result codes of the Tyx camera interface and the exception type exported with them.
// Every camera operation returns one of these codes; the stream output names it in words.
#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

#include "TYXExport.h"

// Failures the camera object detects itself; 0 is success.
enum CameraError : std::uint32_t {
    NotSupported = 0x80040400u,
    Unrecoverable = 0x80040401u,
    NoFilter = 0x80040402u,
    NoMemory = 0x80040403u,
    BadRowSize = 0x80040404u,
    BadColumnSize = 0x80040405u,
    InvalidBinningMode = 0x80040406u,
    AsymBinningNotSupported = 0x80040407u,
    BadExposure = 0x80040408u,
    BadBinSize = 0x80040409u,
    NoExposure = 0x8004040Au,
    BadRelayStatus = 0x8004040Bu,
    BadAbortRelays = 0x8004040Cu,
    RelayError = 0x8004040Du,
    InvalidImageParameter = 0x8004040Eu,
    NoImageAvailable = 0x8004040Fu,
    NotConnected = 0x80040410u,
    InvalidFilterNumber = 0x80040411u,
    Recoverable = 0x80040412u,
    Connected = 0x80040413u,
    InvalidTemperature = 0x80040414u,
    TriggerTimeout = 0x80040415u,
    EepromReadError = 0x80040416u,
};

// The words for a result code: "OK" for 0, "unspecified error" for any code outside the table.
TYX_EXPORT const char* CameraErrorText(std::int64_t code);

class TYX_EXPORT TYXException : public std::runtime_error {
public:
    TYXException(const std::string& message, std::int64_t code) : std::runtime_error(message), code_(code) {}
    ~TYXException() override;

    std::int64_t Code() const { return code_; }

private:
    std::int64_t code_;
};

// Writes what(), ": " and the words for the exception's code.
TYX_EXPORT std::ostream& operator<<(std::ostream& out, const TYXException& e);
