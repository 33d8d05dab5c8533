/*
 * Shows a histogram of the live image, or the samples along one line or column, with statistics.
 * Once a second the GUI timer computes the last copied frame and asks for a new one through
 * wantFrame_; frameIntake answers on the acquisition worker with one copy into image_. lock_
 * guards image_, and both copying and computing skip a turn rather than wait for it. compute fills
 * curve_, yScale_ and the statistics, then queues showUpdate, which has the graph repainted. A new
 * view, a new sample depth or a failed computation sets relayout_, and the next tick then fits
 * range and position to the frame.
 */
#include "tools/dlg_histo.h"

#include "acquisition/stream_api.h"
#include "common/ui_seams.h"

#include <opencv2/imgproc.hpp>

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <exception>
#include <initializer_list>

namespace vyn {

namespace {

// The period of both the computation and the request for a frame, so about one frame a second is
// copied at most.
constexpr int kTimerMs = 1000;
// Size of the background picture; the window shows its top-left graph rectangle.
constexpr int kPictureWidth = 626;
constexpr int kPictureHeight = 356;
// Pixels from the bottom of the graph to the value plotted at yScale.
constexpr double kPlotHeight = 246.48;
// The limit of the line and column fields; a position within it can still lie outside the frame.
constexpr unsigned kMaxPosition = 65535;
// One label for each eighth of the plot height, both ends included.
constexpr int kYLabels = 9;

// Positions reach OpenCV as int; a larger one is refused the way OpenCV refuses a bad ROI.
int checkedPosition(unsigned value) {
    // CV_Error throws a cv::Exception, which compute() catches together with those OpenCV throws
    // itself.
    if (value > static_cast<unsigned>(INT_MAX))
        CV_Error(cv::Error::StsOutOfRange, "position beyond the image");
    return static_cast<int>(value);
}

// The chart under the curve: a white plot area with a grid and a frame, the value 0 on the
// bottom row of the graph and yScale 246.48 pixels above it.
QImage drawBackground() {
    QImage picture(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
    picture.fill(QColor(240, 240, 240));
    QPainter p(&picture);
    const int left = CDlgHisto::kGraphLeft;
    const int right = left + CDlgHisto::kPoints; // one past the last point
    const int bottom = CDlgHisto::kGraphHeight - 1;
    // Adding 0.5 before the cast rounds to the nearest pixel: 246.98 is cut to 246.
    const int top = bottom - static_cast<int>(kPlotHeight + 0.5);
    p.fillRect(QRect(QPoint(left, top), QPoint(right - 1, bottom)), Qt::white);
    p.setPen(QPen(QColor(215, 215, 215), 1));
    for (int k = 1; k < 8; ++k) {
        const int y = bottom - static_cast<int>(k * kPlotHeight / 8 + 0.5);
        p.drawLine(left, y, right - 1, y);
    }
    for (int k = 1; k < 4; ++k) {
        const int x = left + k * CDlgHisto::kPoints / 4;
        p.drawLine(x, top + 1, x, bottom - 1);
    }
    p.setPen(QPen(QColor(96, 96, 96), 1));
    p.drawRect(QRect(QPoint(left - 1, top), QPoint(right, bottom)));
    // Ticks under the x-axis labels and beside the y-axis labels.
    for (int k = 0; k <= 4; ++k) {
        // The same quarter points that buildControls centres the x-axis edits on.
        const int x = left + k * CDlgHisto::kPoints / 4;
        p.drawLine(x, bottom, x, bottom - 4);
    }
    for (int k = 0; k <= 8; ++k) {
        const int y = bottom - static_cast<int>(k * kPlotHeight / 8 + 0.5);
        p.drawLine(right, y, right + 4, y);
    }
    return picture;
}

QLineEdit* readOnlyEdit(QWidget* parent, const QString& name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    return edit;
}

} // namespace

// The graph rectangle at the window's top left: painted from the dialog's curve, and the
// area the mouse read-out follows.
class CDlgHisto::Graph : public QWidget {
public:
    Graph(CDlgHisto* dialog, QWidget* parent) : QWidget(parent), dialog_(dialog) {
        setObjectName("histogramGraph");
        setFixedSize(kGraphWidth, kGraphHeight);
        // Without tracking, mouse moves would arrive just while a button is held down.
        setMouseTracking(true);
    }

protected:
    void paintEvent(QPaintEvent*) override { dialog_->paintGraph(this); }
    void mouseMoveEvent(QMouseEvent* event) override {
        // readOut expects x in the dialog's coordinates, hence the mapping.
        dialog_->readOut(mapTo(dialog_, event->position().toPoint()).x());
    }

private:
    CDlgHisto* dialog_;
};

// The controls are built first, because the event filter goes on the children that exist at that
// point; one added later would miss it. The timer runs from here on, also while the window is
// hidden, when onTimer does nothing.
CDlgHisto::CDlgHisto(StreamApi& streams, QWidget* parent)
    : QDialog(parent), streams_(streams), background_(drawBackground()) {
    setObjectName("histogramWindow");
    setWindowTitle("Histogram");
    setModal(false);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    buildControls();
    // Escape and Enter are looked at before the control with the focus handles them.
    for (QWidget* child : findChildren<QWidget*>())
        child->installEventFilter(this);
    connect(viewList_, &QComboBox::currentIndexChanged, this, &CDlgHisto::onViewChanged);
    timer_.setInterval(kTimerMs);
    connect(&timer_, &QTimer::timeout, this, &CDlgHisto::onTimer);
    timer_.start();
    hide();
}

CDlgHisto::~CDlgHisto() = default;

void CDlgHisto::buildControls() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(6);
    // The window takes the size its layout asks for and cannot be dragged to another one.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The graph at (0, 0) with its axis labels placed as in a dialog template.
    auto* chart = new QWidget(this);
    chart->setObjectName("histogramChart");
    constexpr int kLabelWidth = 56;
    constexpr int kLabelHeight = 22;
    chart->setFixedSize(kGraphWidth + 64, kGraphHeight + kLabelHeight + 4);
    graph_ = new Graph(this, chart);
    graph_->move(0, 0);
    for (int k = 0; k < kYLabels; ++k) {
        auto* label = new QLabel(chart);
        label->setObjectName(QString("yLabel%1").arg(k));
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        const int y = kGraphHeight - 1 - static_cast<int>(k * kPlotHeight / 8 + 0.5);
        // The label is 16 pixels high, so starting 8 above y centres it on its tick.
        label->setGeometry(kGraphWidth + 2, y - 8, 60, 16);
        yLabels_[k] = label;
    }
    static const char* const kXNames[5] = {"rangeMinEdit", "xLabel1", "xLabel2", "xLabel3",
                                           "rangeMaxEdit"};
    for (int k = 0; k < 5; ++k) {
        // The two outer edits can be typed into and give the range; the three between them show
        // computed positions.
        const bool editable = k == 0 || k == 4;
        QLineEdit* edit = readOnlyEdit(chart, QString::fromLatin1(kXNames[k]));
        edit->setReadOnly(!editable);
        // Ten digits can still be more than an unsigned holds, such as 9999999999; readEdits
        // reports those.
        if (editable)
            edit->setValidator(
                new QRegularExpressionValidator(QRegularExpression("[0-9]{0,10}"), edit));
        edit->setAlignment(Qt::AlignCenter);
        const int centre = kGraphLeft + k * kPoints / 4;
        edit->setGeometry(centre - kLabelWidth / 2, kGraphHeight + 2, kLabelWidth, kLabelHeight);
        xLabels_[k] = edit;
    }
    layout->addWidget(chart);

