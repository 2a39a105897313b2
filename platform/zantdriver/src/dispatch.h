// Turning one input line into one entry-function call; shared by the loop and the test harness.
#pragma once
#include <string>
#include <vector>

#include "zant/property.h"

struct XMLEle;

namespace zant {

void setProgramName(const char* argv0);
// Parses and handles one line (without its line feed). False when it was dropped (the reason
// is on standard error).
bool dispatchLine(const std::string& line);
bool dispatchElement(XMLEle& root);

// The arrays an entry function takes, built from a new-values element (<newn> and kin).
struct NewValues {
    std::vector<std::string> names, texts;
    std::vector<char*> namePtrs, textPtrs;
    std::vector<double> numbers;
    std::vector<ISState> states;
    std::vector<std::vector<unsigned char>> blobs;
    std::vector<int> sizes, blobSizes;
    std::vector<std::string> formats;
    std::vector<char*> blobPtrs, formatPtrs;
    int count() const { return static_cast<int>(names.size()); }
};
// type: 'n', 's', 't' or 'b'. False (with the reason) when an element is malformed.
bool collectValues(const XMLEle& root, char type, NewValues& v, std::string& why);

// Whether the driver asked (IDSnoopDevice) for this device's property.
bool snoopWanted(const std::string& device, const std::string& property);
void resetSnoops();

}  // namespace zant
