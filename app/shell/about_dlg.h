// about_dlg.h - the about box.
#ifndef VYN_SHELL_ABOUT_DLG_H
#define VYN_SHELL_ABOUT_DLG_H

#include <QDialog>

namespace vyn {

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

} // namespace vyn

#endif