    auto* lower = new QHBoxLayout();
    lower->setContentsMargins(8, 0, 8, 0);
    layout->addLayout(lower);

    auto* coordinates = new QGroupBox("Coordinates", this);
    coordinates->setObjectName("coordinatesGroup");
    auto* coordinateGrid = new QGridLayout(coordinates);
    coordinateGrid->addWidget(new QLabel("View:", coordinates), 0, 0);
    viewList_ = new QComboBox(coordinates);
    viewList_->setObjectName("viewList");
    // The list index is used directly as the view number, so the order here has to match
    // ImageView, LineView and ColumnView.
    viewList_->addItems({"Image", "Line", "Column"});
    viewList_->setCurrentIndex(ImageView);
    coordinateGrid->addWidget(viewList_, 0, 1);
    coordinateGrid->addWidget(new QLabel("Line:", coordinates), 1, 0);
    lineEdit_ = new QLineEdit("0", coordinates);
    lineEdit_->setObjectName("lineEdit");
    // An empty field gets past this validator while typing; readEdits catches it on Enter.
    lineEdit_->setValidator(new QIntValidator(0, static_cast<int>(kMaxPosition), lineEdit_));
    coordinateGrid->addWidget(lineEdit_, 1, 1);
    coordinateGrid->addWidget(new QLabel("Column:", coordinates), 2, 0);
    columnEdit_ = new QLineEdit("0", coordinates);
    columnEdit_->setObjectName("columnEdit");
    columnEdit_->setValidator(new QIntValidator(0, static_cast<int>(kMaxPosition), columnEdit_));
    coordinateGrid->addWidget(columnEdit_, 2, 1);
    coordinateGrid->addWidget(new QLabel("Select X value:", coordinates), 3, 0);
    selectX_ = readOnlyEdit(coordinates, "selectXEdit");
    coordinateGrid->addWidget(selectX_, 3, 1);
    coordinateGrid->addWidget(new QLabel("Y Value:", coordinates), 4, 0);
    yValue_ = readOnlyEdit(coordinates, "yValueEdit");
    coordinateGrid->addWidget(yValue_, 4, 1);
    lower->addWidget(coordinates);

