// The settings store: the per-user INI file organised like a registry (path-like section names,
// value names as keys). Every reader and writer of the library goes through a short-lived
// instance; a Batch groups many operations into one load and one save.
#pragma once

#include <SimpleIni.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CameraRecords.h"
#include "SettingsFile.h"

class SettingsRegistry {
public:
    SettingsRegistry();
    ~SettingsRegistry();
    SettingsRegistry(const SettingsRegistry&) = delete;
    SettingsRegistry& operator=(const SettingsRegistry&) = delete;

    int GetNumber(const std::string& section, const std::string& key, int defaultValue);
    // True when the key exists, also when its text is no number; `value` gets the number or the default.
    bool GetNumber(const std::string& section, const std::string& key, int defaultValue, int& value);
    bool GetBoolean(const std::string& section, const std::string& key, bool defaultValue);
    std::string GetString(const std::string& section, const std::string& key,
                          const std::string& defaultValue);

    void SetNumber(const std::string& section, const std::string& key, int value);
    void SetBoolean(const std::string& section, const std::string& key, bool value);
    void SetString(const std::string& section, const std::string& key, const std::string& value);

    // 0, or -1 when the file cannot be read (the list is then left as it was).
    int GetKeys(const std::string& section, std::vector<std::string>& keys);
    int DeleteKey(const std::string& section, const std::string& key);
    int DeleteSection(const std::string& section);

    // The filter-wheel profile selected for a camera's role, "Default" when none is.
    std::string GetSelectedFilterWheel(const std::string& serial, bool mainRole);
    void SetSelectedFilterWheel(const std::string& serial, bool mainRole, const std::string& name);

    // The camera remembered for a role ("SelectedMainCamera" or "SelectedGuiderCamera"), empty when none.
    std::string GetSelectedCamera(bool mainRole);
    void SetSelectedCamera(const std::string& serial, bool mainRole);

    // A camera's advanced settings for a role over `defaults`. A selected filter-wheel profile that
    // does not load is replaced by the default's, and that choice is written.
    TYX_AdvSettings_t GetAdvancedSettings(const std::string& serial, bool mainRole, const TYX_AdvSettings_t& defaults);
    // Writes the nine settings and saves the profile; the profile selection is not written.
    void SetAdvancedSettings(const std::string& serial, bool mainRole, const TYX_AdvSettings_t& settings);

    // Names and texts the file can hold as written; anything else is refused, never stored.
    static bool IsStorableSection(const std::string& section);
    static bool IsStorableKey(const std::string& key);
    static bool IsStorableValue(const std::string& value);

    const std::string& Path() const { return file_.path(); }

    // For its lifetime the instance loads the file once and saves it once, at the end, when
    // something changed; the file comes out as the same operations one by one would leave it.
    class Batch {
    public:
        explicit Batch(SettingsRegistry& registry);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        SettingsRegistry& registry_;
    };

private:
    using LoadResult = tyx::SettingsFile::ReadResult;

    LoadResult load();
    void save();
    // Write steps: the load, then whether the change may go ahead.
    [[nodiscard]] bool loadForWrite();
    std::optional<std::string> lookup(const std::string& section, const std::string& key);

    tyx::SettingsFile file_;
    CSimpleIniCaseA document_;
    int batchDepth_ = 0;
    std::optional<LoadResult> batchLoad_;
    bool batchDirty_ = false;
};
