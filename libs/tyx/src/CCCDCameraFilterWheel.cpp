// Camera object, part six: the camera's filter wheel. Moving it and reading its position talk to
// the camera; names, focus offsets, trims and the choice of profile work on the current profile
// and the settings file.
#include <algorithm>

#include "CCCDCamera.h"
#include "SettingsRegistry.h"
#include "TYXException.h"

// The checks run in order, so a disconnected camera reports notConnected even when it has no
// wheel. 0 means both checks passed; any other value is the report's result, which the caller
// returns at once. A wheel counts only if HasFilter is set and NumFilters is positive.
CCCDCamera::Result CCCDCamera::needWheel(const char* notConnected, const char* noWheel) {
    if (!m_IsConnected) return report(notConnected, NotConnected);
    if (!m_DeviceDetails.HasFilter || m_DeviceDetails.NumFilters <= 0) return report(noWheel, NoFilter);
    return 0;
}

// Loops over the profile stop at the smaller of the camera's count and the profile's length, so
// neither side is indexed past its end: a wheel of 8 with a 5-entry profile gives 5.
std::size_t CCCDCamera::wheelPositions() const {
    return std::min(static_cast<std::size_t>(m_DeviceDetails.NumFilters), m_AdvSettings.FilterWheelProfile.Filters.size());
}

void CCCDCamera::saveProfile() const {
    m_AdvSettings.FilterWheelProfile.SaveToRegistry(m_SelectedSerialNumber);
}

CCCDCamera::Result CCCDCamera::get_FilterCount(int& count) {
    if (Result r = needWheel("Not Connected", "No Filter Wheel")) return r;
    // The count comes from the camera and can exceed the number of profile entries that get_Names
    // fills.
    count = m_DeviceDetails.NumFilters;
    return 0;
}

CCCDCamera::Result CCCDCamera::get_Names(std::string* names) {
    if (Result r = needWheel("Not Connected", "No Filter Wheel")) return r;
    const auto& filters = m_AdvSettings.FilterWheelProfile.Filters;
    // The caller's array must hold at least wheelPositions() entries; any slots past that are left
    // as they were.
    for (std::size_t k = 0; k < wheelPositions(); ++k) names[k] = filters[k].Name;
    return 0;
}

CCCDCamera::Result CCCDCamera::put_Names(const std::string* names) {
    if (Result r = needWheel("Not Connected", "No Filter Wheel")) return r;
    auto& filters = m_AdvSettings.FilterWheelProfile.Filters;
    for (std::size_t k = 0; k < wheelPositions(); ++k) filters[k].Name = names[k];
    // Each change writes the whole current profile back under its own name at once.
    saveProfile();
    return 0;
}

CCCDCamera::Result CCCDCamera::get_Position(short* position) {
    if (Result r = needWheel("Not Connected", "No Filter Wheel")) return r;
    // A failure stored by an earlier command is reported before the wheel is queried again.
    if (m_LastCommandResult != 0) return reportCommand("Camera Error");
    int state = 0;
    bool shutterOpen = false;
    bool moving = false;
    {
        std::lock_guard<std::mutex> lock(csTYX);
        m_LastCommandResult = m_Interface.CMD_GetDeviceState(state, shutterOpen, moving);
    }
    if (m_LastCommandResult != 0) return reportCommand("Filter Wheel Get Status Failed");
    // While the wheel moves, the position is reported as -1 and the position query is not sent.
    if (moving) {
        *position = -1;
        return 0;
    }
    int at = 0;
    {
        std::lock_guard<std::mutex> lock(csTYX);
        // The state and the position are read under separate holds of the lock, so another command
        // can run between them.
        m_LastCommandResult = m_Interface.CMD_GetFilterPosition(at);
    }
    if (m_LastCommandResult != 0) return reportCommand("Cannot Get Filter Position");
    *position = static_cast<short>(at);
    return 0;
}

CCCDCamera::Result CCCDCamera::put_Position(short position) {
    if (Result r = needNoCommandFailure()) return r;
    // Without a wheel the count is 0, so every position is refused here.
    if (position < 0 || position >= m_DeviceDetails.NumFilters) return report("Invalid Filter Number", InvalidFilterNumber);
    {
        // Positions here count from 0 to NumFilters-1, while a default profile names them from
        // "Position 1".
        std::lock_guard<std::mutex> lock(csTYX);
        m_LastCommandResult = m_Interface.CMD_SetFilterWheel(position);
    }
    return m_LastCommandResult == 0 ? 0 : reportCommand("Cannot Set Filter");
}

CCCDCamera::Result CCCDCamera::get_FocusOffset(long* offsets) {
    if (Result r = needWheel("Not connected", "No filter wheel")) return r;
    const auto& filters = m_AdvSettings.FilterWheelProfile.Filters;
    // The caller's array must hold wheelPositions() entries, as for get_Names.
    for (std::size_t k = 0; k < wheelPositions(); ++k) offsets[k] = filters[k].FocusOffset;
    return 0;
}