    auto* statistics = new QGroupBox("Statistics", this);
    statistics->setObjectName("statisticsGroup");
    auto* grid = new QGridLayout(statistics);
    imageHeader_ = new QLabel("Image", statistics);
    imageHeader_->setObjectName("imageHeader");
    lineHeader_ = new QLabel("Line", statistics);
    lineHeader_->setObjectName("lineHeader");
    columnHeader_ = new QLabel("Column", statistics);
    columnHeader_->setObjectName("columnHeader");
    grid->addWidget(imageHeader_, 0, 1, Qt::AlignHCenter);
    grid->addWidget(lineHeader_, 0, 2, Qt::AlignHCenter);
    grid->addWidget(columnHeader_, 0, 3, Qt::AlignHCenter);
    static const char* const kRows[4] = {
        "Minimun value:", "Maximun value:", "Average value:", "Std deviation:"};
    static const char* const kRowNames[4] = {"Minimum", "Maximum", "Mean", "Deviation"};
    // Pairs each column's name with the struct its edits go into. Joined with the row's name it
    // gives the object name, such as "lineMaximum".
    const std::pair<const char*, StatisticsEdits*> columns[3] = {
        {"image", &imageEdits_}, {"line", &lineEdits_}, {"column", &columnEdits_}};
    for (int row = 0; row < 4; ++row) {
        grid->addWidget(new QLabel(kRows[row], statistics), row + 1, 0);
        for (int c = 0; c < 3; ++c) {
            QLineEdit* edit = readOnlyEdit(statistics, QString::fromLatin1(columns[c].first) +
                                                           QLatin1String(kRowNames[row]));
            edit->setMinimumWidth(90);
            grid->addWidget(edit, row + 1, c + 1);
            StatisticsEdits& edits = *columns[c].second;
            // The row picks the member that receives the edit: row 2 of the image column fills
            // imageEdits_.mean.
            QLineEdit** places[4] = {&edits.minimum, &edits.maximum, &edits.mean, &edits.deviation};
            *places[row] = edit;
        }
    }
    lower->addWidget(statistics, 1);

