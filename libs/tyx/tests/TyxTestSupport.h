// Shared pieces of the Tyx tests: a virtual clock, the settings file read back by parsing,
// the log file's messages, counting of the settings file's reads and writes, and clean-up of the
// library's test seams.
#pragma once

#include <SimpleIni.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Clock.h"
#include "HomeFolder.h"
#include "SettingsFile.h"
#include "TYXPixel.h"

// Pixels compare by their coordinates in the tests' expectations.
inline bool operator==(const Pixel& a, const Pixel& b) {
    return a.x == b.x && a.y == b.y;
}

namespace tyxtest {

// Time that moves only when told to (or when the code under test sleeps); safe from several threads.
class VirtualClock : public tyx::Clock {
public:
    std::int64_t wallMicros() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return wall_;
    }
    std::int64_t steadyMicros() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return steady_;
    }
    void sleepMicros(std::int64_t micros) override { advance(micros); }

    void setWall(std::int64_t micros) {
        std::lock_guard<std::mutex> lock(mutex_);
        wall_ = micros;
    }
    void advance(std::int64_t micros) {
        std::lock_guard<std::mutex> lock(mutex_);
        wall_ += micros;
        steady_ += micros;
    }

private:
    std::mutex mutex_;
    std::int64_t wall_ = 0;
    std::int64_t steady_ = 1000000;
};

class ScopedClock {
public:
    explicit ScopedClock(tyx::Clock& clock) { tyx::setClock(&clock); }
    ~ScopedClock() { tyx::setClock(nullptr); }
};

// The tests stand for a user whose password-database home is the temporary HOME of the running
// test, so no test reaches the real user's files; tests/TyxTestHome.cpp installs it at start.
inline std::optional<std::string> homeFromTestEnvironment() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return std::nullopt;
    return std::string(home);
}

// Resets every seam of the library at the end of the scope.
class ScopedSeams {
public:
    ~ScopedSeams() {
        tyx::settingsFileHooks() = tyx::SettingsFileHooks{};
        tyx::setPasswordHomeLookup(homeFromTestEnvironment);
    }
};

// Counts through the settings file's seams how often it is read, and how often written (once per
// write, at its first byte) into `reads` and `writes`; nothing is made to fail. The counters must
// outlive the seams, which ScopedSeams resets.
inline void countFileAccess(int& reads, int& writes) {
    tyx::settingsFileHooks().failRead = [&reads](const std::string&) {
        ++reads;
        return false;
    };
    tyx::settingsFileHooks().failWriteAt = [&writes](std::size_t offset) {
        writes += offset == 0;
        return false;
    };
}

using IniContent = std::map<std::string, std::map<std::string, std::string>>;

// The file as an INI reader sees it: sections, keys and values.
inline IniContent parseIni(const std::string& path) {
    CSimpleIniCaseA ini(false, false, false);
    IniContent content;
    if (ini.LoadFile(path.c_str()) < 0) return content;
    CSimpleIniCaseA::TNamesDepend sections;
    ini.GetAllSections(sections);
    for (const auto& s : sections) {
        auto& keys = content[s.pItem];
        CSimpleIniCaseA::TNamesDepend names;
        ini.GetAllKeys(s.pItem, names);
        for (const auto& k : names) keys[k.pItem] = ini.GetValue(s.pItem, k.pItem, "");
    }
    return content;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The messages of a channel's lines in the log file: what follows "<tag>:".
inline std::vector<std::string> logMessages(const std::string& logPath, const std::string& tag) {
    std::vector<std::string> out;
    for (const auto& line : lines(readFile(logPath))) {
        const auto at = line.find("," + tag + ":");
        if (at != std::string::npos) out.push_back(line.substr(at + tag.size() + 2));
    }
    return out;
}

}  // namespace tyxtest
