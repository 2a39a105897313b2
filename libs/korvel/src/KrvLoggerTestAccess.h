// Test seam for the process-wide logger: another sink and another threshold. Tests only;
// the installed interface offers neither.
#pragma once
#include <cstdint>
#include <memory>
#include <utility>

#include "KrvLogger.h"

class KrvLoggerTestAccess {
public:
    // Each returns what was there before, so a test can put it back.
    static std::shared_ptr<ILog> SetSink(std::shared_ptr<ILog> sink) {
        return std::exchange(KrvLogger::Instance().m_Sink, std::move(sink));
    }
    static int32_t SetThreshold(int32_t threshold) {
        return std::exchange(KrvLogger::Instance().m_Threshold, threshold);
    }
};
