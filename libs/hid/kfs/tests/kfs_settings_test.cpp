// The focuser's settings file: what the first close creates, updates in place, the values a load
// takes or refuses, corrupt and hand-edited files, and safe replacement of the file.
#include <dirent.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <regex>
#include <vector>

#include "KFSSettingsStore.h"
#include "KfsFixture.h"

namespace {

// lstat reports a link itself rather than its target, which the symlink test relies on.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

// Lists a folder without "." and ".."; a folder that cannot be opened gives an empty list.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") out.push_back(name);
        }
        closedir(d);
    }
    return out;
}

// Names, "type" attributes and texts of the key element's children.
struct Value {
    std::string name, type, text;
    bool operator==(const Value& o) const { return name == o.name && type == o.type && text == o.text; }
};

// Walks the children of software/QIV_Plisko and records text nodes as "#text", so stray text would
// show up. An unreadable file or a missing key gives an empty list.
std::vector<Value> values(const std::string& file) {
    TiXmlDocument doc;
    if (!doc.LoadFile(file.c_str())) return {};
    std::vector<Value> out;
    TiXmlElement* key = doc.FirstChildElement("software");
    key = key != nullptr ? key->FirstChildElement("QIV_Plisko") : nullptr;
    if (key == nullptr) return {};
    for (TiXmlNode* n = key->FirstChild(); n != nullptr; n = n->NextSibling()) {
        TiXmlElement* e = n->ToElement();
        if (e == nullptr) {
            out.push_back({"#text", "", n->Value()});
            continue;
        }
        out.push_back({e->Value(), e->Attribute("type") ? e->Attribute("type") : "", e->GetText() ? e->GetText() : ""});
    }
    return out;
}

// Wraps the given children in the declaration, the software element and the key, all with fixed
// dates.
std::string keyFile(const std::string& children) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<software date=\"20240101_000000\">\n"
           "<QIV_Plisko date=\"20240101_000000\">" +
           children + "</QIV_Plisko>\n</software>\n";
}

}  // namespace

// Position 1234 is d2040000 and max step 65000 is e8fd0000, both low byte first. The folder gets
// mode 0700, the file 0600, and no other file is left in the folder.
TEST_F(KfsTest, FirstCloseCreatesAPrivateFolderAndFile) {
    const int id = openFocuser("/dev/hidraw0", idleAt(1234));
    ASSERT_EQ(KFSClose(id), KFS_SUCCESS);

    EXPECT_TRUE(S_ISDIR(modeOf(configFolder())));
    EXPECT_EQ(modeOf(configFolder()) & 07777, 0700u);
    EXPECT_EQ(modeOf(configFile()) & 07777, 0600u);
    EXPECT_EQ(entries(configFolder()), std::vector<std::string>{"KFSconfig.xml"});

    TiXmlDocument doc;
    ASSERT_TRUE(doc.LoadFile(configFile().c_str()));
    TiXmlDeclaration* declaration = doc.FirstChild()->ToDeclaration();
    ASSERT_NE(declaration, nullptr);
    EXPECT_STREQ(declaration->Version(), "1.0");
    EXPECT_STREQ(declaration->Encoding(), "UTF-8");
    TiXmlElement* software = doc.FirstChildElement("software");
    ASSERT_NE(software, nullptr);
    TiXmlElement* key = software->FirstChildElement("QIV_Plisko");
    ASSERT_NE(key, nullptr);
    const std::regex date("[0-9]{8}_[0-9]{6}");
    EXPECT_TRUE(std::regex_match(software->Attribute("date"), date));
    EXPECT_TRUE(std::regex_match(key->Attribute("date"), date));
    const std::vector<Value> expected = {
        {"Position", "4", "d2040000"}, {"Backlash", "4", "00000000"}, {"Beep", "3", "00"}, {"MaxStep", "4", "e8fd0000"}};
    EXPECT_EQ(values(configFile()), expected);
}

