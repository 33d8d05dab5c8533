// dlg_product_pe.cpp - the factory panel's photoelectric group.
#include "factory/dlg_product.h"

namespace vyn {

void DlgProduct::onArmPhotoelectric() {}
void DlgProduct::onGeneratePe() {}
void DlgProduct::onStoredPe() {}

} // namespace vyn
