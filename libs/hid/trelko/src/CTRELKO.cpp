// One open TRELKO guide-port adapter: the pulse report and its pause.
#include "CTRELKO.h"

#include "HidReports.h"

namespace {
constexpr int kResultInvalidId = hidcommon::kResultInvalidId;
constexpr int kResultInvalidValue = hidcommon::kResultInvalidValue;
constexpr int kResultOther = 6;
}  // namespace

CTRELKO::CTRELKO() { (void)hid_init(); }

CTRELKO::~CTRELKO() { close(); }

int CTRELKO::handleReportErr(int result) { return hidcommon::reportResult(result, kResultOther); }

bool CTRELKO::open(const char* path) {
    return openPath(path, [] {});
}

void CTRELKO::close() {
    if (!open_) return;
    std::lock_guard<std::mutex> lock(lock_);
    closeHandle();
}

int CTRELKO::setPulse(int direction, int on) {
    if (!open_) return kResultInvalidId;
    // An unknown direction would go out under the previous report ID and switch that line.
    if (direction < 0 || direction >= static_cast<int>(trelko::kDirectionReportIds.size())) {
        return kResultInvalidValue;
    }
    std::lock_guard<std::mutex> lock(lock_);
    out_.fill(0);
    out_[0] = trelko::kDirectionReportIds[static_cast<std::size_t>(direction)];
    out_[1] = static_cast<unsigned char>(on);
    const int sent = sendReport();
    if (sent < 0) return handleReportErr(sent);
    hidcommon::reportPause();
    return 0;
}
