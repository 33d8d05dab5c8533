// Placeholder until the C calls land.
#include "sdk/gev/gev.h"
