// product_wnd.cpp - the "Product" pane.
#include "factory/product_wnd.h"

#include <QScrollArea>

namespace vyn {

CProductWnd::CProductWnd(TarselApi& api, DlgProduct::DeviceSource device, QWidget* parent)
    : QDockWidget(QStringLiteral("Product"), parent), api_(api), device_(std::move(device)) {
    setObjectName("productPane");
    // The panel is taller than many screens; it scrolls inside the pane.
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("productScroll");
    scroll_->setWidgetResizable(true);
    setWidget(scroll_);
}

DlgProduct* CProductWnd::panel() {
    if (!panel_) {
        panel_ = new DlgProduct(api_, device_, scroll_);
        if (engine_) panel_->setEngine(engine_);
        scroll_->setWidget(panel_);
    }
    return panel_;
}

void CProductWnd::setEngine(RunEngine* engine) {
    engine_ = engine;
    if (panel_) panel_->setEngine(engine);
}

void CProductWnd::showEvent(QShowEvent* event) {
    panel();
    QDockWidget::showEvent(event);
}

} // namespace vyn
