// The process-wide logger of the Korvel library and its sink: every warning, notice and
// error message reaches the system log through here.
#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

// Where logged messages go; `type` selects the priority and is not written itself.
class ILog {
public:
    virtual ~ILog() = default;
    virtual void Write(const std::string& type, const std::string& message) = 0;
};

// Writes to the system log under the process's own identity and facility.
class LoggerSyslog : public ILog {
public:
    void Write(const std::string& type, const std::string& message) override;
};

// The logging layer's failures. A sink may throw LoggerError so that its failure is noted
// in the error being raised.
class LoggerException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LoggerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class KrvLogger {
public:
    enum Level { Level_Normal = 0, Level_Detail = 1, Level_Verbose = 2 };

    static KrvLogger& Instance();

    // Written when level is at most the threshold; "libkorvel:" is put in front once.
    void Write(Level level, const std::string& type, const std::string& message);
    bool IsLevelVerbose() const;

    KrvLogger(const KrvLogger&) = delete;
    KrvLogger& operator=(const KrvLogger&) = delete;

private:
    KrvLogger();
    friend class KrvLoggerTestAccess;

    std::shared_ptr<ILog> m_Sink;
    int32_t m_Threshold;
};
