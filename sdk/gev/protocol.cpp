// Placeholder until the codecs land.
#include "sdk/gev/protocol.h"
