// The process-wide logger of the Korvel library and its system-log sink.
#include "KrvLogger.h"

#include <syslog.h>

#include "KorvelConstants.h"

namespace {
constexpr int PriorityError = LOG_ERR;
constexpr int PriorityWarning = LOG_WARNING;
constexpr int PriorityInfo = LOG_INFO;
}  // namespace

void LoggerSyslog::Write(const std::string& type, const std::string& message) {
    int priority = PriorityError;
    if (type.find("warn") != std::string::npos) priority = PriorityWarning;
    if (type.find("info") != std::string::npos) priority = PriorityInfo;
    // The text is always an argument, never a format: camera replies end up in messages.
    syslog(priority, "%s", message.c_str());
}

KrvLogger::KrvLogger() : m_Sink(std::make_shared<LoggerSyslog>()), m_Threshold(Level_Normal) {}

KrvLogger& KrvLogger::Instance() {
    static KrvLogger logger;
    return logger;
}

void KrvLogger::Write(Level level, const std::string& type, const std::string& message) {
    if (m_Threshold < level) return;
    if (message.compare(0, KrvConst::MessagePrefixLength, KrvConst::MessagePrefix) == 0) {
        m_Sink->Write(type, message);
    } else {
        m_Sink->Write(type, KrvConst::MessagePrefix + message);
    }
}

bool KrvLogger::IsLevelVerbose() const {
    return m_Threshold == Level_Verbose;
}
