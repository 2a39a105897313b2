// Reading and atomically writing configuration files.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "zant/xmlele.h"

namespace zant {

enum class ConfigRead { Ok, Missing, Corrupt };

// Reads a whole settings file of at most `maxBytes` into `text`. It is opened without following a
// link and without waiting, so a link, a FIFO, a folder or a device in its place is reported as
// Corrupt (with the reason) instead of hanging the program or reading someone else's file.
ConfigRead readPlainFile(const std::string& path, std::size_t maxBytes, std::string& text, std::string& error);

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
