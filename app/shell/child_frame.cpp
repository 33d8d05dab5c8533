#include "shell/child_frame.h"

#include "view/vyn_view.h"

#include <QIcon>
#include <QPixmap>

namespace vyn {

CChildFrame::CChildFrame(QWidget* parent) : QMdiSubWindow(parent) {
    setObjectName("childFrame");
    setAttribute(Qt::WA_DeleteOnClose);
    view_ = new CVynView(this);
    setWidget(view_);
    // Tabs carry no icons: an empty one keeps the application icon off the tab.
    QPixmap blank(1, 1);
    blank.fill(Qt::transparent);
    setWindowIcon(QIcon(blank));
    // The document title set when a view is initialised.
    setWindowTitle("image");
}

} // namespace vyn
