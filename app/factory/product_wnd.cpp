// product_wnd.cpp - the "Product" pane.
#include "factory/product_wnd.h"

#include <QScrollArea>

namespace vyn {

CProductWnd::CProductWnd(TarselApi& api, DlgProduct::DeviceSource device, QWidget* parent)
    : QDockWidget(QStringLiteral("Product"), parent) {
    setObjectName("productPane");
    // The panel is taller than many screens; it scrolls inside the pane.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("productScroll");
    scroll->setWidgetResizable(true);
    panel_ = new DlgProduct(api, std::move(device), scroll);
    scroll->setWidget(panel_);
    setWidget(scroll);
}

} // namespace vyn
