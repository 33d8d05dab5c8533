// settings.h - the settings store of the program.
#ifndef VYN_COMMON_SETTINGS_H
#define VYN_COMMON_SETTINGS_H

#include <QSettings>

namespace vyn {

inline constexpr const char* kSettingsKey = "Orvane Capture Dock";
inline constexpr const char* kApplicationLookKey = "ApplicationLook";
inline constexpr int kDefaultApplicationLook = 205;

// Window layout and "ApplicationLook" live under "Orvane Capture Dock".
inline QSettings settingsStore() {
    return QSettings(kSettingsKey, "Vyn");
}

} // namespace vyn

#endif
