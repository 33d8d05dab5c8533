// dialog_keys.h - the keys a dialog would end on.
//
// The tool dialogs run device work and keep state for the operator, so Enter and Escape must
// not close them by accident; they swallow these keys and close only through their own button.
#ifndef VYN_COMMON_DIALOG_KEYS_H
#define VYN_COMMON_DIALOG_KEYS_H

#include <QKeyEvent>

namespace vyn::ui {

inline bool isEnterOrEscape(const QKeyEvent* event) {
    const int key = event->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

} // namespace vyn::ui

#endif
