#include "shell/output_wnd.h"

#include "resources/artwork.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTabWidget>

namespace vyn {

COutputList::COutputList(QWidget* parent) : QListWidget(parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setUniformItemSizes(true);
}

void COutputList::appendLine(const QString& line) {
    addItem(line);
    while (count() > kMaxLines)
        delete takeItem(0);
    scrollToBottom();
}

QMenu* COutputList::createContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName("outputContextMenu");
    QAction* clearAction = menu->addAction("&Clear");
    clearAction->setObjectName("clearOutput");
    connect(clearAction, &QAction::triggered, this, &QListWidget::clear);
    return menu;
}

void COutputList::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createContextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    setFocus();
}

COutputWnd::COutputWnd(QWidget* parent) : QDockWidget("Output", parent) {
    setObjectName("outputPane");
    setWindowIcon(art::icon(art::Icon::OutputPane));
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("outputTabs");
    camera_ = new COutputList(tabs_);
    camera_->setObjectName("cameraOutput");
    image_ = new COutputList(tabs_);
    image_->setObjectName("imageOutput");
    tabs_->addTab(camera_, "Camera");
    tabs_->addTab(image_, "Image");
    setWidget(tabs_);
    updateFonts();
}

void COutputWnd::updateFonts() {
    camera_->setFont(QApplication::font());
    image_->setFont(QApplication::font());
}

void COutputWnd::changeEvent(QEvent* event) {
    QDockWidget::changeEvent(event);
    if (event->type() == QEvent::ApplicationFontChange) updateFonts();
}

} // namespace vyn
