// Shared fixture of the Narvo tests: a temporary HOME (with .zant) and ZANTPREFIX, the fake USB
// bus emptied, the library's sleeps and clock replaced, and builders of firmware files.
#pragma once
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "NarvoCameraModel.h"
#include "narvo.h"
#include "zanttest/tempdir.h"

namespace narvotest {

class NarvoTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The log written so far ("" when there is none).
    std::string logText() const;
    std::string logPath() const { return home.home() + "/.zant/ombrit_log.txt"; }
    std::string firmwareDir() const { return home.prefix() + "/Contents/Resources/DriverSupport/narvo"; }
    std::string writeFirmware(const std::string& name, const std::string& content) const;
    // A programmed camera plugged and opened as camera `n` (entry filled as discovery would).
    std::shared_ptr<FinalCamera> openFinal(int n, std::uint16_t product, std::uint16_t release = 0x1000 + 1);

    zanttest::ScopedHome home;
};

// Sleeps the library asked for, in microseconds, and a hook run on each.
std::vector<std::uint64_t>& sleeps();
void setSleepHook(std::function<void(std::uint64_t)> hook);
// The clock the log reads.
void setNow(timeval now);

// Intel-hex line with its checksum (and line end).
std::string hexLine(int type, int address, const std::vector<std::uint8_t>& data);
// A controller image: two data records, the descriptor record at 0x0700 and, optionally, the end.
std::string controllerImage(bool endRecord = true);
// S-record line with its checksum (S1: 2 address bytes, S9 end).
std::string srecLine(char type, std::uint32_t address, const std::vector<std::uint8_t>& data);
// An S-record image: header, `lines` data lines tagged with `tag`, end record.
std::string srecImage(int lines, std::uint8_t tag);

// Bytes of a frame of little-endian pixels.
std::vector<std::uint8_t> pixelBytes(const std::vector<std::uint16_t>& pixels);

}  // namespace narvotest
