#include "shell/child_frame.h"

#include "view/vyn_view.h"

namespace vyn {

CChildFrame::CChildFrame(QWidget* parent) : QMdiSubWindow(parent) {
    setObjectName("childFrame");
    setAttribute(Qt::WA_DeleteOnClose);
    view_ = new CVynView(this);
    setWidget(view_);
    // The document title set when a view is initialised.
    setWindowTitle("image");
}

} // namespace vyn
