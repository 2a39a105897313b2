// Per-device configuration files: $HOME/.zant/<device>_config.xml, one saved vector per line,
// each stored as the element a client's new values use, so loading is a replay.
#pragma once
#include <cstdio>
#include <string>

#include "zant/property.h"

void IUSaveConfigNumber(FILE* fp, const INumberVectorProperty* nvp);
void IUSaveConfigSwitch(FILE* fp, const ISwitchVectorProperty* svp);
void IUSaveConfigText(FILE* fp, const ITextVectorProperty* tvp);

// 0 when found; otherwise negative and the output is left untouched.
int IUGetConfigNumber(const char* dev, const char* property, const char* member, double* value);
// Index (in saved order) of the element saved as on.
int IUGetConfigOnSwitch(const char* dev, const char* property, int* index);
// Copies at most len-1 bytes and terminates.
int IUGetConfigText(const char* dev, const char* property, const char* member, char* value, int len);

namespace zant {

// A device name as a file name: every byte but letters, digits, '_', '-' and '.' becomes '_',
// and so does a leading '.', so the path never leaves the configuration folder.
std::string safeFileName(const std::string& deviceName);
// $HOME/.zant (the password database's home when HOME is unset).
std::string configFolder();
std::string configPath(const std::string& deviceName);

}  // namespace zant
