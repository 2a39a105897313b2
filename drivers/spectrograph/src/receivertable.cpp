// The multi-receiver programs' device table and entry-call routing.
#include "receivertable.h"

#include <cstring>

ReceiverTable::ReceiverTable(std::string prefix, std::string noReceivers, std::function<int()> count, Factory make)
    : prefix_(std::move(prefix)), noReceivers_(std::move(noReceivers)), count_(std::move(count)), make_(std::move(make)) {}

void ReceiverTable::init() {
    if (started_) return;
    started_ = true;
    int n = count_ ? count_() : 0;
    if (n > MAX_RECEIVERS) n = MAX_RECEIVERS;
    if (n <= 0) {
        IDLog("%s", noReceivers_.c_str());
        IDMessage(nullptr, "%s", noReceivers_.c_str());
        return;
    }
    for (int i = 0; i < n; ++i) {
        auto d = make_(i);
        d->setDeviceName((prefix_ + " " + std::to_string(i)).c_str());
        devices_.push_back(std::move(d));
    }
}

void ReceiverTable::getProperties(const char* dev) {
    init();
    if (devices_.empty()) {
        IDMessage(nullptr, "%s", noReceivers_.c_str());
        return;
    }
    route(dev, [dev](ZANT::DefaultDevice& d) { d.ISGetProperties(dev); });
}

void ReceiverTable::route(const char* dev, const std::function<void(ZANT::DefaultDevice&)>& call) {
    init();
    for (auto& d : devices_) {
        if (!dev) {
            call(*d);
        } else if (std::strcmp(dev, d->getDeviceName()) == 0) {
            call(*d);
            return;
        }
    }
}

ZANT::DefaultDevice* ReceiverTable::device(int index) const {
    return index >= 0 && index < size() ? devices_[static_cast<std::size_t>(index)].get() : nullptr;
}

void ReceiverTable::resetForTests() {
    devices_.clear();
    started_ = false;
}
