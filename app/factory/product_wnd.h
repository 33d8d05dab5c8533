// product_wnd.h - the "Product" pane of the main window, which holds the factory panel.
#ifndef VYN_FACTORY_PRODUCT_WND_H
#define VYN_FACTORY_PRODUCT_WND_H

#include "factory/dlg_product.h"

#include <QDockWidget>

class QScrollArea;

namespace vyn {

class CProductWnd : public QDockWidget {
    Q_OBJECT
public:
    // `device` answers the device open in the main window.
    CProductWnd(TarselApi& api, DlgProduct::DeviceSource device, QWidget* parent = nullptr);

    // The panel, made the first time the pane is shown or asked for, and kept as long as the
    // pane: its start-up reads the camera and makes the device folder, which only an operator
    // who opens the pane wants.
    DlgProduct* panel();
    // The engine the panel's runs go to (not owned); handed on when the panel is made.
    void setEngine(RunEngine* engine);

protected:
    void showEvent(QShowEvent* event) override;

private:
    TarselApi& api_;
    DlgProduct::DeviceSource device_;
    RunEngine* engine_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    DlgProduct* panel_ = nullptr;
};

} // namespace vyn

#endif
