// dlg_product.cpp - the factory panel: controls, fields, the shared run state, sensor
// calibration, the file merge and the completion of runs.
#include "factory/dlg_product.h"

#include "common/dialog_keys.h"
#include "common/ui_seams.h"
#include "factory/calibration_math.h"

#include <platform/debug.h>

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTime>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

namespace vyn {

namespace {

const QString kCaption = QStringLiteral("Product");

using Handler = void (DlgProduct::*)();

// What a click (or a queued command) of each control runs.
const std::map<int, Handler>& commandTable() {
    static const std::map<int, Handler> table = {
        {1049, &DlgProduct::onWriteSerial},
        {1050, &DlgProduct::onReadSerial},
        {1062, &DlgProduct::onWriteAdGain},
        {1063, &DlgProduct::onReadAdGain},
        {1053, &DlgProduct::onWriteOffset},
        {1054, &DlgProduct::onReadOffset},
        {1057, &DlgProduct::onDefectWrite},
        {1048, &DlgProduct::onLightField},
        {1055, &DlgProduct::onDarkField},
        {1059, &DlgProduct::onMergeDefects},
        {1064, &DlgProduct::onDefectStatistics},
        {1071, &DlgProduct::onCorrectionType},
        {1074, &DlgProduct::onCorrectionType},
        {1065, &DlgProduct::onArmStatistics},
        {1072, &DlgProduct::onDifferenceOrQuotient},
        {1044, &DlgProduct::onWriteHardware},
        {1046, &DlgProduct::onDsnuEnable},
        {1087, &DlgProduct::onPrnuEnable},
        {1067, &DlgProduct::onSoftEnable},
        {1045, &DlgProduct::onArmPhotoelectric},
        {1066, &DlgProduct::onGeneratePe},
        {1105, &DlgProduct::onStoredPe},
        {1060, &DlgProduct::onAging},
        {1104, &DlgProduct::onEqualRows},
        {1107, &DlgProduct::onUploadXml},
        {1047, &DlgProduct::onMergeFiles},
        {1111, &DlgProduct::onChannelTest},
    };
    return table;
}

// The integer edits and their ranges (INT_MIN..INT_MAX: any value).
struct IntField {
    int id;
    int ProductFields::*member;
    int low;
    int high;
};

constexpr IntField kIntFields[] = {
    {1052, &ProductFields::noiseOffset, 0, 4095},
    {1056, &ProductFields::dpcPercent, 5, 50},
    {1058, &ProductFields::darkValue, 0, 4095},
    {1061, &ProductFields::adGain, 30, 45},
    {1070, &ProductFields::targetDark, INT_MIN, INT_MAX},
    {1078, &ProductFields::pePoints, 1, 30},
    {1076, &ProductFields::peInterval, 1, 1000000},
    {1080, &ProductFields::peImagesPerPoint, 4, 32},
    {1091, &ProductFields::agingPeriodSec, INT_MIN, INT_MAX},
    {1106, &ProductFields::pePointIndex, INT_MIN, INT_MAX},
    {1094, &ProductFields::peShift, -4, 4},
    {1090, &ProductFields::peSat50, 128, 32768},
};

struct DoubleField {
    int id;
    double ProductFields::*member;
    std::optional<std::pair<double, double>> range;
};

const DoubleField kDoubleFields[] = {
    {1095, &ProductFields::channelStdLimit, std::nullopt},
    {1088, &ProductFields::peQe, std::pair{0.01, 1.0}},
};

constexpr int kSerialLimit = 63;

// The radio groups: button id and the field value it stands for.
struct RadioChoice {
    int id;
    int value;
};
constexpr RadioChoice kCorrectionTypes[] = {{1071, 0}, {1074, 1}};
constexpr RadioChoice kLineModes[] = {{1085, 0}, {1086, 1}, {1098, 2}};

// Registers that the enables, the arming and the end of a DSNU run set.
constexpr uint8_t kOn[4] = {0, 0, 0, 1};
constexpr uint8_t kOff[4] = {0, 0, 0, 0};

QString number(double value) {
    return QString::number(value, 'g', 15);
}

void warn(QWidget* parent, const QString& text, const QString& caption = kCaption) {
    ui::warning(parent, text, caption);
}

} // namespace

DlgProduct::DlgProduct(TarselApi& api, DeviceSource device, QWidget* parent)
    : QWidget(parent), api_(api), access_(api), device_(std::move(device)) {
    setObjectName("productPanel");
    buildControls();
    connectHandlers();
    show();
    edit(1075)->setText(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    connect(this, &DlgProduct::MsgRunDone, this, &DlgProduct::runDone, Qt::QueuedConnection);
    // The first reads run once the window is up.
    queueCommand(1063);
    queueCommand(1054);
    queueCommand(1050);
}

DlgProduct::~DlgProduct() {
    if (engine_) engine_->setReceiver({});
}

void DlgProduct::setEngine(RunEngine* engine) {
    if (engine_ == engine) return;
    if (engine_) engine_->setReceiver({});
    engine_ = engine;
    if (!engine_) return;
    // The engine reports from its own thread; the result is handed to the GUI thread. The
    // receiver is detached before the panel goes, so `this` outlives every call.
    engine_->setReceiver([this](RunResult result) {
        QMetaObject::invokeMethod(
            this, [this, result = std::move(result)]() { runFinished(result); },
            Qt::QueuedConnection);
    });
}

QAbstractButton* DlgProduct::button(int id) const {
    const auto it = buttons_.find(id);
    return it == buttons_.end() ? nullptr : it->second;
}

QLineEdit* DlgProduct::edit(int id) const {
    const auto it = edits_.find(id);
    return it == edits_.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------------------------
// Controls

QAbstractButton* DlgProduct::addButton(int id, const QString& text, QWidget* parent) {
    auto* control = new QPushButton(text, parent);
    control->setObjectName(QString("idc%1").arg(id));
    // A focused button must not take Enter: the panel swallows it.
    control->setAutoDefault(false);
    buttons_[id] = control;
    return control;
}

QAbstractButton* DlgProduct::addCheck(int id, const QString& text, QWidget* parent) {
    auto* control = new QCheckBox(text, parent);
    control->setObjectName(QString("idc%1").arg(id));
    buttons_[id] = control;
    return control;
}

QAbstractButton* DlgProduct::addRadio(int id, const QString& text, QWidget* parent) {
    auto* control = new QRadioButton(text, parent);
    control->setObjectName(QString("idc%1").arg(id));
    buttons_[id] = control;
    return control;
}

QLineEdit* DlgProduct::addEdit(int id, QWidget* parent) {
    auto* control = new QLineEdit(parent);
    control->setObjectName(QString("idc%1").arg(id));
    edits_[id] = control;
    return control;
}

QLineEdit* DlgProduct::addLabelledEdit(QGridLayout* grid, int row, const QString& label, int id,
                                       QWidget* parent) {
    auto* text = new QLabel(label, parent);
    QLineEdit* control = addEdit(id, parent);
    text->setBuddy(control);
    grid->addWidget(text, row, 0);
    grid->addWidget(control, row, 1);
    return control;
}

void DlgProduct::buildControls() {
    auto* outer = new QVBoxLayout(this);

    // Base folder of the files the tools write.
    auto* folderRow = new QHBoxLayout();
    folderRow->addWidget(new QLabel(QStringLiteral("Folder"), this));
    folderRow->addWidget(addEdit(1075, this), 1);
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    browse->setObjectName("idc1075browse");
    browse->setAutoDefault(false);
    connect(browse, &QPushButton::clicked, this, &DlgProduct::chooseBaseFolder);
    folderRow->addWidget(browse);
    outer->addLayout(folderRow);

    auto* columns = new QHBoxLayout();
    auto* left = new QVBoxLayout();
    auto* right = new QVBoxLayout();
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    outer->addLayout(columns);

    // Serial number, AD gain and offset: an edit with its write and read buttons.
    const auto valueGroup = [this, left](const QString& title, int editId, int writeId,
                                         const QString& writeText, int readId,
                                         const QString& readText) {
        auto* group = new QGroupBox(title, this);
        auto* row = new QHBoxLayout(group);
        row->addWidget(addEdit(editId, group), 1);
        row->addWidget(addButton(writeId, writeText, group));
        row->addWidget(addButton(readId, readText, group));
        left->addWidget(group);
    };
    valueGroup(QStringLiteral("序列号"), 1051, 1049, QStringLiteral("写入"), 1050,
               QStringLiteral("读出"));
    valueGroup(QStringLiteral("ADGain"), 1061, 1062, QStringLiteral("写"), 1063,
               QStringLiteral("读"));
    valueGroup(QStringLiteral("Offset"), 1052, 1053, QStringLiteral("写"), 1054,
               QStringLiteral("读"));

    // Defect pixels.
    auto* dpc = new QGroupBox(QStringLiteral("DPC"), this);
    auto* dpcLayout = new QVBoxLayout(dpc);
    auto* percentRow = new QGridLayout();
    addLabelledEdit(percentRow, 0, QStringLiteral("DPC百分比值(%)"), 1056, dpc);
    percentRow->addWidget(addButton(1057, QStringLiteral("DPC写入"), dpc), 0, 2);
    dpcLayout->addLayout(percentRow);
    auto* area = new QGroupBox(QStringLiteral("面阵设置"), dpc);
    auto* areaLayout = new QGridLayout(area);
    areaLayout->addWidget(addButton(1048, QStringLiteral("明场统计"), area), 0, 0, 1, 2);
    addLabelledEdit(areaLayout, 1, QStringLiteral("值"), 1058, area);
    areaLayout->addWidget(addButton(1055, QStringLiteral("暗场统计"), area), 2, 0, 1, 2);
    areaLayout->addWidget(addButton(1059, QStringLiteral("合并"), area), 3, 0, 1, 2);
    dpcLayout->addWidget(area);
    auto* line = new QGroupBox(QStringLiteral("线阵设置"), dpc);
    auto* lineLayout = new QVBoxLayout(line);
    lineLayout->addWidget(addButton(1064, QStringLiteral("DPC统计"), line));
    dpcLayout->addWidget(line);
    left->addWidget(dpc);

    // Aging test.
    auto* aging = new QGroupBox(QStringLiteral("老化测试"), this);
    auto* agingLayout = new QGridLayout(aging);
    addLabelledEdit(agingLayout, 0, QStringLiteral("取样间隔（秒）："), 1091, aging);
    agingLayout->addWidget(addButton(1060, QStringLiteral("开始"), aging), 1, 0, 1, 2);
    left->addWidget(aging);
    left->addStretch(1);

    // Sensor correction.
    auto* sensor = new QGroupBox(QStringLiteral("Sensor校正"), this);
    auto* sensorLayout = new QVBoxLayout(sensor);
    auto* modes = new QGroupBox(QStringLiteral("方式"), sensor);
    auto* modesLayout = new QHBoxLayout(modes);
    modesLayout->addWidget(addRadio(1085, QStringLiteral("Row"), modes));
    modesLayout->addWidget(addRadio(1086, QStringLiteral("Col"), modes));
    modesLayout->addWidget(addRadio(1098, QStringLiteral("Frame"), modes));
    sensorLayout->addWidget(modes);
    auto* types = new QGroupBox(QStringLiteral("类型"), sensor);
    auto* typesLayout = new QHBoxLayout(types);
    typesLayout->addWidget(addRadio(1071, QStringLiteral("DSNU"), types));
    typesLayout->addWidget(addRadio(1074, QStringLiteral("PRNU"), types));
    sensorLayout->addWidget(types);
    auto* levels = new QGridLayout();
    addLabelledEdit(levels, 0, QStringLiteral("Target/Dark"), 1070, sensor);
    addLabelledEdit(levels, 1, QStringLiteral("Rate/Max"), 1083, sensor);
    sensorLayout->addLayout(levels);
    auto* steps = new QHBoxLayout();
    steps->addWidget(addButton(1065, QStringLiteral("统计均值"), sensor));
    steps->addWidget(addButton(1072, QStringLiteral("求  差/商"), sensor));
    steps->addWidget(addButton(1044, QStringLiteral("写入硬件"), sensor));
    sensorLayout->addLayout(steps);
    auto* enables = new QHBoxLayout();
    enables->addWidget(addCheck(1046, QStringLiteral("DSNU使能"), sensor));
    enables->addWidget(addCheck(1087, QStringLiteral("PRNU使能"), sensor));
    enables->addWidget(addCheck(1067, QStringLiteral("软生效"), sensor));
    sensorLayout->addLayout(enables);
    right->addWidget(sensor);

    // Photoelectric response.
    auto* pe = new QGroupBox(QStringLiteral("光电模块"), this);
    auto* peLayout = new QVBoxLayout(pe);
    auto* peGrid = new QGridLayout();
    addLabelledEdit(peGrid, 0, QStringLiteral("时间间隔："), 1076, pe);
    addLabelledEdit(peGrid, 1, QStringLiteral("点数："), 1078, pe);
    addLabelledEdit(peGrid, 2, QStringLiteral("张数／点："), 1080, pe);
    addLabelledEdit(peGrid, 3, QStringLiteral("QE(0.x):"), 1088, pe);
    addLabelledEdit(peGrid, 4, QStringLiteral("Sat.50:"), 1090, pe);
    peLayout->addLayout(peGrid);
    auto* peChecks = new QHBoxLayout();
    peChecks->addWidget(addCheck(1068, QStringLiteral("保存源图像"), pe));
    peChecks->addWidget(addCheck(1082, QStringLiteral("明    场"), pe));
    peLayout->addLayout(peChecks);
    auto* peButtons = new QHBoxLayout();
    peButtons->addWidget(addButton(1045, QStringLiteral("开始"), pe));
    peButtons->addWidget(addButton(1066, QStringLiteral("生成PE"), pe));
    peLayout->addLayout(peButtons);
    auto* stored = new QGroupBox(QStringLiteral("图片计算旧PE"), pe);
    auto* storedLayout = new QGridLayout(stored);
    addLabelledEdit(storedLayout, 0, QStringLiteral("第 几点："), 1106, stored);
    addLabelledEdit(storedLayout, 1, QStringLiteral("移位"), 1094, stored);
    storedLayout->addWidget(addButton(1105, QStringLiteral("图旧PE"), stored), 2, 0, 1, 2);
    peLayout->addWidget(stored);
    right->addWidget(pe);
    right->addStretch(1);

    // The loose tools.
    auto* tools = new QGridLayout();
    tools->addWidget(addButton(1104, QStringLiteral("导图找同行"), this), 0, 0);
    tools->addWidget(addButton(1107, QStringLiteral("写入XML"), this), 0, 1);
    tools->addWidget(addButton(1047, QStringLiteral("合并文件"), this), 0, 2);
    tools->addWidget(addEdit(1095, this), 1, 0);
    tools->addWidget(addButton(1111, QStringLiteral("通道测试"), this), 1, 1);
    tools->addWidget(addButton(1109, QStringLiteral("自动测试.."), this), 2, 0);
    tools->addWidget(addButton(1110, QStringLiteral("Next"), this), 2, 1);
    outer->addLayout(tools);

    // Enter and Escape must not reach the window that holds the panel.
    for (QWidget* child : findChildren<QWidget*>())
        child->installEventFilter(this);
}

void DlgProduct::connectHandlers() {
    for (const auto& [id, handler] : commandTable()) {
        QAbstractButton* control = button(id);
        if (!control) continue;
        connect(control, &QAbstractButton::clicked, this, [this, h = handler]() { (this->*h)(); });
    }
}

void DlgProduct::enableControl(int id, bool enabled) {
    if (QAbstractButton* control = button(id)) control->setEnabled(enabled);
}

bool DlgProduct::isChecked(int id) const {
    const QAbstractButton* control = button(id);
    return control && control->isChecked();
}

void DlgProduct::setChecked(int id, bool checked) {
    if (QAbstractButton* control = button(id)) control->setChecked(checked);
}

void DlgProduct::chooseBaseFolder() {
    ui::DirectoryRequest request;
    request.parent = this;
    request.start = edit(1075)->text();
    const QString chosen = ui::askDirectory(request);
    if (!chosen.isEmpty()) edit(1075)->setText(chosen);
}

void DlgProduct::queueCommand(int id) {
    const auto it = commandTable().find(id);
    if (it == commandTable().end()) return;
    // The handler itself, not the click: a disabled control still runs its queued command.
    QMetaObject::invokeMethod(
        this, [this, h = it->second]() { (this->*h)(); }, Qt::QueuedConnection);
}

void DlgProduct::keyPressEvent(QKeyEvent* event) {
    if (ui::isEnterOrEscape(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool DlgProduct::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && ui::isEnterOrEscape(static_cast<QKeyEvent*>(event)))
        return true;
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// Fields

bool DlgProduct::store() {
    bool valid = true;
    const auto refuse = [this, &valid](QLineEdit* control, const QString& text) {
        valid = false;
        warn(this, text);
        control->setFocus();
    };

    const QString serial = edit(1051)->text();
    if (serial.size() > kSerialLimit)
        refuse(edit(1051), QString("Please enter no more than %1 characters.").arg(kSerialLimit));
    else
        fields_.serialText = serial;

    for (const IntField& f : kIntFields) {
        QLineEdit* control = edit(f.id);
        bool ok = false;
        const int value = control->text().trimmed().toInt(&ok);
        const bool ranged = f.low != INT_MIN || f.high != INT_MAX;
        if (!ok || value < f.low || value > f.high) {
            refuse(
                control,
                ranged
                    ? QString("Please enter an integer between %1 and %2.").arg(f.low).arg(f.high)
                    : QString("Please enter an integer."));
            continue;
        }
        fields_.*f.member = value;
    }

    {
        bool ok = false;
        const unsigned value = edit(1083)->text().trimmed().toUInt(&ok);
        if (ok)
            fields_.rateMax = value;
        else
            refuse(edit(1083), QString("Please enter a positive integer."));
    }

    for (const DoubleField& f : kDoubleFields) {
        QLineEdit* control = edit(f.id);
        bool ok = false;
        const double value = control->text().trimmed().toDouble(&ok);
        if (!ok || (f.range && (value < f.range->first || value > f.range->second))) {
            refuse(control, f.range ? QString("Please enter a number between %1 and %2.")
                                          .arg(number(f.range->first), number(f.range->second))
                                    : QString("Please enter a number."));
            continue;
        }
        fields_.*f.member = value;
    }

    // A group with none of its buttons checked leaves its field as it was.
    for (const RadioChoice& choice : kCorrectionTypes)
        if (isChecked(choice.id)) fields_.correctionType = choice.value;
    for (const RadioChoice& choice : kLineModes)
        if (isChecked(choice.id)) fields_.lineMode = choice.value;
    return valid;
}

void DlgProduct::show() {
    edit(1051)->setText(fields_.serialText);
    for (const IntField& f : kIntFields)
        edit(f.id)->setText(QString::number(fields_.*f.member));
    edit(1083)->setText(QString::number(fields_.rateMax));
    for (const DoubleField& f : kDoubleFields)
        edit(f.id)->setText(number(fields_.*f.member));

    const auto showGroup = [this](const auto& choices, int value) {
        for (const RadioChoice& choice : choices) {
            QAbstractButton* control = button(choice.id);
            // Auto-exclusive buttons cannot all be cleared otherwise (a value outside the group).
            control->setAutoExclusive(false);
            control->setChecked(choice.value == value);
            control->setAutoExclusive(true);
        }
    };
    showGroup(kCorrectionTypes, fields_.correctionType);
    showGroup(kLineModes, fields_.lineMode);
}

// ---------------------------------------------------------------------------------------------
// The open device

HwFeature* DlgProduct::feature(const char* name) const {
    HwDevice* device = openDevice();
    return device ? access_.find(device, name) : nullptr;
}

int DlgProduct::pixelDepth() const {
    std::optional<int64_t> format;
    if (HwFeature* f = feature("PixelFormat")) {
        int64_t value = 0;
        // An unreadable format is taken as no format.
        if (access_.readInt64(f, TARSEL_PROP_ENUM_INT_VALUE, &value) == 0) format = value;
    }
    return calibration::depthOfFormat(format);
}

void DlgProduct::writeRegisterBytes(HwDevice* device, const char* name, const uint8_t (&bytes)[4]) {
    if (HwFeature* f = access_.find(device, name)) access_.writeBytes(f, bytes, sizeof bytes);
}

void DlgProduct::startRun(RunPlan plan) {
    if (engine_) engine_->arm(std::move(plan));
}

// ---------------------------------------------------------------------------------------------
// AD gain, offset, enables

void DlgProduct::onWriteAdGain() {
    HwDevice* device = openDevice();
    if (!device) return;
    store();
    if (HwFeature* f = access_.find(device, "ADGainReg"))
        access_.writeBigEndian32(f, static_cast<uint32_t>(fields_.adGain));
    queueCommand(1063);
}

void DlgProduct::onReadAdGain() {
    HwDevice* device = openDevice();
    if (!device) return;
    uint32_t value = 0;
    if (HwFeature* f = access_.find(device, "ADGainReg");
        f && access_.readBigEndian32(f, &value) == 0)
        fields_.adGain = static_cast<int32_t>(value);
    show();
}

void DlgProduct::onWriteOffset() {
    HwDevice* device = openDevice();
    if (!device) return;
    store();
    if (HwFeature* f = access_.find(device, "NoiseOffsetReg"))
        access_.writeBigEndian32(f, static_cast<uint32_t>(fields_.noiseOffset));
    queueCommand(1054);
}

void DlgProduct::onReadOffset() {
    HwDevice* device = openDevice();
    if (!device) return;
    uint32_t value = 0;
    // No show here: the edit follows at the panel's next show.
    if (HwFeature* f = access_.find(device, "NoiseOffsetReg");
        f && access_.readBigEndian32(f, &value) == 0)
        fields_.noiseOffset = static_cast<int32_t>(value);
}

void DlgProduct::onDsnuEnable() {
    HwDevice* device = openDevice();
    if (!device) return;
    writeRegisterBytes(device, "NoiseEnableReg", isChecked(1046) ? kOn : kOff);
}

void DlgProduct::onPrnuEnable() {
    HwDevice* device = openDevice();
    if (!device) return;
    writeRegisterBytes(device, "PRNUEnableReg", isChecked(1087) ? kOn : kOff);
}

void DlgProduct::onSoftEnable() {
    if (!openDevice()) return;
    store();
    if (isChecked(1067) && !state_.statisticsBuffer)
        warn(this, QStringLiteral("先按软件测试,没有数据!!!"), QStringLiteral("警告"));
}

void DlgProduct::onCorrectionType() {
    if (!openDevice()) return;
    store();
}

// ---------------------------------------------------------------------------------------------
// DSNU and PRNU statistics

namespace {

// Multiplies `count` by the number of values of `axis`. An increment that is not positive
// gives one value (the sweep treats it the same).
void countValues(const PeriodAxis& axis, double* count) {
    if (axis.step > 0)
        *count *= static_cast<double>(axis.end - axis.start) / static_cast<double>(axis.step) + 1.0;
}

int64_t readInteger(const FeatureAccess& access, HwDevice* device, const char* name) {
    int64_t value = 0;
    if (HwFeature* f = access.find(device, name)) access.readInt64(f, TARSEL_PROP_VALUE, &value);
    return value;
}

} // namespace

IntegerRange DlgProduct::readRange(HwFeature* f) const {
    IntegerRange range;
    access_.readInt64(f, TARSEL_PROP_MINIMUM, &range.minimum);
    access_.readInt64(f, TARSEL_PROP_MAXIMUM, &range.maximum);
    access_.readInt64(f, TARSEL_PROP_INCREMENT, &range.increment);
    return range;
}

void DlgProduct::onArmStatistics() {
    HwDevice* device = openDevice();
    if (!device) return;
    setChecked(1067, false);
    const bool dsnu = fields_.correctionType == 0;
    if (!dsnu && fields_.correctionType != 1) return;
    setChecked(dsnu ? 1046 : 1087, false);
    writeRegisterBytes(device, dsnu ? "NoiseEnableReg" : "PRNUEnableReg", kOff);

    // The sweep: the channels after the first, then (DSNU) every gain.
    std::vector<PeriodAxis> axes;
    double count = 1.0;
    if (HwFeature* channel = access_.find(device, "Channel")) {
        axes.push_back(rangeAxis(readRange(channel), "Channel", device, true));
        countValues(axes.back(), &count);
        access_.writeInt64(channel, axes.back().start);
    }
    if (HwFeature* gain = access_.find(device, "Gain"); dsnu && gain) {
        axes.push_back(rangeAxis(readRange(gain), "Gain", device, false));
        countValues(axes.back(), &count);
        const auto first = static_cast<int32_t>(axes.back().start);
        access_.writeBytes(gain, &first, sizeof first);
    }
    state_.period.arm(axes);

    const int64_t width = readInteger(access_, device, "SensorWidth");
    const int64_t height = readInteger(access_, device, "SensorHeight");
    int64_t pixels = width;
    if (fields_.lineMode == 1) pixels = height;
    if (fields_.lineMode == 2) pixels = width * height;

    const int depth = pixelDepth();
    const int bytesPerPixel = calibration::bytesPerPixel(depth);
    if (count == 0.0) count = 1.0;
    const int64_t lineBytes = pixels * bytesPerPixel;
    // A size the buffers cannot have (negative, or beyond an int) is an allocation failure.
    const double total = static_cast<double>(lineBytes) * std::trunc(count);
    if (lineBytes < 0 || lineBytes > INT_MAX || !(total >= 0.0) || total > INT_MAX) return;
    state_.lineBytes = static_cast<int>(lineBytes);
    state_.statisticsBytes = static_cast<int>(total);
    platform::DebugPrintf("depth%d, bbp:%d, step:%d, size:%d\n", depth,
                          calibration::roundedBits(depth), state_.lineBytes,
                          state_.statisticsBytes);

    try {
        auto statistics = std::make_optional<std::vector<uint8_t>>(state_.statisticsBytes);
        state_.statisticsBuffer = std::move(statistics);
    } catch (const std::bad_alloc&) {
        return;
    } catch (const std::length_error&) {
        return;
    }
    try {
        state_.correctionBuffer.emplace(static_cast<size_t>(state_.statisticsBytes));
    } catch (const std::bad_alloc&) {
        state_.correctionBuffer.reset();
    } catch (const std::length_error&) {
        state_.correctionBuffer.reset();
    }
    enableControl(1044, false);

    if (dsnu) {
        writeRegisterBytes(device, "Shift", {4, 0, 0, 0});
        writeRegisterBytes(device, "ExposureTicksReg", {5, 0, 0, 0});
        writeRegisterBytes(device, "NoiseEnableReg", kOff);
        writeRegisterBytes(device, "NoiseOffsetReg", kOff);
    }
    state_.runMode = dsnu ? RunMode::DsnuStatistics : RunMode::PrnuStatistics;

    RunPlan plan;
    plan.mode = state_.runMode;
    plan.device = device;
    plan.sweep = state_.period;
    plan.lineMode = static_cast<LineMode>(std::clamp(fields_.lineMode, 0, 2));
    plan.lineBytes = state_.lineBytes;
    plan.bytesPerPixel = bytesPerPixel;
    plan.statisticsBytes = state_.statisticsBytes;
    plan.dpcPercent = fields_.dpcPercent;
    plan.darkValue = fields_.darkValue;
    startRun(std::move(plan));
}

void DlgProduct::onDifferenceOrQuotient() {
    if (!openDevice()) return;
    const int depth = pixelDepth();
    if (!state_.statisticsBuffer || !state_.correctionBuffer) return;
    const std::vector<uint8_t>& source = *state_.statisticsBuffer;
    std::vector<uint8_t>& destination = *state_.correctionBuffer;
    const size_t bytes = std::min({static_cast<size_t>(std::max(state_.statisticsBytes, 0)),
                                   source.size(), destination.size()});
    if (fields_.correctionType != 0)
        calibration::quotient(source.data(), destination.data(), bytes, depth, fields_.rateMax,
                              fields_.targetDark);
    else
        calibration::difference(source.data(), destination.data(), bytes, depth, fields_.rateMax,
                                fields_.targetDark);
}

void DlgProduct::onWriteHardware() {
    HwDevice* device = openDevice();
    if (!device) return;
    const char* name = nullptr;
    if (fields_.correctionType == 0) {
        name = "NoiseReg";
        platform::DebugOutput("Ready to write DSNU!\n");
    } else if (fields_.correctionType == 1) {
        name = "PRNUReg";
        platform::DebugOutput("Ready to write PRNU!\n");
    } else {
        return;
    }
    HwFeature* f = access_.find(device, name);
    if (!f) return;
    access_.writeBigEndian32(f, 1);
    if (writeAndWait(access_, device, waitPolicy_) == WaitResult::TimedOut) {
        // Saying "finished" here would hide a camera that never completed the command.
        platform::DebugPrintf("%s:no completion reported\n", name);
        warn(this, QString("%1: the camera did not report the end of the write.")
                       .arg(QString::fromLatin1(name)));
        return;
    }
    platform::DebugPrintf("%s:write finish!\n", name);
}

// ---------------------------------------------------------------------------------------------
// File merge

void DlgProduct::onMergeFiles() {
    if (!openDevice()) return;
    ui::OpenFileRequest open;
    open.parent = this;
    open.defaultName = QStringLiteral("*.*");
    open.multiple = true;
    QStringList paths = ui::askOpenFileNames(open);
    if (paths.isEmpty()) return;
    std::sort(paths.begin(), paths.end()); // ordinal, case-sensitive

    const QString firstName = QFileInfo(paths.first()).fileName();
    const qsizetype dot = firstName.lastIndexOf('.');
    const QString extension = dot < 0 ? QString() : firstName.mid(dot + 1);

    std::vector<QByteArray> contents;
    qint64 sum = 0;
    for (const QString& path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            warn(this, QString("Cannot open %1: %2").arg(path, file.errorString()));
            return;
        }
        const qint64 size = file.size();
        QByteArray bytes;
        try {
            bytes = file.readAll();
        } catch (const std::bad_alloc&) {
            warn(this, QString("Not enough memory to read %1.").arg(path));
            return;
        }
        if (bytes.size() != size || file.error() != QFileDevice::NoError) {
            warn(this, QString("Cannot read all of %1.").arg(path));
            return;
        }
        sum += size;
        contents.push_back(std::move(bytes));
    }
    if (sum <= 0) return;

    ui::SaveFileRequest save;
    save.parent = this;
    save.defaultName = calibration::mergeFileName(QTime::currentTime(), extension);
    save.defaultSuffix = extension;
    const QString target = ui::askSaveFileName(save);
    if (target.isEmpty()) return;

    // Written beside the target and renamed over it at the end: a failure leaves the old file.
    QSaveFile out(target);
    bool written = out.open(QIODevice::WriteOnly);
    for (const QByteArray& bytes : contents)
        written = written && out.write(bytes) == bytes.size();
    if (!written || !out.commit()) {
        warn(this, QString("Cannot write %1: %2").arg(target, out.errorString()));
        return;
    }
    platform::DebugPrintf("save file -> [%s]", target.toLocal8Bit().constData());
}

// ---------------------------------------------------------------------------------------------
// End of runs

void DlgProduct::runDone(int code, double value) {
    switch (code) {
    case 2:
        if (HwDevice* device = openDevice(); device && fields_.correctionType == 0) {
            writeRegisterBytes(device, "NoiseEnableReg", kOn);
            writeRegisterBytes(device, "Shift", kOff);
            writeRegisterBytes(device, "NoiseOffsetReg", {0, 0, 0, 0xAA});
        }
        [[fallthrough]];
    case 3:
        if (state_.correctionBuffer && state_.statisticsBuffer) {
            const int64_t wanted = state_.period.total() * int64_t{state_.lineBytes};
            const size_t bytes =
                std::min({static_cast<size_t>(std::max<int64_t>(wanted, 0)),
                          state_.statisticsBuffer->size(), state_.correctionBuffer->size()});
            std::copy_n(state_.statisticsBuffer->begin(), bytes, state_.correctionBuffer->begin());
        }
        enableControl(1044, true);
        break;
    case 4:
        enableControl(1045, true);
        break;
    case 5:
        state_.runMode = RunMode::Idle;
        enableControl(1111, true);
        if (value > fields_.channelStdLimit)
            warn(this, QStringLiteral("通道有问题，标准差大于3"), QStringLiteral("ERROR"));
        break;
    case 8:
        state_.runMode = RunMode::Idle;
        enableControl(1057, true);
        queueCommand(1057);
        break;
    default:
        break;
    }
    show();
}

namespace {

// The control whose arming disabled it, per run mode (0: none).
int armedControl(RunMode mode) {
    switch (mode) {
    case RunMode::PrnuStatistics:
    case RunMode::DsnuStatistics:
        return 1044;
    case RunMode::Photoelectric:
        return 1045;
    case RunMode::ChannelTest:
        return 1111;
    case RunMode::DefectStatistics:
        return 1057;
    default:
        return 0;
    }
}

void fillDefects(DefectList& list, const std::vector<uint32_t>& defects) {
    list.fill(0);
    std::copy_n(defects.begin(), std::min(defects.size(), list.size()), list.begin());
}

} // namespace

void DlgProduct::runFinished(const RunResult& result) {
    // A result of a run that has since been replaced by another arming.
    if (result.mode != state_.runMode) return;
    switch (result.code) {
    case 0:
        state_.runMode = RunMode::Idle;
        if (const int id = armedControl(result.mode)) enableControl(id, true);
        warn(this, QString::fromStdString(result.error));
        return;
    case 2:
    case 3:
        if (state_.statisticsBuffer) {
            std::vector<uint8_t>& buffer = *state_.statisticsBuffer;
            std::copy_n(result.statistics.begin(),
                        std::min(result.statistics.size(), buffer.size()), buffer.begin());
        }
        emit MsgRunDone(result.code, result.value);
        return;
    case 4:
    case 5:
        emit MsgRunDone(result.code, result.value);
        return;
    case 6:
    case 7: {
        const bool light = result.code == 6;
        fillDefects(light ? state_.lightDefects : state_.darkDefects, result.defects);
        state_.runMode = RunMode::Idle;
        platform::DebugPrintf(light ? "Light-DPC finish: %d defects\n"
                                    : "Dark-DPC finish: %d defects\n",
                              static_cast<int>(result.defectsFound));
        return;
    }
    case 8:
        fillDefects(state_.lightDefects, result.defects);
        onMergeDefects();
        emit MsgRunDone(8, 0);
        return;
    default:
        return;
    }
}

} // namespace vyn
