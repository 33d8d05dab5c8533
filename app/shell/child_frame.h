// child_frame.h - the MDI child frame and its document.
#ifndef VYN_SHELL_CHILD_FRAME_H
#define VYN_SHELL_CHILD_FRAME_H

#include <QMdiSubWindow>

namespace vyn {

class CVynView;

// The document has no content and no file format; it only keeps a modified flag.
class CVynDoc {
public:
    bool isModified() const { return modified_; }
    void setModified(bool modified) { modified_ = modified; }

private:
    bool modified_ = false;
};

// One tab of the MDI area: a document and its view.
class CChildFrame : public QMdiSubWindow {
    Q_OBJECT
public:
    explicit CChildFrame(QWidget* parent = nullptr);

    CVynView* view() const { return view_; }
    CVynDoc& document() { return document_; }

private:
    CVynDoc document_;
    CVynView* view_ = nullptr;
};

} // namespace vyn

#endif
