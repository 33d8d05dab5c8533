#include "view/vyn_view.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

namespace vyn {

CVynView::CVynView(QWidget* parent) : QWidget(parent) {
    setObjectName("vynView");
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(64, 64);
    setFocusPolicy(Qt::StrongFocus);
}

bool CVynView::handleCommand(CommandId id) {
    emit commandRequested(id);
    return false;
}

QMenu* CVynView::createContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName("viewContextMenu");
    const std::pair<const char*, CommandId> items[] = {
        {"Save Display Image", CommandId::SaveDisplayImage},
        {"Display Setting...", CommandId::DisplaySetting},
    };
    for (const auto& [text, id] : items) {
        QAction* action = menu->addAction(text);
        action->setEnabled(true);
        action->setCheckable(false);
        action->setStatusTip(commandPrompt(id));
        const CommandId command = id;
        connect(action, &QAction::triggered, this, [this, command]() { handleCommand(command); });
    }
    return menu;
}

void CVynView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        QMenu* menu = createContextMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPosition().toPoint());
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void CVynView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(48, 48, 48));
}

} // namespace vyn
