// vyn_view.h - the MDI child's view: where the live image is shown.
#ifndef VYN_VIEW_VYN_VIEW_H
#define VYN_VIEW_VYN_VIEW_H

#include "shell/commands.h"

#include <QWidget>

class QMenu;

namespace vyn {

class CVynView : public QWidget {
    Q_OBJECT
public:
    explicit CVynView(QWidget* parent = nullptr);

    // Commands the frame routes to the active view (save, zoom, histogram, flat field, the
    // context menu's). Returns false for a command the view does not handle.
    virtual bool handleCommand(CommandId id);

    // The context menu: every item enabled and unchecked.
    QMenu* createContextMenu(QWidget* parent);

signals:
    void commandRequested(vyn::CommandId id);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vyn

#endif
