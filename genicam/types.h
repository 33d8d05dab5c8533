// Codes shared by every node interface. The numeric values are the ones GenICam users know from
// GenApi, so they can travel unchanged through the flat C interface of the library.
#pragma once

#include <cstdint>

namespace genicam {

enum EInterfaceType : int {
    intfIValue = 0,
    intfIBase = 1,
    intfIInteger = 2,
    intfIBoolean = 3,
    intfICommand = 4,
    intfIFloat = 5,
    intfIString = 6,
    intfIRegister = 7,
    intfICategory = 8,
    intfIEnumeration = 9,
    intfIEnumEntry = 10,
    intfIPort = 11,
};

enum EAccessMode : int {
    NI = 0, // not implemented
    NA = 1, // not available
    WO = 2, // write-only
    RO = 3, // read-only
    RW = 4, // read-write
    _UndefinedAccesMode = 5,
};

enum EVisibility : int {
    Beginner = 0,
    Expert = 1,
    Guru = 2,
    Invisible = 3,
    _UndefinedVisibility = 99,
};

enum ERepresentation : int {
    Linear = 0,
    Logarithmic = 1,
    Boolean = 2,
    PureNumber = 3,
    HexNumber = 4,
    IPV4Address = 5,
    MACAddress = 6,
    _UndefinedRepresentation = 7,
};

enum ECachingMode : int {
    NoCache = 0,
    WriteThrough = 1,
    WriteAround = 2,
};

enum EDisplayNotation : int {
    fnAutomatic = 0,
    fnFixed = 1,
    fnScientific = 2,
};

// Short texts used by tools and messages: "RW", "Expert", "IInteger", ...
const char* AccessModeName(EAccessMode mode);
const char* VisibilityName(EVisibility visibility);
const char* InterfaceTypeName(EInterfaceType type);

} // namespace genicam