CCCDCamera::Result CCCDCamera::put_FocusOffset(const long* offsets) {
    if (Result r = needWheel("Not Connected", "No Filter Wheel")) return r;
    auto& filters = m_AdvSettings.FilterWheelProfile.Filters;
    // The profile holds 32 bits: the low half of the caller's value.
    for (std::size_t k = 0; k < wheelPositions(); ++k)
        filters[k].FocusOffset = static_cast<std::int32_t>(static_cast<std::uint32_t>(offsets[k] & 0xFFFFFFFF));
    saveProfile();
    return 0;
}

CCCDCamera::Result CCCDCamera::get_FilterPositionTrim(std::vector<short>* trims) {
    if (Result r = needWheel("Not connected", "No filter wheel")) return r;
    // The vector is emptied first and then takes every profile entry, which can be more or fewer
    // than the camera's count.
    trims->clear();
    for (const Filter& f : m_AdvSettings.FilterWheelProfile.Filters) trims->push_back(f.Trim);
    return 0;
}

CCCDCamera::Result CCCDCamera::put_FilterPositionTrim(std::vector<short> trims) {
    if (Result r = needWheel("Not Connected", "No Filter Wheel")) return r;
    auto& filters = m_AdvSettings.FilterWheelProfile.Filters;
    // The profile's own length bounds this one, not the wheel's count.
    for (std::size_t k = 0; k < std::min(trims.size(), filters.size()); ++k) filters[k].Trim = trims[k];
    saveProfile();
    return 0;
}

CCCDCamera::Result CCCDCamera::get_HasFilterWheelTrim(bool* has) {
    if (Result r = needConnected()) return r;
    *has = m_DeviceDetails.FilterWheelTrim;
    return 0;
}

CCCDCamera::Result CCCDCamera::get_FilterWheelConnected(bool* connected) {
    return GetFilterConnected(connected);
}

CCCDCamera::Result CCCDCamera::put_FilterWheelConnected(bool connect) {
    return PutFilterConnected(connect);
}

CCCDCamera::Result CCCDCamera::GetFilterConnected(bool* connected) {
    *connected = m_DeviceDetails.HasFilter && m_IsConnected;
    return 0;
}

CCCDCamera::Result CCCDCamera::PutFilterConnected(bool connect) {
    if (!m_DeviceDetails.HasFilter) return report("No filter wheel available", NoFilter);
    // Connecting the wheel connects or disconnects the whole camera.
    return put_Connected(connect);
}

CCCDCamera::Result CCCDCamera::get_FilterWheelNames(std::vector<std::string>* names) {
    if (Result r = needConnected()) return r;
    std::vector<FilterWheel> wheels;
    // Each listed profile is padded to the camera's count. A missing names section or no stored
    // profiles leaves the list empty after the clear.
    FilterWheel::GetWheels(m_SelectedSerialNumber, wheels, m_DeviceDetails.NumFilters);
    names->clear();
    for (const FilterWheel& w : wheels) names->push_back(w.Name);
    return 0;
}

CCCDCamera::Result CCCDCamera::get_SelectedFilterWheel(std::string* name) {
    if (Result r = needConnected()) return r;
    *name = m_AdvSettings.FilterWheelProfile.Name;
    return 0;
}

CCCDCamera::Result CCCDCamera::put_SelectedFilterWheel(std::string name) {
    if (Result r = needConnected()) return r;
    // A name without a stored profile leaves an empty profile under that name.
    FilterWheel profile(m_DeviceDetails.NumFilters);
    (void)profile.LoadFromRegistry(m_SelectedSerialNumber, name, m_DeviceDetails.NumFilters);
    // The in-memory profile is replaced before the selection is written, so later reads and writes
    // act on the new one.
    m_AdvSettings.FilterWheelProfile = std::move(profile);
    SettingsRegistry settings;
    settings.SetSelectedFilterWheel(m_SelectedSerialNumber, m_IsMainCamera, name);
    return 0;
}

CCCDCamera::Result CCCDCamera::NewFilterWheel(std::string name) {
    if (Result r = needConnected()) return r;
    FilterWheel profile(m_DeviceDetails.NumFilters);
    profile.Name = name;
    // The new profile is written with the camera's count of default positions.
    profile.SaveToRegistry(m_SelectedSerialNumber);
    // Selected in the file only: the current profile changes at the next read of the settings.
    SettingsRegistry settings;
    settings.SetSelectedFilterWheel(m_SelectedSerialNumber, m_IsMainCamera, name);
    return 0;
}

CCCDCamera::Result CCCDCamera::DeleteFilterWheel(std::string name) {
    if (Result r = needConnected()) return r;
    FilterWheel stored;
    (void)stored.LoadFromRegistry(m_SelectedSerialNumber, name, 0);
    stored.DeleteFromRegistry(m_SelectedSerialNumber);
    if (m_AdvSettings.FilterWheelProfile.Name == name)
        m_AdvSettings.FilterWheelProfile = FilterWheel(m_DeviceDetails.NumFilters);
    return 0;
}
