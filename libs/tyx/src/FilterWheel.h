// Filter-wheel profiles: a named list of positions (display name, focus offset, trim) kept per
// camera serial number in the settings file, any number per camera.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SettingsRegistry;

struct Filter {
    std::string Name = "Unassigned";
    std::int32_t FocusOffset = 0;
    std::int16_t Trim = 0;
};

class FilterWheel {
public:
    FilterWheel() = default;
    // The default profile of a wheel with `positions` positions: "Default", "Position 1"...
    explicit FilterWheel(int positions);

    void AddFilter(const Filter& filter);

    // Replaces this profile by the stored profile `name`; true when it exists with filters.
    bool LoadFromRegistry(const std::string& serial, const std::string& name, int minimumFilters);
    void SaveToRegistry(const std::string& serial) const;
    void DeleteFromRegistry(const std::string& serial) const;
    // Appends every listed profile of the camera that loads.
    static void GetWheels(const std::string& serial, std::vector<FilterWheel>& wheels, int minimumFilters);

    std::vector<Filter> Filters;
    std::string Name;
    std::int32_t NumFilters = 0;

private:
    bool loadFrom(SettingsRegistry& store, const std::string& serial, const std::string& name,
                  int minimumFilters);
};
