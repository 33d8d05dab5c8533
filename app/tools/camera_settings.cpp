/*
 * Saves the open device's settings to a file the user picks, and loads such a file back, through
 * the library interface that the feature pane supplies. A load gathers report lines through a
 * callback while the library works, then refreshes the pane, writes the lines to the camera log
 * and shows them in a dialog if there are any. Both directions share the remembered folder and the
 * wording for failures.
 */
#include "tools/camera_settings.h"

#include "common/camera_log.h"
#include "common/settings.h"
#include "common/ui_seams.h"
#include "connection/status_text.h"
#include "connection/tarsel_api.h"
#include "features/properties_wnd.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace vyn {

namespace {

// Device texts are UTF-8 (or the locale's bytes), as the library hands them over.
QString fromDevice(const char* text) {
    // A null text becomes an empty string, which settingsReportLine() can then test for.
    return QString::fromLocal8Bit(text ? text : "");
}

QString rememberedFolder() {
    const QString folder = settingsStore().value(kCameraSettingsFolderKey).toString();
    // The stored folder may have been removed since it was saved, so it is used only while it
    // still exists; otherwise the dialog starts in the home folder.
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

void rememberFolder(const QString& path) {
    // Only the folder part is stored: "/a/b/camera.tcs" leaves "/a/b". Callers do this before the
    // transfer, so the choice is kept even when saving or loading fails.
    settingsStore().setValue(kCameraSettingsFolderKey, QFileInfo(path).absolutePath());
}

// Why a settings file could not be used, in words a user acts on.
QString fileFailure(int status, bool saving) {
    switch (status) {
    case GC_ERR_IO:
        return saving ? "the file cannot be written (a missing or read-only folder, or a full "
                        "disk)"
                      : "the file cannot be read";
    case GC_ERR_RESOURCE_EXHAUSTED:
        return "the file is larger than a settings file can be";
    case GC_ERR_INVALID_VALUE:
        return "it is not a camera settings file";
    default:
        return statusText(status);
    }
}

struct Collected {
    QStringList lines;
    int problems = 0; // reports other than the model warning
};

// Callback for deviceLoadSettings(); `context` is the Collected on loadSettings()'s stack. Each
// report becomes a line, but a model mismatch is not counted as a problem: that warning plus two
// refused features gives three lines and a count of 2.
void collectReport(const char* feature, const char* wanted, const char* got, int status,
                   void* context) {
    auto* collected = static_cast<Collected*>(context);
    collected->lines << settingsReportLine(fromDevice(feature), fromDevice(wanted), fromDevice(got),
                                           status);
    if (status != TARSEL_SETTINGS_OTHER_MODEL) ++collected->problems;
}

void saveSettings(QWidget* parent, CPropertiesWnd& pane) {
    ui::SaveFileRequest request;
    request.parent = parent;
    request.caption = "Save Camera Settings";
    request.defaultName = QDir(rememberedFolder()).filePath("camera.tcs");
    request.filter = kCameraSettingsFilter;
    request.defaultSuffix = kCameraSettingsSuffix;
    const QString path = ui::askSaveFileName(request);
    if (path.isEmpty()) return;
    rememberFolder(path);
    // The converted path is a temporary that lives until the end of this statement, long enough
    // for the call. Any nonzero status counts as a failure here, whereas loading fails only on a
    // negative one.
    const int status = pane.api().deviceSaveSettings(pane.device(), path.toLocal8Bit().constData());
    if (status != 0) {
        const QString text = QString("The camera settings could not be saved to \"%1\": %2.")
                                 .arg(QDir::toNativeSeparators(path), fileFailure(status, true));
        CameraLog::post(text);
        ui::message(parent, text, "Error");
        return;
    }
    CameraLog::post(QString("Saved camera settings to \"%1\"").arg(QDir::toNativeSeparators(path)));
}

void loadSettings(QWidget* parent, CPropertiesWnd& pane) {
    ui::OpenFileRequest request;
    request.parent = parent;
    request.caption = "Load Camera Settings";
    // The trailing slash makes this a folder with no file name proposed.
    request.defaultName = rememberedFolder() + '/';
    request.filter = kCameraSettingsFilter;
    request.defaultSuffix = kCameraSettingsSuffix;
    const QString path = ui::askOpenFileName(request);
    if (path.isEmpty()) return;
    rememberFolder(path);
    const QString shown = QDir::toNativeSeparators(path);

    Collected collected;
    int status = 0;
    {
        // Many writes in a row: a busy cursor while the camera answers.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        status = pane.api().deviceLoadSettings(pane.device(), path.toLocal8Bit().constData(),
                                               collectReport, &collected);
        // Override cursors stack, so this must match the set above, and it comes before any
        // message box or dialog so that those don't show the busy cursor.
        QApplication::restoreOverrideCursor();
    }
    // Zero and positive results both continue to the report; what was not applied is judged from
    // the collected lines, not from this number.
    if (status < 0) {
        const QString text = QString("The camera settings could not be loaded from \"%1\": %2.")
                                 .arg(shown, fileFailure(status, false));
        CameraLog::post(text);
        ui::message(parent, text, "Error");
        return;
    }
    // The library has written features without going through the pane, so its values are read
    // again before the modal report opens in front of it.
    pane.rereadAll();
    for (const QString& line : collected.lines)
        CameraLog::post(line);
    const QString summary =
        collected.problems == 0
            ? QString("Loaded camera settings from \"%1\"").arg(shown)
            : QString("Loaded camera settings from \"%1\": %2 not applied as written")
                  .arg(shown)
                  .arg(collected.problems);
    CameraLog::post(summary);
    // This tests the lines rather than the problem count, so a lone model warning still opens the
    // dialog, although the summary then reads as a plain success.
    if (collected.lines.isEmpty()) return;
    DlgSettingsReport report(summary + ':', collected.lines, parent);
    ui::runModal(report);
}

} // namespace

