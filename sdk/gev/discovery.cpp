// Placeholder until discovery lands.
#include "sdk/gev/device.h"
