// Reading and atomically writing configuration files.
#pragma once
#include <memory>
#include <string>

#include "zant/xmlele.h"

namespace zant {

enum class ConfigRead { Ok, Missing, Corrupt };

ConfigRead readConfigFile(const std::string& path, std::unique_ptr<XMLEle>& root, std::string& error);
// Writes a temporary file in the same folder, syncs it and renames it over `path`; on any
// failure the old file is untouched and the temporary removed.
bool writeFileAtomic(const std::string& path, const std::string& content, std::string& error);
// Renames a corrupt file to "<path>.corrupt" so a rewrite does not destroy it.
void moveAside(const std::string& path);
// Creates the configuration folder if needed.
bool ensureConfigFolder(std::string& error);
// One line of XML for an element tree.
std::string toXmlLine(const XMLEle& e);

}  // namespace zant