// The meaning of the arguments depends on `status`: for a bad line `wanted` holds the unparsed
// text, and for another model `wanted` and `got` are the two model names and `feature` is unused.
// Status 0 also yields a line, such as "Gain: wanted 5, camera has 4".
QString settingsReportLine(const QString& feature, const QString& wanted, const QString& got,
                           int status) {
    switch (status) {
    case 0:
        return QString("%1: wanted %2, camera has %3").arg(feature, wanted, got);
    case TARSEL_SETTINGS_UNKNOWN_FEATURE:
        return QString("%1: not a feature of this camera").arg(feature);
    case TARSEL_SETTINGS_NOT_A_SETTING:
        return QString("%1: not a setting (commands and registers are never loaded)").arg(feature);
    case TARSEL_SETTINGS_BAD_LINE:
        return QString("%1: line does not parse: '%2'").arg(feature, wanted);
    case TARSEL_SETTINGS_OTHER_MODEL:
        return QString("Saved from model %1; this camera is %2").arg(wanted, got);
    default:
        // An empty `got` means no current value came with the refusal, so the line ends in "now
        // unknown" instead of a blank.
        return QString("%1: refused (%2): wanted %3, now %4")
            .arg(feature, statusText(status), wanted, got.isEmpty() ? "unknown" : got);
    }
}

DlgSettingsReport::DlgSettingsReport(const QString& summary, const QStringList& lines,
                                     QWidget* parent)
    : QDialog(parent) {
    setObjectName("settingsReportDialog");
    setWindowTitle("Load Camera Settings");
    auto* layout = new QVBoxLayout(this);
    summary_ = new QLabel(summary, this);
    summary_->setObjectName("summary");
    summary_->setWordWrap(true);
    layout->addWidget(summary_);
    list_ = new QListWidget(this);
    list_->setObjectName("reportList");
    list_->addItems(lines);
    layout->addWidget(list_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    resize(520, 300);
}

void runCameraSettingsCommand(CommandId id, QWidget* parent, CPropertiesWnd& pane) {
    // Saving and loading both pass the device handle on unchecked, so this test is what guarantees
    // them an open one. Other command ids fall through without effect.
    if (!pane.device()) return;
    if (id == CommandId::SaveCameraSettings)
        saveSettings(parent, pane);
    else if (id == CommandId::LoadCameraSettings)
        loadSettings(parent, pane);
}

} // namespace vyn
