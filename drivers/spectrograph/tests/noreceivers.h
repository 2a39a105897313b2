// What a receiver program shows with no receiver attached, checked the same way for each.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "receivertable.h"
#include "zant/harness.h"

// Two property requests: no device, and the message in the driver log and at the client at
// start-up and again at each request.
inline void expectNoReceivers(zant::Harness& h, const std::string& message) {
    h.getProperties();
    h.getProperties();
    EXPECT_EQ(receiverTable().size(), 0);
    int messages = 0;
    for (auto& m : h.messages()) messages += m == message;
    EXPECT_EQ(messages, 3);  // the start-up's, then one per request
    bool logged = false;
    for (auto& l : h.logLines()) logged = logged || l == message;
    EXPECT_TRUE(logged);
}
