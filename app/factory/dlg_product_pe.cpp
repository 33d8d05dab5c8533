// dlg_product_pe.cpp - the factory panel's photoelectric group: arming the live run over the
// exposure sweep, and the statistics of one point from images already on disk.
#include "factory/dlg_product.h"
#include "factory/maintenance.h"
#include "factory/pe_statistics.h"

#include "common/ui_seams.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>

#include <unistd.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <new>

namespace vyn {

namespace {

// Arms the live photoelectric run and evaluates a single point from stored images. Arming prepares
// the result file, checks the frame size, builds the sweep axes and allocates the buffers before
// handing a complete RunPlan to startRun(). The stored path checks folder and serial, then prints
// the line pointStatisticsFromFiles() returns. Handlers open the device and call store() before
// reading any of fields_.
constexpr int64_t kDefaultWidth = 8192;
constexpr int64_t kDefaultHeight = 5436;

// The folder exists and we may not write into it: no write permission for anyone (the
// read-only mark) or none for this process.
bool isReadOnlyFolder(const QString& path) {
    const QFileInfo info(path);
    // An empty path or a missing folder is not read-only, so the caller goes on.
    if (path.isEmpty() || !info.isDir()) return false;
    const auto anyWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    // The mode bits are tested separately because access() grants root writing even to a folder
    // marked 0555.
    if (!(info.permissions() & anyWrite)) return true;
    return ::access(QFile::encodeName(path).constData(), W_OK) != 0;
}

} // namespace

// Each failed check returns before startRun(), so the engine never receives a partly filled plan.
void DlgProduct::onArmPhotoelectric() {
    HwDevice* device = openDevice();
    if (!device) return;
    store();

    RunPlan plan;
    plan.mode = RunMode::Photoelectric;
    plan.device = device;
    plan.imagesPerPoint = fields_.peImagesPerPoint;
    plan.lightField = isChecked(1082);
    plan.saveImages = isChecked(1068);

    if (plan.saveImages) {
        plan.peFolder = state_.deviceFolder + "PE/";
        const QString peFolder = QString::fromLocal8Bit(plan.peFolder);
        if (!QDir().mkpath(peFolder)) {
            ui::message(this, QString("Cannot create the folder %1.").arg(peFolder), "错误");
            return;
        }
    }
    plan.resultFile = state_.deviceFolder + (plan.lightField ? "PELight.txt" : "PEDark.txt");
    {
        // Truncating drops the lines of an earlier run, since the engine only appends to this
        // file. The block closes it again before the run starts.
        QFile result(QString::fromLocal8Bit(plan.resultFile));
        if (!result.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            ui::message(this,
                        QString("Cannot create the file %1: %2.")
                            .arg(result.fileName(), result.errorString()),
                        "错误");
            return;
        }
    }

    const auto dimension = [this](const char* name, int64_t fallback) {
        HwFeature* f = feature(name);
        return f ? access_.int64(f, TARSEL_PROP_VALUE, fallback) : fallback;
    };
    const int64_t width = dimension("Width", kDefaultWidth);
    const int64_t height = dimension("Height", kDefaultHeight);
    plan.bytesPerPixel = pixelDepth() == 8 ? 1 : 2;
    // Dividing first keeps the size check itself from overflowing. With 2 bytes per pixel the
    // limit is 1073741823 pixels; at height 5436 a width up to 197524 passes.
    const int64_t limit = std::numeric_limits<int>::max() / plan.bytesPerPixel;
    if (width < 1 || height < 1 || width > limit / height) {
        ui::message(this,
                    QString("The camera's frame of %1 x %2 pixels cannot be measured.")
                        .arg(width)
                        .arg(height),
                    "错误");
        return;
    }
    // A line here is a whole frame: 8192 x 5436 pixels at 2 bytes give 89063424 bytes.
    plan.lineBytes = static_cast<int>(height * width * plan.bytesPerPixel);

    std::vector<PeriodAxis> axes;
    // This axis counts the images of one point, 0 to 15 for 16 images. It names no feature, so the
    // engine steps it without writing to the camera.
    PeriodAxis images;
    images.step = 1;
    images.start = 0;
    images.end = fields_.peImagesPerPoint - 1;
    images.current = 0;
    axes.push_back(images);

    // Without an exposure feature of integer or float type, the sweep keeps only the image axis
    // and the exposure stays as it is.
    if (HwFeature* exposure = feature("ExposureTime")) {
        int32_t type = 0;
        access_.readCode(exposure, TARSEL_PROP_INTERFACE_TYPE, &type);
        PeriodAxis axis;
        axis.step = fields_.peInterval;
        axis.feature = "ExposureTime";
        axis.device = device;
        // The end value is itself a point, hence one interval fewer than points: 10 points at
        // interval 100 span 900. Widening first keeps the product out of int.
        const int64_t span = int64_t{fields_.peInterval} * (fields_.pePoints - 1);
        if (type == TARSEL_INTERFACE_INTEGER) {
            const int64_t minimum = access_.int64(exposure, TARSEL_PROP_MINIMUM);
            axis.start = axis.current = minimum;
            axis.end = span + minimum;
            access_.writeInt64(exposure, minimum);
            // The engine needs the type to choose between an integer and a real write at each
            // exposure step.
            plan.exposureType = type;
            axes.push_back(axis);
        } else if (type == TARSEL_INTERFACE_FLOAT) {
            const double minimum = access_.real(exposure, TARSEL_PROP_MINIMUM);
            // A minimum that no integer axis can hold gives no exposure axis.
            if (std::isfinite(minimum) && std::fabs(minimum) < 1e18) {
                axis.start = axis.current = static_cast<int64_t>(minimum);
                axis.end = span + axis.start;
                access_.writeDouble(exposure, minimum);
                plan.exposureType = type;
                axes.push_back(axis);
            }
        }
    }
    state_.period.arm(std::move(axes));
    state_.lineBytes = plan.lineBytes;

    // Room for every frame of one point. The product is taken in size_t because 32 frames of
    // 89063424 bytes already exceed int.
    const size_t bufferBytes =
        static_cast<size_t>(fields_.peImagesPerPoint) * static_cast<size_t>(plan.lineBytes);
    // Old buffers are released first, so they need not fit in memory beside the new ones.
    state_.statisticsBuffer.reset();
    state_.correctionBuffer.reset();
    try {
        state_.statisticsBuffer.emplace(bufferBytes, 0);
        state_.correctionBuffer.emplace(bufferBytes, 0);
    } catch (const std::bad_alloc&) {
        // The first buffer may exist when the second fails; both are dropped so that neither
        // remains alone.
        state_.statisticsBuffer.reset();
        state_.correctionBuffer.reset();
        ui::message(this, "内存不足，空间申请不到.", "错误");
        return;
    }

    enableControl(1045, false);
    state_.runMode = RunMode::Photoelectric;
    // The sweep is copied after arming and before the plan is moved away.
    plan.sweep = state_.period;
    startRun(std::move(plan));
}

void DlgProduct::onGeneratePe() {
    if (!openDevice()) return;
    store();
}

void DlgProduct::onStoredPe() {
    if (!openDevice()) return;
    store();

    const QLineEdit* baseEdit = edit(1075);
    const QString base = baseEdit ? baseEdit->text() : QString();
    if (isReadOnlyFolder(base)) {
        ui::message(this, "权限不够无法写入.", "ERROR");
        return;
    }
    const QLineEdit* serialEdit = edit(1051);
    const QString serial = serialEdit ? serialEdit->text() : fields_.serialText;
    // The serial becomes part of a path, so a separator in it must be refused before the folder is
    // built.
    if (!isPlainName(serial)) {
        ui::message(this, QString("The serial number \"%1\" cannot name a folder.").arg(serial),
                    "ERROR");
        return;
    }

    const bool light = isChecked(1082);
    // The live run keeps its images in "PE/"; older series lie in the device folder itself.
    std::string folder = deviceFolderPath(base, serial).toLocal8Bit().toStdString();
    // Image 0 of the chosen field decides which layout is read.
    if (QFileInfo::exists(QString::fromLocal8Bit(folder + "PE/" + peImageName(light, 0))))
        folder += "PE/";

    const StoredPointResult result = pointStatisticsFromFiles(
        folder, light, fields_.pePointIndex, fields_.peImagesPerPoint, fields_.peShift);
    if (result.outOfMemory) return;
    if (!result.error.empty()) {
        ui::message(this, QString::fromLocal8Bit(result.error), "ERROR");
        return;
    }
    std::cout << result.line << std::flush;
}

} // namespace vyn
