// The multi-receiver programs' device table, entry-call routing and entry functions.
#include "receivertable.h"

#include <cstring>

ReceiverTable::ReceiverTable(std::string prefix, std::string noReceivers, std::function<int()> count, Factory make)
    : prefix_(std::move(prefix)), noReceivers_(std::move(noReceivers)), count_(std::move(count)), make_(std::move(make)) {}

void ReceiverTable::init() {
    // The receivers are counted and built once; later calls return at once, even when none were
    // found, until resetForTests clears started_.
    if (started_) return;
    started_ = true;
    int n = count_ ? count_() : 0;
    // The count is capped at MAX_RECEIVERS; zero, a negative count or no count function gives no
    // devices and the no-receivers message.
    if (n > MAX_RECEIVERS) n = MAX_RECEIVERS;
    if (n <= 0) {
        IDLog("%s", noReceivers_.c_str());
        IDMessage(nullptr, "%s", noReceivers_.c_str());
        return;
    }
    for (int i = 0; i < n; ++i) {
        auto d = make_(i);
        // Names are the prefix, a space and the index, as in the tests' "LIME-SDR Receiver 0".
        d->setDeviceName((prefix_ + " " + std::to_string(i)).c_str());
        devices_.push_back(std::move(d));
    }
}

void ReceiverTable::getProperties(const char* dev) {
    init();
    // With no devices the message is repeated on every request.
    if (devices_.empty()) {
        IDMessage(nullptr, "%s", noReceivers_.c_str());
        return;
    }
    route(dev, [dev](ZANT::DefaultDevice& d) { d.ISGetProperties(dev); });
}

void ReceiverTable::route(const char* dev, const std::function<void(ZANT::DefaultDevice&)>& call) {
    init();
    for (auto& d : devices_) {
        // A null device name reaches every device; a named one reaches only the first device with
        // that name, and an unknown name reaches none.
        if (!dev) {
            call(*d);
        } else if (std::strcmp(dev, d->getDeviceName()) == 0) {
            call(*d);
            return;
        }
    }
}

ZANT::DefaultDevice* ReceiverTable::device(int index) const {
    // Out-of-range indexes, including any index into an empty table, give null.
    return index >= 0 && index < size() ? devices_[static_cast<std::size_t>(index)].get() : nullptr;
}

void ReceiverTable::resetForTests() {
    // Destroys every device and lets the next entry call count and build them afresh.
    devices_.clear();
    started_ = false;
}

extern "C" {
void ISGetProperties(const char* dev) {
    receiverTable().getProperties(dev);
}
void ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) {
    receiverTable().route(dev, [&](ZANT::DefaultDevice& d) { d.ISNewSwitch(dev, name, states, names, n); });
}
void ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) {
    receiverTable().route(dev, [&](ZANT::DefaultDevice& d) { d.ISNewText(dev, name, texts, names, n); });
}
void ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) {
    receiverTable().route(dev, [&](ZANT::DefaultDevice& d) { d.ISNewNumber(dev, name, values, names, n); });
}
void ISNewBLOB(const char* dev, const char* name, int sizes[], int blobsizes[], char* blobs[], char* formats[],
               char* names[], int n) {
    receiverTable().route(dev, [&](ZANT::DefaultDevice& d) {
        d.ISNewBLOB(dev, name, sizes, blobsizes, blobs, formats, names, n);
    });
}
void ISSnoopDevice(XMLEle* root) {
    // Snooped data goes to every device, as route does for a null name.
    receiverTable().route(nullptr, [&](ZANT::DefaultDevice& d) { d.ISSnoopDevice(root); });
}
}
