// Test seam for the HTTP client: sees the URL and time-out of every transfer as it starts,
// so long time-outs are checked without waiting them out. Tests only; not installed.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "libCurlWrap.h"

class CLibCurlWrapTestAccess {
public:
    using Observer = std::function<void(const std::string& url, int32_t timeoutSeconds)>;
    // Returns the observer replaced, so a test can put it back.
    static Observer SetObserver(Observer observer) {
        return std::exchange(observerSlot(), std::move(observer));
    }
    static const Observer& observer() { return observerSlot(); }

private:
    static Observer& observerSlot() {
        static Observer slot;
        return slot;
    }
};
