/*
 * Turns enumeration codes into short texts by plain switches. The results are string literals, so
 * callers may keep the pointers and must not free them.
 */
#include "genicam/types.h"

namespace genicam {

const char* AccessModeName(EAccessMode mode) {
    switch (mode) {
    case NI:
        return "NI";
    case NA:
        return "NA";
    case WO:
        return "WO";
    case RO:
        return "RO";
    case RW:
        return "RW";
    // Takes in _UndefinedAccesMode as well as integers cast to the enum that match no enumerator.
    default:
        return "?";
    }
}

const char* VisibilityName(EVisibility visibility) {
    switch (visibility) {
    case Beginner:
        return "Beginner";
    case Expert:
        return "Expert";
    case Guru:
        return "Guru";
    case Invisible:
        return "Invisible";
    default:
        return "?";
    }
}

const char* InterfaceTypeName(EInterfaceType type) {
    switch (type) {
    case intfIValue:
        return "IValue";
    case intfIBase:
        return "IBase";
    case intfIInteger:
        return "IInteger";
    case intfIBoolean:
        return "IBoolean";
    case intfICommand:
        return "ICommand";
    case intfIFloat:
        return "IFloat";
    case intfIString:
        return "IString";
    case intfIRegister:
        return "IRegister";
    case intfICategory:
        return "ICategory";
    case intfIEnumeration:
        return "IEnumeration";
    case intfIEnumEntry:
        return "IEnumEntry";
    case intfIPort:
        return "IPort";
    }
    // Reached only by a value outside the enumerators, since each of them returns inside the
    // switch. A new interface type needs its own case, or it prints as "?".
    return "?";
}

} // namespace genicam
