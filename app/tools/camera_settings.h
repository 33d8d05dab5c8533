// camera_settings.h - the Camera menu's "Save Camera Settings..." and "Load Camera Settings...":
// the open camera's settings to a file and back, with a report of what the camera refused.
#ifndef VYN_TOOLS_CAMERA_SETTINGS_H
#define VYN_TOOLS_CAMERA_SETTINGS_H

#include "common/commands.h"

#include <QDialog>
#include <QStringList>

class QLabel;
class QListWidget;

namespace vyn {

class CPropertiesWnd;

inline constexpr const char* kCameraSettingsFilter = "Camera settings (*.tcs)";
inline constexpr const char* kCameraSettingsSuffix = "tcs";
// The folder the last settings file was saved to or loaded from (settingsStore()).
inline constexpr const char* kCameraSettingsFolderKey = "CameraSettingsFolder";

// Runs SaveCameraSettings or LoadCameraSettings on the pane's open device: asks for the file,
// saves or loads, tells a failure with its reason. After a load the grid is read again and
// every value the camera refused or changed goes to the camera log and the report dialog.
void runCameraSettingsCommand(CommandId id, QWidget* parent, CPropertiesWnd& pane);

// One line of the load report, as the camera log and the report dialog show it.
QString settingsReportLine(const QString& feature, const QString& wanted, const QString& got,
                           int status);

// The load report: a summary and one line per report of the library.
class DlgSettingsReport : public QDialog {
    Q_OBJECT
public:
    DlgSettingsReport(const QString& summary, const QStringList& lines, QWidget* parent = nullptr);

    QListWidget* list() const { return list_; }
    QLabel* summary() const { return summary_; }

private:
    QListWidget* list_ = nullptr;
    QLabel* summary_ = nullptr;
};

} // namespace vyn

#endif
