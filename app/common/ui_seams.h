// ui_seams.h - the modal questions Vyn asks, behind one replaceable seam.
//
// Every message box, file dialog and modal tool dialog of the program goes through these
// functions. Tests install a handler that records the question and answers it, so no modal
// window ever blocks a test run.
#ifndef VYN_COMMON_UI_SEAMS_H
#define VYN_COMMON_UI_SEAMS_H

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

class QDialog;
class QWidget;

namespace vyn::ui {

struct MessageRequest {
    QWidget* parent = nullptr;
    QString text;
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
};

struct SaveFileRequest {
    QWidget* parent = nullptr;
    QString caption;
    QString defaultName; // proposed file name, no folder
    QString filter;      // Qt filter text, e.g. "(*.xml)"
    QString defaultSuffix;
};

struct OpenFileRequest {
    QWidget* parent = nullptr;
    QString caption;
    QString defaultName; // text the file-name field starts with, e.g. "*.bin"
    QString filter;      // Qt filter text, e.g. "(*.xml)"
    QString defaultSuffix;
    bool multiple = false; // several files may be chosen
};

struct DirectoryRequest {
    QWidget* parent = nullptr;
    QString caption;
    QString start; // folder the chooser opens in
};

using MessageHandler = std::function<QMessageBox::StandardButton(const MessageRequest&)>;
// Returns the chosen path, or an empty string for cancel.
using SaveFileHandler = std::function<QString(const SaveFileRequest&)>;
// Returns the chosen existing files in the dialog's order; empty for cancel.
using OpenFileHandler = std::function<QStringList(const OpenFileRequest&)>;
// Returns the chosen folder, or an empty string for cancel.
using DirectoryHandler = std::function<QString(const DirectoryRequest&)>;

// Shows a message box (or hands it to the installed handler) and returns the button pressed.
QMessageBox::StandardButton message(const MessageRequest& request);
// Plain message box with one OK button.
void message(QWidget* parent, const QString& text, const QString& caption = QString());
// The same with the warning icon.
void warning(QWidget* parent, const QString& text, const QString& caption);

QString askSaveFileName(const SaveFileRequest& request);
// Several files when request.multiple is set, else at most one.
QStringList askOpenFileNames(const OpenFileRequest& request);
// The first chosen file, or an empty string for cancel.
QString askOpenFileName(const OpenFileRequest& request);
// An existing folder, or an empty string for cancel.
QString askDirectory(const DirectoryRequest& request);

// Runs `dialog` modally and returns its result. An installed hook receives the dialog just
// before its loop starts (tests drive and end it from there, typically through a queued call).
int runModal(QDialog& dialog);
using ModalHook = std::function<void(QDialog& dialog)>;
void setModalHook(ModalHook hook);

// Install a handler; an empty function restores the real dialogs.
void setMessageHandler(MessageHandler handler);
void setSaveFileHandler(SaveFileHandler handler);
void setOpenFileHandler(OpenFileHandler handler);
void setDirectoryHandler(DirectoryHandler handler);

} // namespace vyn::ui

#endif
