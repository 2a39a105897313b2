// The device table of the programs that serve several receivers: made on the first entry call
// from the library's receiver count (at most 4, named "<prefix> <index>"), and the routing of
// each entry call by device name (none: every device; an unknown name: nobody). The program's
// entry functions live with the table and route through receiverTable().
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zant/device.h"

class ReceiverTable {
public:
    static constexpr int MAX_RECEIVERS = 4;
    using Factory = std::function<std::unique_ptr<ZANT::DefaultDevice>(int index)>;

    ReceiverTable(std::string prefix, std::string noReceivers, std::function<int()> count, Factory make);

    // Once: counts and makes the devices, or logs and sends the no-receivers message.
    void init();
    void getProperties(const char* dev);
    // Runs `call` on the named device, or on every device when dev is null.
    void route(const char* dev, const std::function<void(ZANT::DefaultDevice&)>& call);
    ZANT::DefaultDevice* device(int index) const;
    int size() const { return static_cast<int>(devices_.size()); }
    // Forgets the devices and the started flag (the harness between tests).
    void resetForTests();

private:
    std::string prefix_, noReceivers_;
    std::function<int()> count_;
    Factory make_;
    bool started_ = false;
    std::vector<std::unique_ptr<ZANT::DefaultDevice>> devices_;
};

// The program's table: each program that serves several receivers defines it.
ReceiverTable& receiverTable();
