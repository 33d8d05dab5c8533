// dlg_display_setting.h - "Display Setting": the bit window of deep frames and the
// information line. Changes act at once; there is nothing to undo.
#ifndef VYN_VIEW_DLG_DISPLAY_SETTING_H
#define VYN_VIEW_DLG_DISPLAY_SETTING_H

#include <QDialog>
#include <QStringList>

#include <cstdint>

class QCheckBox;
class QComboBox;

namespace vyn {

class CDlgDisplaySetting : public QDialog {
    Q_OBJECT
public:
    // `depth` is 8, 10 or 12, from the camera's current pixel format.
    CDlgDisplaySetting(int depth, int64_t bitWindow, bool showInfo, QWidget* parent = nullptr);

    // "%d-%d bit" for n = depth - 8 down to 0.
    static QStringList bitRanges(int depth);

    QComboBox* bitRange() const { return bitRange_; }
    QCheckBox* displayInformation() const { return information_; }

signals:
    void bitWindowChanged(int index);
    void showInfoChanged(bool on);

private:
    QComboBox* bitRange_ = nullptr;
    QCheckBox* information_ = nullptr;
};

} // namespace vyn

#endif
