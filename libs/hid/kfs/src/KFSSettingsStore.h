// The focuser's settings store: a registry-like XML file in the user's home folder, where a key is
// a path of nested elements and each value an element with a type and its bytes in hexadecimal.
#pragma once
#include <memory>
#include <string>
#include <vector>

class TiXmlDocument;
class TiXmlNode;

struct xmlHandle {
    std::unique_ptr<TiXmlDocument> doc;
    TiXmlNode* key = nullptr;  // element of the key (the document itself for an empty key path)
    std::string path;          // file the document came from and goes back to
    bool bom = false;          // the file began with a UTF-8 byte-order mark
    xmlHandle();
    ~xmlHandle();
    xmlHandle(const xmlHandle&) = delete;
    xmlHandle& operator=(const xmlHandle&) = delete;
};

// "<home>/.QIV/" into `folder`, created (mode 0700) when missing; false without a home folder.
bool initConfigSaveDir(std::string& folder);
// Splits a key path at "/" and "\\" into names of at most 255 characters, skipping empty pieces;
// with null `names` it only counts.
int getFolderName(const std::string& path, std::vector<std::string>* names);
// Blanks and punctuation other than "-", ".", "/", "\\" and "_" become "_".
char replaceChar(char c);
void clearSpace(std::string& text);

bool XMLOpenKey(const char* file, const char* keyPath, xmlHandle& handle);
bool XMLCreateKey(const char* file, const char* keyPath, xmlHandle& handle, const char* attrText);
void XMLSetValueEx(xmlHandle& handle, const char* name, const int* attr, int type, const unsigned char* data,
                   int length);
// `length` gives the room in `data` and returns the value's byte count.
bool XMLQueryValueEx(xmlHandle& handle, const char* name, int* attr, int* type, unsigned char* data, int* length);
// Writes the document back and frees it.
void XMLCloseKey(xmlHandle& handle);

// Writes the document to `path` through a new file in the same folder renamed over it, so the old
// file stays whole until the new one is on disk. False (old file kept) on any failure.
[[nodiscard]] bool saveDocument(const TiXmlDocument& doc, const std::string& path, bool bom);
