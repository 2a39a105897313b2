// Loading, saving, deleting and listing filter-wheel profiles in the settings file.
#include "FilterWheel.h"

#include "SettingsRegistry.h"
#include "TYXConstants.h"

namespace {

// The keys of this section are one camera's profile names, and SaveToRegistry writes each with an
// empty value.
std::string namesSection(const std::string& serial) {
    return tyx::SECTION_TYX + serial + tyx::SECTION_FILTER_WHEEL_NAMES;
}

std::string profileSection(const std::string& serial, const std::string& name) {
    return tyx::SECTION_TYX + serial + tyx::SECTION_FILTER_WHEELS + name;
}

// Position keys are numbered from 1, so the third filter's key is the prefix followed by "3".
std::string positionKey(const char* prefix, int position) {
    return prefix + std::to_string(position);
}

}  // namespace

// The wheel gets positions entries named "Position 1" up to "Position N"; zero or a negative value
// gives an empty profile under the default name.
FilterWheel::FilterWheel(int positions) : Name(tyx::DEFAULT_PROFILE_NAME) {
    for (int k = 1; k <= positions; ++k) {
        Filter filter;
        filter.Name = "Position " + std::to_string(k);
        AddFilter(filter);
    }
}

void FilterWheel::AddFilter(const Filter& filter) {
    // Filters and NumFilters grow together, so their counts agree after each add.
    Filters.push_back(filter);
    ++NumFilters;
}

// This opens its own store, while GetWheels shares one store across all its loads through
// loadFrom.
bool FilterWheel::LoadFromRegistry(const std::string& serial, const std::string& name, int minimumFilters) {
    SettingsRegistry store;
    return loadFrom(store, serial, name, minimumFilters);
}

bool FilterWheel::loadFrom(SettingsRegistry& store, const std::string& serial, const std::string& name,
                           int minimumFilters) {
    SettingsRegistry::Batch batch(store);
    const std::string section = profileSection(serial, name);
    // Name is set and the filters are emptied before any check, so a failed load leaves an empty
    // profile carrying the requested name.
    Name = name;
    Filters.clear();
    NumFilters = 0;
    const int stored = store.GetNumber(section, tyx::KEY_NUM_FILTERS, 0);
    // A count no wheel can have is a corrupt entry: it loads like a missing profile.
    if (stored <= 0 || stored > tyx::MAX_FILTER_POSITIONS) return false;

    for (int k = 1; k <= stored; ++k) {
        Filter filter;
        filter.Name = store.GetString(section, positionKey(tyx::KEY_FILTER_NAME, k), "Unnamed");
        // A stored empty name falls back to "Position k", while a missing key gives "Unnamed".
        if (filter.Name.empty()) filter.Name = "Position " + std::to_string(k);
        filter.FocusOffset = store.GetNumber(section, positionKey(tyx::KEY_FILTER_FOCUS_OFFSET, k), 0);
        // The stored trim keeps its low 16 bits, read as a signed number.
        const auto trim =
            static_cast<std::uint32_t>(store.GetNumber(section, positionKey(tyx::KEY_FILTER_TRIM, k), 0));
        // For example, a stored 65535 becomes 0xFFFF and reads as -1.
        filter.Trim = static_cast<std::int16_t>(static_cast<std::uint16_t>(trim & 0xFFFFu));
        AddFilter(filter);
    }
    while (NumFilters < minimumFilters) AddFilter(Filter{});
    return true;
}

void FilterWheel::SaveToRegistry(const std::string& serial) const {
    const std::string section = profileSection(serial, Name);
    // All or nothing: a name that cannot be both a key and a section name is not saved at all.
    if (!SettingsRegistry::IsStorableKey(Name) || !SettingsRegistry::IsStorableSection(section) ||
        !SettingsRegistry::IsStorableSection(namesSection(serial))) {
        return;
    }
    SettingsRegistry store;
    SettingsRegistry::Batch batch(store);
    // The name goes into the names section with an empty value so that GetWheels can list it.
    store.SetString(namesSection(serial), Name, "");
    store.SetNumber(section, tyx::KEY_NUM_FILTERS, NumFilters);
    // Writing stops at the smaller of NumFilters and the list's length.
    for (int k = 1; k <= NumFilters && static_cast<std::size_t>(k) <= Filters.size(); ++k) {
        const Filter& filter = Filters[static_cast<std::size_t>(k - 1)];
        store.SetString(section, positionKey(tyx::KEY_FILTER_NAME, k), filter.Name);
        store.SetNumber(section, positionKey(tyx::KEY_FILTER_FOCUS_OFFSET, k), filter.FocusOffset);
        store.SetNumber(section, positionKey(tyx::KEY_FILTER_TRIM, k), filter.Trim);
    }
}

void FilterWheel::DeleteFromRegistry(const std::string& serial) const {
    SettingsRegistry store;
    SettingsRegistry::Batch batch(store);
    (void)store.DeleteKey(namesSection(serial), Name);
    (void)store.DeleteSection(profileSection(serial, Name));
}

void FilterWheel::GetWheels(const std::string& serial, std::vector<FilterWheel>& wheels, int minimumFilters) {
    SettingsRegistry store;
    SettingsRegistry::Batch batch(store);
    std::vector<std::string> names;
    // If the key read fails, the list is left untouched; wheels is appended to, never cleared.
    if (store.GetKeys(namesSection(serial), names) != 0) return;
    for (const auto& name : names) {
        FilterWheel wheel;
        // Names whose profile fails to load, or has a count outside the valid range, are skipped.
        if (wheel.loadFrom(store, serial, name, minimumFilters)) wheels.push_back(wheel);
    }
}
