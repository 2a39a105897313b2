// Test sinks for the process-wide Korvel logger.
#include "CaptureLog.h"

#include "KrvLoggerTestAccess.h"

namespace krvtest {

void CaptureSink::Write(const std::string& type, const std::string& message) {
    if (failWith) throw LoggerError(*failWith);
    lines.push_back({type, message});
}

ScopedLogCapture::ScopedLogCapture(int threshold)
    : sink_(std::make_shared<CaptureSink>()),
      oldSink_(KrvLoggerTestAccess::SetSink(sink_)),
      oldThreshold_(KrvLoggerTestAccess::SetThreshold(threshold)) {}

ScopedLogCapture::~ScopedLogCapture() {
    KrvLoggerTestAccess::SetThreshold(oldThreshold_);
    KrvLoggerTestAccess::SetSink(oldSink_);
}

}  // namespace krvtest