    // Needs all five x edits, so it can run only after the loop that makes them.
    showXLabels();
    // Until a frame tells the view, the controls are those of the Image view.
    for (QWidget* w :
         std::initializer_list<QWidget*>{lineEdit_, lineHeader_, columnEdit_, columnHeader_})
        w->setEnabled(false);
    for (const StatisticsEdits* edits : {&lineEdits_, &columnEdits_})
        for (QLineEdit* e : {edits->minimum, edits->maximum, edits->mean, edits->deviation})
            e->setEnabled(false);
}

void CDlgHisto::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    shown_ = isVisible();
}

void CDlgHisto::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    shown_ = isVisible();
}

// ---------------------------------------------------------------------------------------------
// Frame intake (acquisition worker)

void CDlgHisto::frameIntake(HwBuffer* buffer) {
    // With no request pending the worker leaves before it asks for anything about the buffer.
    if (!buffer || !wantFrame_.load()) return;
    const uint64_t width = streams_.bufferInfo(buffer, TARSEL_BUFFER_INFO_WIDTH);
    const uint64_t height = streams_.bufferInfo(buffer, TARSEL_BUFFER_INFO_HEIGHT);
    const uint64_t format = streams_.bufferInfo(buffer, TARSEL_BUFFER_INFO_PIXEL_FORMAT);
    size_t size = 0;
    void* data = streams_.bufferData(buffer, &size);
    // A format not recognised here as 8-bit is taken as two bytes per sample.
    const bool eightBit = format == 8 || format == TARSEL_PIXEL_MONO8;
    // The check below divides instead of multiplying, so large values cannot overflow. With 614400
    // bytes, two per sample and 480 rows, the widest row accepted is 614400 / 2 / 480 = 640. A
    // height of 0 is ruled out before it is divided by.
    const uint64_t sampleBytes = eightBit ? 1 : 2;
    // A size that does not fit the data given is no frame to copy.
    if (!data || width == 0 || height == 0 || width > INT_MAX || height > INT_MAX ||
        width > size / sampleBytes / height)
        return;

    // The worker does not wait for the GUI thread: while the lock is taken the frame is passed
    // over, and the request stays open for the next one.
    if (!lock_.try_lock()) return;
    bool copied = false;
    try {
        // This Mat points into the buffer without copying it. copyTo makes the copy that stays
        // after the buffer is gone, and allocates anew when size or type has changed.
        const cv::Mat frame(static_cast<int>(height), static_cast<int>(width),
                            eightBit ? CV_8UC1 : CV_16UC1, data);
        frame.copyTo(image_);
        copied = true;
    } catch (const std::exception&) {
        // No memory for the copy: this frame is skipped, the next one is tried.
    }
    lock_.unlock();
    // One copy answers one request; onTimer makes the next.
    if (copied) wantFrame_ = false;
}

// ---------------------------------------------------------------------------------------------
// Computation (GUI thread)

void CDlgHisto::onTimer() {
    // A hidden window neither computes nor asks for frames.
    if (painting_ || !isVisible()) return;
    // Works on the frame copied since the last tick and asks for the next one afterwards, so the
    // display runs about one period behind the camera.
    compute();
    wantFrame_ = true;
}

// Gives 0 for no usable frame, 8 for one-byte samples and 12 for two-byte ones, which are shown on
// a scale of 4096 values. It takes lock_, so it is for callers that do not hold it.
int CDlgHisto::imageDepth() {
    tarsel::MutexLocker lock(lock_);
    if (image_.empty()) return 0;
    if (image_.type() == CV_8UC1) return 8;
    if (image_.type() == CV_16UC1) return 12;
    return 0;
}

void CDlgHisto::compute() {
    // The worker may be copying; this second is skipped then.
    if (!lock_.try_lock()) return;
    // The lock was taken by try_lock without a guard object, so each way out has to unlock it by
    // hand.
    if (image_.empty() || (image_.type() != CV_8UC1 && image_.type() != CV_16UC1)) {
        lock_.unlock();
        return;
    }
    const int view = viewList_->currentIndex();
    // Cleared before the work is done, so that a failure further down can set it again.
    if (relayout_) {
        relayout_ = false;
        relayoutLocked(view);
    }
    try {
        computeViewLocked(view);
    } catch (const std::exception& error) {
        std::printf("exception caught: %s\n", error.what());
        std::fflush(stdout);
        // A line, column or range outside the frame ends up here, for example after the frame
        // became smaller. The next tick then fits them to the frame before it computes.
        relayout_ = true;
        lock_.unlock();
        return;
    }
    lock_.unlock();
    // Queued, so that the display and the updated signal follow after this call, with lock_
    // released. The view is passed along because the list may have changed by then.
    QMetaObject::invokeMethod(
        this, [this, view]() { showUpdate(view); }, Qt::QueuedConnection);
}

