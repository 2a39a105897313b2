// Library services shared by every Korvel unit: messages, logging shortcuts, checked
// conversions, sleeping and the configuration folder.
#include "krvHelper.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "KorvelConstants.h"
#include "KrvClock.h"
#include "KrvLogger.h"
#include "help.h"

namespace {
const std::string kUnit = "krvHelper";

// Values above the largest T throw a BadArgument error: for int32_t, 2147483648 throws while
// 2147483647 passes. The line reported is the wrapper's own line.
template <class T>
T narrowSize(std::size_t value, const char* name, int line) {
    if (value > static_cast<std::size_t>(std::numeric_limits<T>::max())) {
        krvHelper::throwRuntimeException(
            kUnit, std::string(name) + " conversion failed size = " + std::to_string(value), line,
            Krv::ErrorType_BadArgument);
    }
    return static_cast<T>(value);
}
}  // namespace

std::string krvHelper::mkMsg(const std::string& file, const std::string& msg, int line) {
    return KrvConst::MessagePrefix + file + "(" + std::to_string(line) + "):" + msg;
}

std::string krvHelper::mkMsg(const std::string& file, const std::string& msg, int line, Krv::ErrorType kind) {
    // The kind is appended as its integer value after a colon.
    return mkMsg(file, msg, line) + ":" + std::to_string(static_cast<int>(kind));
}

void krvHelper::throwRuntimeException(const std::string& file, const std::string& msg, int line,
                                      Krv::ErrorType kind) {
    std::string text = mkMsg(file, msg, line, kind);
    // Only LoggerError is caught here; the message is logged before the throw, so the log holds
    // the text even if a caller ignores the exception.
    try {
        KrvLogger::Instance().Write(KrvLogger::Level_Normal, "error", text);
    } catch (const LoggerError& e) {
        // A failing log must not hide the error being raised; note it in the text instead.
        text += "\nLogging Exception: ";
        text += e.what();
    }
    throw std::runtime_error(text);
}

void krvHelper::RethrowAsKorvelError(const std::string& file, int line, Krv::ErrorType kind) {
    try {
        throw;
    } catch (const std::runtime_error& e) {
        // A starts-with test on the prefix. Errors already in the library format pass unchanged,
        // keeping their original line and kind instead of being wrapped again.
        if (std::string(e.what()).rfind(KrvConst::MessagePrefix, 0) == 0) throw;
        throwRuntimeException(file, e.what(), line, kind);
    } catch (const std::exception& e) {
        // Other standard exceptions, such as std::bad_cast or std::out_of_range, are logged and
        // converted with the given kind. A non-standard exception matches neither handler and
        // leaves unchanged.
        throwRuntimeException(file, e.what(), line, kind);
    }
}

void krvHelper::LogErrorMsg(const std::string& file, const std::string& msg, int line) {
    KrvLogger::Instance().Write(KrvLogger::Level_Normal, "error", mkMsg(file, msg, line));
}

void krvHelper::LogWarningMsg(const std::string& file, const std::string& msg, int line) {
    KrvLogger::Instance().Write(KrvLogger::Level_Normal, "warn", mkMsg(file, msg, line));
}

void krvHelper::LogVerboseMsg(const std::string& file, const std::string& msg, int line,
                              const std::string& type) {
    // Tested before any text is built: disabled verbose logging costs one comparison.
    if (!KrvLogger::Instance().IsLevelVerbose()) return;
    KrvLogger::Instance().Write(KrvLogger::Level_Verbose, type, mkMsg(file, msg, line));
}

// Accepts printf-style arguments but writes nothing.
void krvHelper::DebugMsg(const char* /*format*/, ...) {}

void krvHelper::LogDebugMsg(int /*level*/, const char* /*format*/, va_list /*arguments*/) {}

void krvHelper::KorvelSleep(unsigned int milliseconds) {
    // 64-bit product: pauses of several seconds and more stay exact.
    KrvClock::Get().SleepMicroseconds(static_cast<uint64_t>(milliseconds) * 1000u);
}

uint32_t krvHelper::SizeT2Uint32(std::size_t value) {
    return narrowSize<uint32_t>(value, "SizeT2Uint32", __LINE__);
}

int32_t krvHelper::SizeT2Int32(std::size_t value) {
    return narrowSize<int32_t>(value, "SizeT2Int32", __LINE__);
}

uint16_t krvHelper::SizeT2Uint16(std::size_t value) {
    return narrowSize<uint16_t>(value, "SizeT2Uint16", __LINE__);
}

uint8_t krvHelper::SizeT2Uint8(std::size_t value) {
    return narrowSize<uint8_t>(value, "SizeT2Uint8", __LINE__);
}

int32_t krvHelper::OsInt2Int32(int value) {
    return static_cast<int32_t>(value);
}

bool krvHelper::IsEqual(double a, double b) {
    // Not symmetric: IsEqual(1e6, 1e6 + 1) is true because 1 ≤ 1. With a equal to 0, only b equal
    // to 0 exactly passes.
    return std::fabs(a) * 0.000001 >= std::fabs(a - b);
}

Krv::LedState krvHelper::ConvertUShort2KvnLedState(uint16_t value) {
    // Values from 0 to LedStateCount - 1 are cast straight to the enum.
    if (value >= KrvConst::LedStateCount) {
        throwRuntimeException(kUnit, "Undefine led state: " + std::to_string(value), __LINE__,
                              Krv::ErrorType_BadArgument);
    }
    return static_cast<Krv::LedState>(value);
}

std::string krvHelper::GetCfgDir() {
    // A set variable, even an empty one, selects its value plus the resources suffix; only an
    // unset variable falls back to the default base.
    const char* prefix = std::getenv(KrvConst::CfgPrefixVariable);
    const std::string base =
        prefix != nullptr ? std::string(prefix) + KrvConst::CfgPrefixResources : KrvConst::CfgDefaultBase;
    return help::FixPath(base) + KrvConst::CfgKorvelFolder;
}

std::string krvHelper::GetCamCfgDir() {
    // FixPath guarantees exactly one separator before the camera folder, whatever GetCfgDir ends
    // with.
    return help::FixPath(GetCfgDir()) + KrvConst::CfgCameraFolder;
}

std::string krvHelper::GetCfgFileName() {
    return KrvConst::CfgMatrixFile;
}
