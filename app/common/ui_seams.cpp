#include "common/ui_seams.h"

#include <QCoreApplication>
#include <QFileDialog>

namespace vyn::ui {

namespace {
MessageHandler& messageHandler() {
    static MessageHandler handler;
    return handler;
}
SaveFileHandler& saveFileHandler() {
    static SaveFileHandler handler;
    return handler;
}
OpenFileHandler& openFileHandler() {
    static OpenFileHandler handler;
    return handler;
}
DirectoryHandler& directoryHandler() {
    static DirectoryHandler handler;
    return handler;
}
ModalHook& modalHook() {
    static ModalHook hook;
    return hook;
}
} // namespace

QMessageBox::StandardButton message(const MessageRequest& request) {
    if (messageHandler()) return messageHandler()(request);
    QMessageBox box(request.icon, request.caption, request.text, request.buttons, request.parent);
    if (request.caption.isEmpty()) box.setWindowTitle(QCoreApplication::applicationName());
    box.setObjectName("messageBox");
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void message(QWidget* parent, const QString& text, const QString& caption) {
    MessageRequest request;
    request.parent = parent;
    request.text = text;
    request.caption = caption;
    message(request);
}

void warning(QWidget* parent, const QString& text, const QString& caption) {
    MessageRequest request;
    request.parent = parent;
    request.text = text;
    request.caption = caption;
    request.icon = QMessageBox::Warning;
    message(request);
}

QString askSaveFileName(const SaveFileRequest& request) {
    if (saveFileHandler()) return saveFileHandler()(request);
    QFileDialog dialog(request.parent, request.caption);
    dialog.setObjectName("saveFileDialog");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(request.filter);
    dialog.setDefaultSuffix(request.defaultSuffix);
    dialog.selectFile(request.defaultName);
    // Read-only files are not offered as targets.
    dialog.setFilter(dialog.filter() | QDir::Writable);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

QStringList askOpenFileNames(const OpenFileRequest& request) {
    if (openFileHandler()) {
        QStringList chosen = openFileHandler()(request);
        if (!request.multiple && chosen.size() > 1) chosen = chosen.mid(0, 1);
        return chosen;
    }
    QFileDialog dialog(request.parent, request.caption);
    dialog.setObjectName("openFileDialog");
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ReadOnly); // no read-only box, no renaming from the dialog
    dialog.setNameFilter(request.filter);
    dialog.setDefaultSuffix(request.defaultSuffix);
    dialog.selectFile(request.defaultName);
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}

QString askOpenFileName(const OpenFileRequest& request) {
    OpenFileRequest single = request;
    single.multiple = false;
    const QStringList chosen = askOpenFileNames(single);
    return chosen.isEmpty() ? QString() : chosen.first();
}

QString askDirectory(const DirectoryRequest& request) {
    if (directoryHandler()) return directoryHandler()(request);
    QFileDialog dialog(request.parent, request.caption, request.start);
    dialog.setObjectName("directoryDialog");
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

int runModal(QDialog& dialog) {
    if (modalHook()) modalHook()(dialog);
    return dialog.exec();
}

void setModalHook(ModalHook hook) {
    modalHook() = std::move(hook);
}

void setMessageHandler(MessageHandler handler) {
    messageHandler() = std::move(handler);
}
void setSaveFileHandler(SaveFileHandler handler) {
    saveFileHandler() = std::move(handler);
}
void setOpenFileHandler(OpenFileHandler handler) {
    openFileHandler() = std::move(handler);
}
void setDirectoryHandler(DirectoryHandler handler) {
    directoryHandler() = std::move(handler);
}

} // namespace vyn::ui