// Fits the range to n positions. With n = 256, the range 300 to 4096 becomes 251 to 256, and the
// reversed range 200 to 100 becomes 0 to 256. A range that already fits stays, so going from 256
// to 4096 values does not widen it.
void CDlgHisto::limitRange(unsigned n) {
    // Compared as unsigned: below five positions the lower end stays where it is.
    rangeMin_ = std::min(rangeMin_, n - 5u);
    rangeMax_ = std::max(std::min(rangeMax_, n), 5u);
    // An empty or reversed range could never be computed; the whole extent is shown instead.
    if (rangeMin_ >= rangeMax_) {
        rangeMin_ = 0;
        rangeMax_ = std::max(n, 5u);
    }
}

// Called with lock_ held, before the computation. The range is fitted to the extent of the view at
// hand, and the position is limited for that view alone: the line in Line view, the column in
// Column view.
void CDlgHisto::relayoutLocked(int view) {
    const unsigned values = image_.depth() == CV_8U ? 256u : 4096u;
    const auto rows = static_cast<unsigned>(image_.rows);
    const auto cols = static_cast<unsigned>(image_.cols);
    unsigned step = 0;
    switch (view) {
    case LineView:
        limitRange(cols);
        if (line_ >= rows && line_ != 0) line_ = rows - 1;
        // Samples have a fixed scale, so the labels are known now: steps of 32 for one-byte
        // samples, 512 for two-byte ones. The Image view leaves the step at 0, and showUpdate puts
        // the labels in once the largest count is known.
        step = values / 8;
        break;
    case ColumnView:
        limitRange(rows);
        if (column_ >= cols && column_ != 0) column_ = cols - 1;
        step = values / 8;
        break;
    default:
        limitRange(values);
        break;
    }
    showXLabels();
    showYLabels(step);
    lineEdit_->setText(QString::number(line_));
    columnEdit_->setText(QString::number(column_));
}

namespace {

// Reads kPoints samples one after the other from the first. This serves a single row and a single
// column alike, because the Mat that resize has just allocated lies in memory without gaps.
template <typename T> void copySamples(const cv::Mat& resized, std::array<int, 513>& curve) {
    const T* samples = resized.ptr<T>();
    for (int i = 0; i < CDlgHisto::kPoints; ++i)
        curve[i] = samples[i];
}

} // namespace

