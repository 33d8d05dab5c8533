// dlg_histo.h - the "Histogram" window: once a second it takes one live frame and shows the
// grey-value histogram of the whole image, or the profile of one row ("Line") or one column
// ("Column"), as a 512-point curve, with minimum, maximum, mean and standard deviation.
#ifndef VYN_TOOLS_DLG_HISTO_H
#define VYN_TOOLS_DLG_HISTO_H

#include <hwthread.h>
#include <tarsel.h>

#include <opencv2/core.hpp>

#include <QDialog>
#include <QImage>
#include <QTimer>

#include <array>
#include <atomic>
#include <cstdint>

class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;

namespace vyn {

class StreamApi;

class CDlgHisto : public QDialog {
    Q_OBJECT
public:
    // The views of the list, in its order; the index travels with each update.
    enum View { ImageView = 0, LineView = 1, ColumnView = 2 };

    // Geometry of the graph inside the window, in pixels.
    static constexpr int kGraphLeft = 41;
    static constexpr int kGraphWidth = 594;
    static constexpr int kGraphHeight = 326;
    static constexpr int kPoints = 512;

    // A modeless window, hidden until shown; the timer runs from here on.
    explicit CDlgHisto(StreamApi& streams, QWidget* parent = nullptr);
    ~CDlgHisto() override;

    // Frame intake, on the acquisition worker: copies the frame when one was asked for and
    // the lock is free at once; otherwise (or when the frame's size does not fit its data)
    // the frame is ignored. Touches no widget.
    void frameIntake(HwBuffer* buffer);
    // The window is shown: the worker hands it frames.
    bool acceptsFrames() const { return shown_.load(); }

    // The graph surface at the top left of the window (mouse read-out, painting).
    QWidget* graph() const { return graph_; }

signals:
    // An update was shown for `view` (one per second while frames come).
    void updated(int view);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Graph;
    struct Statistics {
        double minimum = 0, maximum = 0, mean = 0, deviation = 0;
    };
    struct StatisticsEdits {
        QLineEdit* minimum = nullptr;
        QLineEdit* maximum = nullptr;
        QLineEdit* mean = nullptr;
        QLineEdit* deviation = nullptr;
    };

    void buildControls();
    void onTimer();
    void compute();
    void relayoutLocked(int view) TARSEL_REQUIRES(lock_);
    void computeViewLocked(int view) TARSEL_REQUIRES(lock_);
    void showUpdate(int view);
    void paintGraph(QWidget* target);
    void readOut(int x);
    void onViewChanged();
    // Escape and Enter, before the focused control sees them; true when the key is used up.
    bool handleKey(QKeyEvent* event);
    void onEnter(QWidget* focused);
    bool readEdits();
    void limitRange(unsigned n);
    void showXLabels();
    void showYLabels(unsigned step);
    // 8 or 12 for a frame of 8-bit or 16-bit samples, 0 without a usable frame.
    int imageDepth() TARSEL_EXCLUDES(lock_);

    StreamApi& streams_;
    QTimer timer_;
    std::atomic<bool> shown_{false};
    std::atomic<bool> wantFrame_{false};
    bool painting_ = false;

    // Guards the copied frame. The worker only tries it, and holds it for one copy; the GUI
    // thread computes and handles Enter under it, and paints reading only the element type.
    tarsel::Mutex lock_;
    cv::Mat image_ TARSEL_GUARDED_BY(lock_);

    // Everything below belongs to the GUI thread; the range and the row and column are
    // changed under lock_ where a computation could otherwise see half a change.
    unsigned rangeMin_ = 0;
    unsigned rangeMax_ = 4095;
    unsigned line_ = 0;
    unsigned column_ = 0;
    std::array<int, kPoints + 1> curve_{};
    int yScale_ = 0;
    Statistics imageStats_, lineStats_, columnStats_;
    int lastDepth_ = 0;
    bool relayout_ = false;
    QImage background_;

    QWidget* graph_ = nullptr; // a Graph
    QComboBox* viewList_ = nullptr;
    QLineEdit* lineEdit_ = nullptr;
    QLineEdit* columnEdit_ = nullptr;
    std::array<QLineEdit*, 5> xLabels_{};
    std::array<QLabel*, 9> yLabels_{};
    QLineEdit* selectX_ = nullptr;
    QLineEdit* yValue_ = nullptr;
    QLabel* imageHeader_ = nullptr;
    QLabel* lineHeader_ = nullptr;
    QLabel* columnHeader_ = nullptr;
    StatisticsEdits imageEdits_, lineEdits_, columnEdits_;
};

} // namespace vyn

#endif
