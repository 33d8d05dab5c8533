// about_dlg.h - the about box: the program's version and the camera library's.
#ifndef VYN_SHELL_ABOUT_DLG_H
#define VYN_SHELL_ABOUT_DLG_H

#include <QDialog>
#include <QString>

namespace vyn {

class TarselApi;

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(TarselApi& api, QWidget* parent = nullptr);

    // The version this program was built as.
    static QString programVersion();
};

} // namespace vyn

#endif
