// dlg_product_maintenance.cpp - the factory panel's defect-pixel group and maintenance tools
// (serial number, aging log, channel test, equal rows, XML upload).
#include "factory/dlg_product.h"

namespace vyn {

void DlgProduct::onLightField() {}
void DlgProduct::onDarkField() {}
void DlgProduct::onDefectStatistics() {}
void DlgProduct::onMergeDefects() {}
void DlgProduct::onDefectWrite() {}
void DlgProduct::onWriteSerial() {}
void DlgProduct::onReadSerial() {}
void DlgProduct::onAging() {}
void DlgProduct::agingTick() {}
void DlgProduct::onChannelTest() {}
void DlgProduct::onEqualRows() {}
void DlgProduct::onUploadXml() {}

} // namespace vyn