// Resamples what the view shows to kPoints values in curve_ and sets yScale_, the value at the top
// of the plot. It needs lock_ held and a frame of one of the two sample types; a position outside
// the frame makes OpenCV throw, which compute() handles.
void CDlgHisto::computeViewLocked(int view) {
    const int values = image_.depth() == CV_8U ? 256 : 4096;
    // Works on the samples of the frame itself, not on the resampled curve, so interpolation does
    // not change the figures.
    const auto statisticsOf = [](const cv::Mat& region) {
        Statistics s;
        cv::minMaxLoc(region, &s.minimum, &s.maximum);
        cv::Scalar mean, deviation;
        cv::meanStdDev(region, mean, deviation);
        s.mean = mean[0];
        s.deviation = deviation[0];
        return s;
    };
    const auto takeSamples = [this](const cv::Mat& resized) {
        if (resized.depth() == CV_8U)
            copySamples<uint8_t>(resized, curve_);
        else
            copySamples<uint16_t>(resized, curve_);
    };
    // A cv::Range leaves out its end: 0 to 256 covers the positions 0 to 255.
    const cv::Range span(checkedPosition(rangeMin_), checkedPosition(rangeMax_));

    switch (view) {
    case LineView: {
        const int row = checkedPosition(line_);
        // Refers to the pixels of image_ without copying them, one more reason to hold lock_ until
        // the statistics are done.
        const cv::Mat segment = image_(cv::Range(row, row + 1), span);
        cv::Mat resized;
        cv::resize(segment, resized, cv::Size(kPoints, 1), 0, 0, cv::INTER_LINEAR);
        takeSamples(resized);
        // The scale is the full sample range, so the same sample is drawn at the same height
        // whatever the rest of the line holds.
        yScale_ = values;
        lineStats_ = statisticsOf(segment);
        break;
    }
    case ColumnView: {
        const int col = checkedPosition(column_);
        const cv::Mat segment = image_(span, cv::Range(col, col + 1));
        cv::Mat resized;
        // cv::Size takes the width first: one column of kPoints rows.
        cv::resize(segment, resized, cv::Size(1, kPoints), 0, 0, cv::INTER_LINEAR);
        takeSamples(resized);
        yScale_ = values;
        columnStats_ = statisticsOf(segment);
        break;
    }
    default: {
        cv::Mat histogram;
        const int channels[] = {0};
        const int bins[] = {values};
        // calcHist leaves out the upper bound: with 4096 values the last bin counts 4095, and
        // larger samples are not counted.
        const float valueRange[] = {0.0f, static_cast<float>(values)};
        const float* ranges[] = {valueRange};
        cv::calcHist(&image_, 1, channels, cv::Mat(), histogram, 1, bins, ranges);
        // The range may have been typed larger than the number of values, and the histogram has no
        // rows beyond that.
        const int end = static_cast<int>(std::min(static_cast<unsigned>(values), rangeMax_));
        const cv::Mat shown = histogram.rowRange(span.start, end);
        cv::Mat resized;
        cv::resize(shown, resized, cv::Size(1, kPoints), 0, 0, cv::INTER_LINEAR);
        const float* counts = resized.ptr<float>();
        int largest = 0;
        for (int i = 0; i < kPoints; ++i) {
            curve_[i] = static_cast<int>(counts[i]);
            // The scale follows the tallest resampled point, which therefore reaches the top. A
            // narrow peak can come out lower here than its true count.
            largest = std::max(largest, curve_[i]);
        }
        yScale_ = largest;
        // Taken over the whole frame, whatever part of the histogram is shown.
        imageStats_ = statisticsOf(image_);
        break;
    }
    }
}

void CDlgHisto::showXLabels() {
    // Whole steps of a quarter range: 10 to 256 gives 246 >> 2 = 61, and so the labels 10, 71, 132
    // and 193.
    const unsigned step = (rangeMax_ - rangeMin_) >> 2;
    for (unsigned k = 0; k < 4; ++k)
        xLabels_[k]->setText(QString::number(rangeMin_ + k * step));
    // The last label is the range maximum itself: it is read back as the range on Enter.
    xLabels_[4]->setText(QString::number(rangeMax_));
}

void CDlgHisto::showYLabels(unsigned step) {
    // A step of 32 gives the labels 0, 32, 64 and so on up to 256.
    for (unsigned k = 0; k < kYLabels; ++k)
        yLabels_[k]->setText(QString::number(k * step));
}

void CDlgHisto::showUpdate(int view) {
    const auto show = [](const StatisticsEdits& edits, const Statistics& s) {
        edits.minimum->setText(QString::number(static_cast<int>(s.minimum)));
        edits.maximum->setText(QString::number(static_cast<int>(s.maximum)));
        edits.mean->setText(QString::asprintf("%.2f", s.mean));
        edits.deviation->setText(QString::asprintf("%.4f", s.deviation));
    };
    switch (view) {
    case LineView:
        show(lineEdits_, lineStats_);
        break;
    case ColumnView:
        show(columnEdits_, columnStats_);
        break;
    default:
        // The step is cut to a whole number: a largest count of 1003 gives 125, and the top label
        // reads 1000. With a largest count below 8, all labels read 0.
        showYLabels(static_cast<unsigned>(yScale_ / 8));
        show(imageEdits_, imageStats_);
        break;
    }
    if (!painting_) graph_->update(0, 0, kGraphWidth, kGraphHeight);
    emit updated(view);
}

