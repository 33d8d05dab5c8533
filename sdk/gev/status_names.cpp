#include "sdk/gev/gev.h"

extern "C" const char* GEV_StatusName(GEV_STATUS) {
    return nullptr;
}
