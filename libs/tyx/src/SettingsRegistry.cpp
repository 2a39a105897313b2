// Settings store over SimpleIni: the file's load and save around each operation (or batch),
// range-checked numbers, and refusal of names and texts the INI format cannot hold.
#include "SettingsRegistry.h"

#include <algorithm>
#include <mutex>

#include "NumberText.h"
#include "TYXConstants.h"

namespace {

// The explicit length 3 puts the NUL in the set; a plain literal would end at it and check only \r
// and \n.
bool hasLineBreakOrNul(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// Held around every load-change-save of the file (a whole batch included), so that two camera
// objects on two threads never each rewrite the file from their own copy and lose a change.
std::recursive_mutex& fileMutex() {
    // As a function-local static, one mutex is shared by every SettingsRegistry instance in the
    // process and is created on first use.
    static std::recursive_mutex mutex;
    return mutex;
}
using FileLock = std::lock_guard<std::recursive_mutex>;

}  // namespace

// Not UTF-8, one value per key and no multi-line values. SetSpaces(false) writes key=value with no
// blanks around the equals sign.
SettingsRegistry::SettingsRegistry() : document_(/*isUtf8*/ false, /*multiKey*/ false, /*multiLine*/ false) {
    document_.SetSpaces(false);
}

SettingsRegistry::~SettingsRegistry() = default;

bool SettingsRegistry::IsStorableSection(const std::string& section) {
    // A ']' would end the section header early, and a line break would split it.
    return !hasLineBreakOrNul(section) && section.find(']') == std::string::npos;
}

bool SettingsRegistry::IsStorableKey(const std::string& key) {
    if (key.empty() || hasLineBreakOrNul(key) || key.find('=') != std::string::npos) return false;
    // An '=' would split the key from its value. A leading ';' or '#' reads back as a comment, and
    // a leading '[' as a section header.
    return key[0] != ';' && key[0] != '#' && key[0] != '[';
}

bool SettingsRegistry::IsStorableValue(const std::string& value) {
    return !hasLineBreakOrNul(value);
}

SettingsRegistry::LoadResult SettingsRegistry::load() {
    // Inside a batch the first load's result is kept and the file is not read again, so document_
    // holds every change the batch has made so far. Outside a batch each call rereads the file.
    if (batchDepth_ > 0 && batchLoad_) return *batchLoad_;
    std::string content;
    LoadResult result = file_.read(content);
    // A file that reads but does not parse counts as Failed, like one that cannot be read.
    if (result == LoadResult::Read && document_.LoadData(content) < 0) result = LoadResult::Failed;
    if (batchDepth_ > 0) batchLoad_ = result;
    return result;
}

void SettingsRegistry::save() {
    // Inside a batch this only marks the change; Batch's destructor writes it once the outermost
    // batch ends.
    if (batchDepth_ > 0) {
        batchDirty_ = true;
        // The one-by-one sequence would have created the file by now.
        batchLoad_ = LoadResult::Read;
        return;
    }
    std::string content;
    // A document that cannot be serialised is not written, and the change is lost.
    if (document_.Save(content, /*addSignature*/ false) < 0) return;
    (void)file_.replace(content);  // a file that cannot be written loses the change silently
}

bool SettingsRegistry::loadForWrite() {
    // A file that exists but cannot be read is never rewritten from what little we hold.
    return load() != LoadResult::Failed;
}

std::optional<std::string> SettingsRegistry::lookup(const std::string& section, const std::string& key) {
    const FileLock lock(fileMutex());
    // An unstorable name, a missing file and a file that cannot be used all answer like a missing
    // key, so callers fall back to their defaults.
    if (!IsStorableSection(section) || !IsStorableKey(key)) return std::nullopt;
    if (load() != LoadResult::Read) return std::nullopt;
    const char* value = document_.GetValue(section.c_str(), key.c_str(), nullptr);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

int SettingsRegistry::GetNumber(const std::string& section, const std::string& key, int defaultValue) {
    int value = defaultValue;
    (void)GetNumber(section, key, defaultValue, value);
    return value;
}

bool SettingsRegistry::GetNumber(const std::string& section, const std::string& key, int defaultValue,
                                 int& value) {
    value = defaultValue;
    const auto text = lookup(section, key);
    if (!text) return false;
    std::int32_t parsed = 0;
    // Example: " 42" gives 42, while "abc" or "4294967296" leave the default and the call still
    // returns true.
    if (tyx::parseLeadingInt(*text, parsed)) value = parsed;
    return true;
}

bool SettingsRegistry::GetBoolean(const std::string& section, const std::string& key, bool defaultValue) {
    // Any non-zero number reads as true, "-1" and "2" included; a text that is no number gives the
    // default.
    return GetNumber(section, key, defaultValue ? 1 : 0) != 0;
}

std::string SettingsRegistry::GetString(const std::string& section, const std::string& key,
                                        const std::string& defaultValue) {
    const auto text = lookup(section, key);
    return text ? *text : defaultValue;
}

void SettingsRegistry::SetNumber(const std::string& section, const std::string& key, int value) {
    // std::to_string writes plain decimal, which parseLeadingInt reads back to the same value,
    // INT_MIN included.
    SetString(section, key, std::to_string(value));
}

void SettingsRegistry::SetBoolean(const std::string& section, const std::string& key, bool value) {
    SetNumber(section, key, value ? 1 : 0);
}

void SettingsRegistry::SetString(const std::string& section, const std::string& key,
                                 const std::string& value) {
    const FileLock lock(fileMutex());
    // Names and text are checked before the file is touched. The file is then reloaded before the
    // change, so the change lands on its current content rather than on an older copy.
    if (!IsStorableSection(section) || !IsStorableKey(key) || !IsStorableValue(value)) return;
    if (!loadForWrite()) return;
    // A negative SimpleIni status means the value was not set, and nothing is saved.
    if (document_.SetValue(section.c_str(), key.c_str(), value.c_str(), nullptr, /*forceReplace*/ true) < 0)
        return;
    save();
}

int SettingsRegistry::GetKeys(const std::string& section, std::vector<std::string>& keys) {
    const FileLock lock(fileMutex());
    // A missing file also gives -1 here. A section name the file cannot hold gives an empty list
    // and 0.
    if (load() != LoadResult::Read) return -1;
    keys.clear();
    CSimpleIniCaseA::TNamesDepend names;
    if (IsStorableSection(section)) document_.GetAllKeys(section.c_str(), names);
    for (const auto& entry : names) keys.emplace_back(entry.pItem);
    // Byte order: SimpleIni's own index compares signed characters.
    std::sort(keys.begin(), keys.end());
    // Sorting first lets unique drop every repeated name.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return 0;
}

int SettingsRegistry::DeleteKey(const std::string& section, const std::string& key) {
    const FileLock lock(fileMutex());
    // Here the load is checked before the names, so a missing or unusable file reports -1 whatever
    // the names are.
    if (load() != LoadResult::Read) return -1;
    // A name the file cannot hold names nothing in it: a failure, not a deletion done.
    if (!IsStorableSection(section) || !IsStorableKey(key)) return -1;
    // With removeEmpty false the section header stays when its last key goes.
    document_.Delete(section.c_str(), key.c_str(), /*removeEmpty*/ false);
    save();
    return 0;
}

int SettingsRegistry::DeleteSection(const std::string& section) {
    const FileLock lock(fileMutex());
    if (load() != LoadResult::Read) return -1;
    if (!IsStorableSection(section)) return -1;
    // A null key removes the section along with all its keys.
    document_.Delete(section.c_str(), nullptr);
    save();
    return 0;
}

std::string SettingsRegistry::GetSelectedFilterWheel(const std::string& serial, bool mainRole) {
    // Unlike the advanced-settings section, this one has no closing slash: SECTION_TYX followed
    // directly by the serial.
    return GetString(tyx::SECTION_TYX + serial,
                     mainRole ? tyx::KEY_SELECTED_MAIN_FILTER_WHEEL : tyx::KEY_SELECTED_GUIDER_FILTER_WHEEL,
                     tyx::DEFAULT_PROFILE_NAME);
}

void SettingsRegistry::SetSelectedFilterWheel(const std::string& serial, bool mainRole,
                                              const std::string& name) {
    SetString(tyx::SECTION_TYX + serial,
              mainRole ? tyx::KEY_SELECTED_MAIN_FILTER_WHEEL : tyx::KEY_SELECTED_GUIDER_FILTER_WHEEL, name);
}

SettingsRegistry::Batch::Batch(SettingsRegistry& registry) : registry_(registry) {
    // The recursive mutex is held for the whole life of the batch, and the operations inside
    // relock it on the same thread. Only the outermost batch clears the cached load and the dirty
    // flag, so nested batches share one load.
    fileMutex().lock();
    if (registry_.batchDepth_++ == 0) {
        registry_.batchLoad_.reset();
        registry_.batchDirty_ = false;
    }
}

SettingsRegistry::Batch::~Batch() {
    // The depth reaches 0 before save runs, so save writes the file instead of marking the change
    // again. The mutex is released only afterwards, so no other thread writes in between.
    if (--registry_.batchDepth_ == 0) {
        const bool dirty = registry_.batchDirty_;
        registry_.batchLoad_.reset();
        registry_.batchDirty_ = false;
        if (dirty) registry_.save();
    }
    fileMutex().unlock();
}

// --- Camera selection and advanced settings -------------------------------------------------

namespace {

std::string advancedSection(const std::string& serial, bool mainRole) {
    // The section is the role's prefix, the serial, then a slash, so main and guider keep separate
    // sections.
    return std::string(mainRole ? tyx::SECTION_ADV_MAIN : tyx::SECTION_ADV_GUIDER) + serial + "/";
}

}  // namespace

std::string SettingsRegistry::GetSelectedCamera(bool mainRole) {
    return GetString(tyx::SECTION_API, mainRole ? tyx::KEY_SELECTED_MAIN_CAMERA : tyx::KEY_SELECTED_GUIDER_CAMERA,
                     "");
}

void SettingsRegistry::SetSelectedCamera(const std::string& serial, bool mainRole) {
    SetString(tyx::SECTION_API, mainRole ? tyx::KEY_SELECTED_MAIN_CAMERA : tyx::KEY_SELECTED_GUIDER_CAMERA,
              serial);
}

TYX_AdvSettings_t SettingsRegistry::GetAdvancedSettings(const std::string& serial, bool mainRole,
                                                        const TYX_AdvSettings_t& defaults) {
    TYX_AdvSettings_t s;
    std::string profileName;
    {
        // The batch closes at the end of this block, so the ten reads share one load and the
        // profile is loaded outside it.
        Batch batch(*this);
        const std::string section = advancedSection(serial, mainRole);
        s.LEDIndicatorOn = GetBoolean(section, tyx::KEY_LED_INDICATOR_ON, defaults.LEDIndicatorOn);
        s.SoundOn = GetBoolean(section, tyx::KEY_SOUND_ON, defaults.SoundOn);
        s.ShowDLProgress = GetBoolean(section, tyx::KEY_SHOW_DL_PROGRESS, defaults.ShowDLProgress);
        s.OptimizeReadoutSpeed = GetBoolean(section, tyx::KEY_OPTIMIZE_READOUT_SPEED, defaults.OptimizeReadoutSpeed);
        s.FanModeIndex = GetNumber(section, tyx::KEY_FAN_MODE_INDEX, defaults.FanModeIndex);
        s.CameraGainIndex = GetNumber(section, tyx::KEY_CAMERA_GAIN_INDEX, defaults.CameraGainIndex);
        s.ShutterPriorityIndex = GetNumber(section, tyx::KEY_SHUTTER_PRIORITY_INDEX, defaults.ShutterPriorityIndex);
        s.AntiBloomingIndex = GetNumber(section, tyx::KEY_ANTI_BLOOMING_INDEX, defaults.AntiBloomingIndex);
        s.PreExposureFlushIndex =
            GetNumber(section, tyx::KEY_PRE_EXPOSURE_FLUSH_INDEX, defaults.PreExposureFlushIndex);
        profileName = GetSelectedFilterWheel(serial, mainRole);
    }
    FilterWheel profile;
    // A profile that does not load makes the default's name the stored selection and the default's
    // profile the result.
    if (profile.LoadFromRegistry(serial, profileName, defaults.FilterWheelProfile.NumFilters)) {
        s.FilterWheelProfile = profile;
    } else {
        SetSelectedFilterWheel(serial, mainRole, defaults.FilterWheelProfile.Name);
        s.FilterWheelProfile = defaults.FilterWheelProfile;
    }
    return s;
}

void SettingsRegistry::SetAdvancedSettings(const std::string& serial, bool mainRole,
                                           const TYX_AdvSettings_t& s) {
    {
        // Saved before the profile, whose own store writes the same file.
        Batch batch(*this);
        const std::string section = advancedSection(serial, mainRole);
        SetBoolean(section, tyx::KEY_LED_INDICATOR_ON, s.LEDIndicatorOn);
        SetBoolean(section, tyx::KEY_SOUND_ON, s.SoundOn);
        SetBoolean(section, tyx::KEY_SHOW_DL_PROGRESS, s.ShowDLProgress);
        SetBoolean(section, tyx::KEY_OPTIMIZE_READOUT_SPEED, s.OptimizeReadoutSpeed);
        SetNumber(section, tyx::KEY_FAN_MODE_INDEX, s.FanModeIndex);
        SetNumber(section, tyx::KEY_CAMERA_GAIN_INDEX, s.CameraGainIndex);
        SetNumber(section, tyx::KEY_SHUTTER_PRIORITY_INDEX, s.ShutterPriorityIndex);
        SetNumber(section, tyx::KEY_ANTI_BLOOMING_INDEX, s.AntiBloomingIndex);
        SetNumber(section, tyx::KEY_PRE_EXPOSURE_FLUSH_INDEX, s.PreExposureFlushIndex);
    }
    // This runs once the batch above has ended and its save has happened.
    s.FilterWheelProfile.SaveToRegistry(serial);
}