TEST_F(KfsTest, LaterSavesUpdateTheValuesInPlace) {
    int id = openFocuser("/dev/hidraw0", idleAt(1234));
    ASSERT_EQ(KFSClose(id), KFS_SUCCESS);
    const std::string first = zanttest::TempDir::read(configFile());
    // Position 100 is written as 64000000, and flags bit 0 as Beep 01.
    model->edit([](KfsModel::State& s) { s.position = 100; s.flags = 1; });
    ASSERT_EQ(KFSOpen(id), KFS_SUCCESS);
    ASSERT_EQ(KFSClose(id), KFS_SUCCESS);
    const std::vector<Value> expected = {
        {"Position", "4", "64000000"}, {"Backlash", "4", "00000000"}, {"Beep", "3", "01"}, {"MaxStep", "4", "e8fd0000"}};
    EXPECT_EQ(values(configFile()), expected);
    // The key's dates are those of its creation.
    const std::string second = zanttest::TempDir::read(configFile());
    // Everything before the first value, the dates included, must be byte for byte the same after
    // the second save.
    EXPECT_EQ(first.substr(0, first.find("<Position")), second.substr(0, second.find("<Position")));
}

TEST_F(KfsTest, TextFirstInTheKeyIsDroppedAndTheFirstPositionStaysTheOneUsed) {
    // The key starts with stray text, then a Position of 12345.
    writeConfig(keyFile("stray<Position type=\"4\">39300000</Position><Backlash type=\"4\">05000000</Backlash>"
                        "<Beep type=\"3\">00</Beep><MaxStep type=\"4\">01000000</MaxStep>"));
    int id = openFocuser("/dev/hidraw0", idleAt(1000));
    ASSERT_EQ(KFSClose(id), KFS_SUCCESS);
    // The test expects the stray text gone and the other values updated in place. The original
    // Position is left unchanged, and a second Position holding 1000 is appended at the end.
    std::vector<Value> expected = {{"Position", "4", "39300000"},
                                   {"Backlash", "4", "00000000"},
                                   {"Beep", "3", "00"},
                                   {"MaxStep", "4", "e8fd0000"},
                                   {"Position", "4", "e8030000"}};
    EXPECT_EQ(values(configFile()), expected);

    // A load takes the first one: a focuser that lost its position is given 12345.
    model->edit([](KfsModel::State& s) { s.position = 30000; s.target = 30000; });
    model->clearSent();
    ASSERT_EQ(KFSOpen(id), KFS_SUCCESS);
    auto controls = model->controlReports();
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0][8], 0x30);
    EXPECT_EQ(controls[0][9], 0x39);
    // And the next save writes the first one.
    model->edit([](KfsModel::State& s) { s.position = 2000; });
    ASSERT_EQ(KFSClose(id), KFS_SUCCESS);
    // Only the first Position changes, to 2000 (d0070000); the appended one keeps e8030000.
    expected[0].text = "d0070000";
    EXPECT_EQ(values(configFile()), expected);
}

