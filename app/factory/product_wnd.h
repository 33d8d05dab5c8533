// product_wnd.h - the "Product" pane of the main window, which holds the factory panel.
#ifndef VYN_FACTORY_PRODUCT_WND_H
#define VYN_FACTORY_PRODUCT_WND_H

#include "factory/dlg_product.h"

#include <QDockWidget>

namespace vyn {

class CProductWnd : public QDockWidget {
    Q_OBJECT
public:
    // The panel is made with the pane and lives as long as it; `device` answers the device
    // open in the main window.
    CProductWnd(TarselApi& api, DlgProduct::DeviceSource device, QWidget* parent = nullptr);

    DlgProduct* panel() const { return panel_; }

private:
    DlgProduct* panel_ = nullptr;
};

} // namespace vyn

#endif
