/*
 * Builds the dialog that picks which eight bits of a deep sample are displayed and whether the
 * information line is drawn. The position in the list is the window index itself, so the emitted
 * number can be stored without translation. Both controls get their starting state before the
 * signals are connected, so opening the dialog reports no change.
 */
#include "view/dlg_display_setting.h"

#include "resources/artwork.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

#include <algorithm>

namespace vyn {

QStringList CDlgDisplaySetting::bitRanges(int depth) {
    QStringList entries;
    // The highest bits come first: depth 12 gives "4-11 bit" down to "0-7 bit", depth 8 just "0-7
    // bit".
    for (int n = depth - 8; n >= 0; --n)
        entries << QString::asprintf("%d-%d bit", n, n + 7);
    return entries;
}

CDlgDisplaySetting::CDlgDisplaySetting(int depth, int64_t bitWindow, bool showInfo, QWidget* parent)
    : QDialog(parent) {
    setObjectName("displaySettingDialog");
    setWindowTitle("Display Setting");
    setWindowIcon(art::icon(art::Icon::Application));

    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel("Bit Range", this), 0, 0);
    bitRange_ = new QComboBox(this);
    bitRange_->setObjectName("bitRange");
    bitRange_->addItems(bitRanges(depth));
    layout->addWidget(bitRange_, 0, 1);
    information_ = new QCheckBox("Display Infomation", this);
    information_->setObjectName("displayInformation");
    layout->addWidget(information_, 1, 0, 1, 2);

    // A window index from a deeper format shows as the last window of this one.
    const int last = static_cast<int>(bitRange_->count()) - 1;
    // Window 4 kept from a 12-bit format becomes entry 2 at depth 10.
    bitRange_->setCurrentIndex(
        depth == 8 ? 0 : static_cast<int>(std::clamp<int64_t>(bitWindow, 0, last)));
    information_->setChecked(showInfo);

    connect(bitRange_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0) emit bitWindowChanged(index);
    });
    connect(information_, &QCheckBox::toggled, this, &CDlgDisplaySetting::showInfoChanged);
}

} // namespace vyn