// ---------------------------------------------------------------------------------------------
// Painting and the mouse read-out (GUI thread)

void CDlgHisto::paintGraph(QWidget* target) {
    const int depth = imageDepth(); // the only look at the frame while painting
    if (depth == 0) return;
    painting_ = true;
    // True for the first frame and for a change between one-byte and two-byte samples.
    // onViewChanged enables the view's controls and asks for a new layout; it takes lock_ itself,
    // which imageDepth has given back by now.
    if (depth != lastDepth_) {
        lastDepth_ = depth;
        onViewChanged();
    }

    // QImage shares its pixels until one side is written to, so drawing on surface leaves
    // background_ as it was.
    QImage surface = background_;
    {
        QPainter p(&surface);
        p.setPen(QPen(QColor(0, 0, 255), 1, Qt::SolidLine));
        // With every plotted value 0 there is no scale; the curve lies flat on the bottom.
        const double scale = yScale_ > 0 ? kPlotHeight / yScale_ : 0.0;
        QPolygon curve(kPoints);
        for (int i = 0; i < kPoints; ++i) {
            // On a scale of 256 the value 128 lies 123.24 pixels above the bottom row. Two-byte
            // samples can exceed their scale of 4096: 65535 lies about 3943 pixels up, outside the
            // picture. The clamp keeps the cast to int within range.
            const double y = std::clamp(kGraphHeight - 1 - curve_[i] * scale, -1.0e6, 1.0e6);
            curve[i] = QPoint(kGraphLeft + i, static_cast<int>(y));
        }
        p.drawPolyline(curve);
    }
    QPainter out(target);
    out.drawImage(QPoint(0, 0), surface, QRect(0, 0, kGraphWidth, kGraphHeight));
    painting_ = false;
}

void CDlgHisto::readOut(int x) {
    // Left or right of the plot, the nearest point of the curve is read.
    const int offset = std::clamp(x, kGraphLeft, kGraphLeft + kPoints) - kGraphLeft;
    const int index = std::clamp(offset, 0, kPoints - 1);
    // Maps the point back to a position in the range; the shift divides by 512. For the range 0 to
    // 256, point 256 gives 255 * 256 >> 9 = 127.
    const unsigned value =
        rangeMin_ + (((rangeMax_ - rangeMin_ - 1) * static_cast<unsigned>(index)) >> 9);
    selectX_->setText(QString::number(value));
    // A count in the Image view, a sample in the other two, and interpolated in each case.
    yValue_->setText(QString::number(curve_[index]));
}

// ---------------------------------------------------------------------------------------------
// View list and keys (GUI thread)

void CDlgHisto::onViewChanged() {
    {
        tarsel::MutexLocker lock(lock_);
        // Without a frame the controls stay as they are; paintGraph calls this again once the
        // first frame has arrived.
        if (image_.empty()) return;
    }
    const int view = viewList_->currentIndex();
    const bool line = view == LineView;
    const bool column = view == ColumnView;
    const auto enable = [](const StatisticsEdits& edits, QLineEdit* position, QLabel* header,
                           bool on) {
        for (QWidget* w : std::initializer_list<QWidget*>{edits.minimum, edits.maximum, edits.mean,
                                                          edits.deviation, position, header})
            if (w) w->setEnabled(on);
    };
    enable(lineEdits_, lineEdit_, lineHeader_, line);
    enable(columnEdits_, columnEdit_, columnHeader_, column);
    // The Image view has no position field, hence the null pointer, which the loop passes over.
    enable(imageEdits_, nullptr, imageHeader_, !line && !column);
    // Range and labels may not suit the new view's extent; the next computation fits them first.
    relayout_ = true;
}