// A type-4 value must be exactly 8 hex digits and a type-3 value exactly 2. ffffffff counts as
// unset, and a value with no type attribute is ignored. In a refused case the focuser keeps
// position 30000 and beep on.
TEST_F(KfsTest, LoadTakesOnlyWholeValues) {
    struct Case {
        const char* what;
        std::string children;
        int position;  // restored position (30000: not taken)
        int beep;      // flag bit 0 of the restore report
    } cases[] = {
        {"whole values", R"(<Position type="4">39300000</Position><Beep type="3">01</Beep>)", 12345, 1},
        {"all ones means unset", R"(<Position type="4">ffffffff</Position>)", 30000, 1},
        {"beep 00 is off", R"(<Position type="4">39300000</Position><Beep type="3">00</Beep>)", 12345, 0},
        {"too short", R"(<Position type="4">05</Position><Beep type="3">0</Beep>)", 30000, 1},
        {"too long", R"(<Position type="4">3930000000</Position><Beep type="3">0100</Beep>)", 30000, 1},
        {"not hexadecimal", R"(<Position type="4">zz300000</Position><Beep type="3">0x</Beep>)", 30000, 1},
        {"no type", R"(<Position>39300000</Position>)", 30000, 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        writeConfig(keyFile(c.children));
        KfsModel::State s;  // lost its position; beep on in the device
        s.flags = 1;
        // Each case plugs a new focuser at a new path because the earlier ones stay open.
        openFocuser("/dev/hidraw" + std::to_string(n++), s);
        // openFocuser cleared the record; the restore report is the model's last control
        const auto state = model->state();
        EXPECT_EQ(state.position, c.position) << c.what;
        EXPECT_EQ(state.flags & 1, c.beep) << c.what;
    }
}

// Each file (empty, binary, truncated, 40000 nested elements, or a 2 MiB pad from 2 << 20) must be
// ignored on load. The restore then declares the focuser's own 30000, and the next save writes
// four fresh values. 30750000 is 30000 low byte first.
TEST_F(KfsTest, CorruptFilesAreIgnoredAndReplacedByTheNextSave) {
    std::string deep;  // 40,000 levels: the XML parser would recurse through every one
    for (int i = 0; i < 40000; ++i) deep += "<a>";
    // Well formed, with a position the load would take, but far larger than the store writes.
    const std::string huge = keyFile("<Position type=\"4\">10270000</Position><Pad>" + std::string(2 << 20, 'x') + "</Pad>");
    const std::string cases[] = {
        "",
        "garbage \x01\x02 not xml at all",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<software date=\"1\"><QIV_Plisko><Position type=\"4\">3930",
        deep,
        huge,
    };
    int n = 0;
    for (const std::string& content : cases) {
        writeConfig(content);
        const std::string path = "/dev/hidraw" + std::to_string(n++);
        model = plugKfs(path);  // lost its position
        // The focusers from earlier cases remain plugged in, so the count equals the case number.
        ASSERT_EQ(KFSGetNum(), n);
        int id = -1;
        ASSERT_EQ(KFSGetID(n - 1, &id), KFS_SUCCESS);
        ASSERT_EQ(KFSOpen(id), KFS_SUCCESS) << n;
        auto controls = model->controlReports();
        ASSERT_EQ(controls.size(), 1u);
        EXPECT_EQ((controls[0][8] << 8) | controls[0][9], 30000) << "fields keep what the focuser said";
        ASSERT_EQ(KFSClose(id), KFS_SUCCESS);
        const std::vector<Value> expected = {{"Position", "4", "30750000"},
                                             {"Backlash", "4", "00000000"},
                                             {"Beep", "3", "00"},
                                             {"MaxStep", "4", "e8fd0000"}};
        EXPECT_EQ(values(configFile()), expected) << n;
    }
}

TEST_F(KfsTest, SaveReplacesTheFileItselfAndKeepsItPrivate) {
    // A folder that exists is used as it is.
    ASSERT_EQ(::mkdir(configFolder().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(configFolder().c_str(), 0755), 0);
    // A link planted at the file's name: the save replaces the link, the target is untouched.
    const std::string target = home.home() + "/target.txt";
    { std::ofstream(target) << "keep me"; }
    // A symlink sits at the file's name and points at a file outside the folder.
    ASSERT_EQ(::symlink(target.c_str(), configFile().c_str()), 0);
    int id = openFocuser("/dev/hidraw0", idleAt(1234));
    ASSERT_EQ(KFSClose(id), KFS_SUCCESS);
    // The target still reads "keep me", and lstat shows a regular file where the link was.
    EXPECT_EQ(zanttest::TempDir::read(target), "keep me");
    EXPECT_TRUE(S_ISREG(modeOf(configFile())));
    EXPECT_EQ(modeOf(configFolder()) & 07777, 0755u);

    // A file found with other modes is set back to the owner only.
    ASSERT_EQ(::chmod(configFile().c_str(), 0666), 0);
    ASSERT_EQ(KFSOpen(id), KFS_SUCCESS);
    ASSERT_EQ(KFSClose(id), KFS_SUCCESS);
    EXPECT_EQ(modeOf(configFile()) & 07777, 0600u);
    EXPECT_EQ(values(configFile()).size(), 4u);
}

TEST_F(KfsTest, AnUnusableFolderLosesTheSettingsQuietly) {
    { std::ofstream(configFolder()) << "a file where the folder should be"; }
    int id = openFocuser("/dev/hidraw0", idleAt(1234));
    ASSERT_EQ(KFSClose(id), KFS_SUCCESS);
    EXPECT_EQ(zanttest::TempDir::read(configFolder()), "a file where the folder should be");
    // The home holds only that file afterwards; no other file or folder was created.
    EXPECT_EQ(entries(home.home()).size(), 1u);  // nothing written beside it
}

TEST_F(KfsTest, StoreCleansNamesAndKeepsEveryValueItWrote) {
    EXPECT_EQ(replaceChar(' '), '_');
    std::string name = "Max Step,a:b[c]d^e`f{g}~-./\\_Z9";
    clearSpace(name);
    EXPECT_EQ(name, "Max_Step_a_b_c_d_e_f_g__-./\\_Z9");
    std::vector<std::string> folders;
    // Both slash kinds split the path and empty parts are dropped, so this path yields two
    // folders.
    EXPECT_EQ(getFolderName("\\software//QIV_Plisko\\", &folders), 2);
    EXPECT_EQ(folders, (std::vector<std::string>{"software", "QIV_Plisko"}));
    // A 300-character name still counts as one folder, cut to 255 characters.
    EXPECT_EQ(getFolderName(std::string(300, 'a'), nullptr), 1);
    folders.clear();
    getFolderName(std::string(300, 'a'), &folders);
    EXPECT_EQ(folders[0].size(), 255u);

    {
        xmlHandle handle;
        // A bare file name is placed in the home's config folder, which the read of configFile()
        // below confirms. The last argument becomes the key's attr attribute.
        ASSERT_TRUE(XMLCreateKey("KFSconfig.xml", "software\\QIV_Plisko", handle, "7"));
        const unsigned char bytes[3] = {0xAB, 0x01, 0xFF};
        const int attr = 5;
        // The cleaned name is used, with type and attr as attributes and the bytes as lowercase
        // hex.
        XMLSetValueEx(handle, "Max Step", &attr, 3, bytes, 3);
        XMLCloseKey(handle);
    }
    const std::string text = zanttest::TempDir::read(configFile());
    EXPECT_NE(text.find("<Max_Step type=\"3\" attr=\"5\">ab01ff</Max_Step>"), std::string::npos) << text;
    EXPECT_NE(text.find("attr=\"7\""), std::string::npos);

    xmlHandle handle;
    // Forward slashes reach the same key.
    ASSERT_TRUE(XMLOpenKey("KFSconfig.xml", "software/QIV_Plisko", handle));
    unsigned char data[2] = {};
    int length = 2, type = 0, attr = 0;
    ASSERT_TRUE(XMLQueryValueEx(handle, "Max Step", &attr, &type, data, &length));
    // Two bytes are copied into the buffer, while length reports the stored size of 3.
    EXPECT_EQ(length, 3);  // its size, though only two bytes fitted
    EXPECT_EQ(type, 3);
    EXPECT_EQ(attr, 5);
    EXPECT_EQ(data[0], 0xAB);
    EXPECT_EQ(data[1], 0x01);
    // A missing value returns false even with all output pointers null.
    EXPECT_FALSE(XMLQueryValueEx(handle, "Missing", nullptr, nullptr, nullptr, nullptr));
    XMLCloseKey(handle);
    xmlHandle missing;
    EXPECT_FALSE(XMLOpenKey("KFSconfig.xml", "software/Other", missing));
}

TEST_F(KfsTest, AByteOrderMarkIsKeptOnSave) {
    // The file starts with a UTF-8 byte order mark.
    writeConfig("\xEF\xBB\xBF" + keyFile(R"(<Position type="4">39300000</Position>)"));
    int id = openFocuser("/dev/hidraw0", idleAt(1000));
    ASSERT_EQ(KFSClose(id), KFS_SUCCESS);
    const std::string text = zanttest::TempDir::read(configFile());
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    // The Position is still updated to 1000 (e8030000) behind the kept mark.
    EXPECT_EQ(values(configFile())[0], (Value{"Position", "4", "e8030000"}));
}
