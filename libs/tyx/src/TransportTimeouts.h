// The three time-out pairs every transport holds: short, standard and extended, the last two
// read from the settings file when the transport is made.
#pragma once

#include "IHostIO.h"

namespace tyx {

struct TimeoutPair {
    int readMs;
    int writeMs;
};

struct TransportTimeouts {
    TimeoutPair shortPair;
    TimeoutPair standard;
    TimeoutPair extended;

    static TransportTimeouts fromSettings();
    // The pair a selector puts in force: extended for 2, short for 1, standard otherwise.
    TimeoutPair select(IOTimeout timeout) const;
};

}  // namespace tyx