void CDlgHisto::keyPressEvent(QKeyEvent* event) {
    // For keys that reach the dialog itself; those sent to a child pass through eventFilter, and
    // both end in handleKey.
    if (handleKey(event)) return;
    QDialog::keyPressEvent(event);
}

bool CDlgHisto::eventFilter(QObject* watched, QEvent* event) {
    // Returning true keeps the key from the child it was meant for.
    if (event->type() == QEvent::KeyPress && handleKey(static_cast<QKeyEvent*>(event))) return true;
    return QDialog::eventFilter(watched, event);
}

bool CDlgHisto::handleKey(QKeyEvent* event) {
    // A modeless window stays open on Escape; the close box hides it.
    if (event->key() == Qt::Key_Escape) return true;
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
    // With no usable frame there is nothing to limit the entries by, so Enter is left to the
    // default handling.
    if (imageDepth() == 0) return false;
    onEnter(focusWidget());
    return true;
}

// Parses all four fields before it stores any, so a bad entry leaves line, column and range as
// they were. Whether the minimum lies below the maximum is not tested here; limitRange settles
// that.
bool CDlgHisto::readEdits() {
    // Leaves the faulty text selected, ready to be typed over, and returns false so that the
    // caller can pass it straight on.
    const auto fail = [this](QLineEdit* edit, const QString& text) {
        ui::message(this, text, "Error");
        edit->setFocus();
        edit->selectAll();
        return false;
    };
    bool ok = false;
    const unsigned line = lineEdit_->text().trimmed().toUInt(&ok);
    if (!ok || line > kMaxPosition) return fail(lineEdit_, "Enter a line from 0 to 65535.");
    const unsigned column = columnEdit_->text().trimmed().toUInt(&ok);
    if (!ok || column > kMaxPosition) return fail(columnEdit_, "Enter a column from 0 to 65535.");
    const unsigned low = xLabels_[0]->text().trimmed().toUInt(&ok);
    if (!ok) return fail(xLabels_[0], "Enter the range minimum as a whole number.");
    const unsigned high = xLabels_[4]->text().trimmed().toUInt(&ok);
    if (!ok) return fail(xLabels_[4], "Enter the range maximum as a whole number.");
    line_ = line;
    column_ = column;
    rangeMin_ = low;
    rangeMax_ = high;
    return true;
}

void CDlgHisto::onEnter(QWidget* focused) {
    // This may bring up a message, so it comes before the lock is taken; while lock_ is held,
    // frameIntake passes over the frames that arrive.
    if (!readEdits()) return;
    tarsel::MutexLocker lock(lock_);
    if (image_.empty() || (image_.type() != CV_8UC1 && image_.type() != CV_16UC1)) return;
    const auto rows = static_cast<unsigned>(image_.rows);
    const auto cols = static_cast<unsigned>(image_.cols);
    const unsigned values = image_.depth() == CV_8U ? 256u : 4096u;
    const int view = viewList_->currentIndex();
    // The number of positions the range can run over: columns along a line, rows along a column,
    // sample values in the histogram.
    const unsigned extent = view == LineView ? cols : view == ColumnView ? rows : values;
    // The field with the focus is limited at once; the others keep what was typed. If that cannot
    // be computed, compute() asks for a new layout. The curve itself follows at the next tick.
    if (focused == lineEdit_) {
        if (line_ >= rows && line_ != 0) line_ = rows - 1;
        lineEdit_->setText(QString::number(line_));
    } else if (focused == columnEdit_) {
        if (column_ >= cols && column_ != 0) column_ = cols - 1;
        columnEdit_->setText(QString::number(column_));
    } else if (focused == xLabels_[0]) {
        // Keeps the minimum at least five positions before the end: 300 typed for 256 values
        // becomes 251.
        rangeMin_ = std::min(rangeMin_, extent - 5u);
        showXLabels();
    } else if (focused == xLabels_[4]) {
        // In the same way 300 becomes 256, and 2 becomes 5, the smallest maximum allowed.
        rangeMax_ = std::max(std::min(rangeMax_, extent), 5u);
        showXLabels();
    }
}

} // namespace vyn
