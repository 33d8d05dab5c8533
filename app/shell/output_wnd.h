// output_wnd.h - the "Output" pane: two message lists, "Camera" and "Image".
#ifndef VYN_SHELL_OUTPUT_WND_H
#define VYN_SHELL_OUTPUT_WND_H

#include <QDockWidget>
#include <QListWidget>

class QTabWidget;

namespace vyn {

// A message list whose context menu offers "&Clear".
class COutputList : public QListWidget {
    Q_OBJECT
public:
    // Lines a log list keeps; older ones are dropped so a long session stays small.
    static constexpr int kMaxLines = 1000;

    explicit COutputList(QWidget* parent = nullptr);

    // Adds `line` at the end, drops the oldest lines beyond kMaxLines and shows the newest.
    void appendLine(const QString& line);

    // The context menu, built on demand; tests use it without showing it.
    QMenu* createContextMenu(QWidget* parent);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};

class COutputWnd : public QDockWidget {
    Q_OBJECT
public:
    explicit COutputWnd(QWidget* parent = nullptr);

    COutputList* cameraList() const { return camera_; }
    COutputList* imageList() const { return image_; }
    QTabWidget* tabs() const { return tabs_; }

    // Follows the default GUI font (on creation and after a system setting change).
    void updateFonts();

protected:
    void changeEvent(QEvent* event) override;

private:
    QTabWidget* tabs_ = nullptr;
    COutputList* camera_ = nullptr;
    COutputList* image_ = nullptr;
};

} // namespace vyn

#endif
