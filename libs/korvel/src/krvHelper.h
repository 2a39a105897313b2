// Library services shared by every Korvel unit: the error-message format and throw helper,
// logging shortcuts, checked size conversions, sleeping, and the configuration folder.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "KrvTypes.h"

class krvHelper {
public:
    // "libkorvel:" + file + "(" + line + "):" + msg, and with a kind ":" + kind.
    static std::string mkMsg(const std::string& file, const std::string& msg, int line);
    static std::string mkMsg(const std::string& file, const std::string& msg, int line, Krv::ErrorType kind);

    // Logs the message as an error, then throws it as std::runtime_error.
    [[noreturn]] static void throwRuntimeException(const std::string& file, const std::string& msg, int line,
                                                   Krv::ErrorType kind);

    // For a handler of the exception in flight at an exported operation: the library's own error
    // passes unchanged; any other standard exception becomes one (logged, kind given) carrying
    // its text, so no bare standard exception leaves the library.
    [[noreturn]] static void RethrowAsKorvelError(const std::string& file, int line, Krv::ErrorType kind);

    static void LogErrorMsg(const std::string& file, const std::string& msg, int line);
    static void LogWarningMsg(const std::string& file, const std::string& msg, int line);
    static void LogVerboseMsg(const std::string& file, const std::string& msg, int line,
                              const std::string& type);
    static void DebugMsg(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void LogDebugMsg(int level, const char* format, va_list arguments);

    static void KorvelSleep(unsigned int milliseconds);

    static uint32_t SizeT2Uint32(std::size_t value);
    static int32_t SizeT2Int32(std::size_t value);
    static uint16_t SizeT2Uint16(std::size_t value);
    static uint8_t SizeT2Uint8(std::size_t value);
    static int32_t OsInt2Int32(int value);

    // Tolerance relative to a only: |a - b| <= |a| * 1e-6.
    static bool IsEqual(double a, double b);
    static Krv::LedState ConvertUShort2KvnLedState(uint16_t value);

    static std::string GetCfgDir();
    static std::string GetCamCfgDir();
    static std::string GetCfgFileName();
};
