#pragma once

#include "genicam/ienumentry.h"
#include "genicam/inode.h"

namespace genicam {

class IEnumeration : virtual public INode {
public:
    // Every entry in description order, available or not (positions count this list).
    virtual const std::vector<IEnumEntry*>& GetEntries() const = 0;
    virtual int64_t GetIntValue(bool verify = false, bool ignoreCache = false) = 0;
    // Raises OutOfRangeException when no implemented, available entry has the value.
    virtual void SetIntValue(int64_t value, bool verify = true) = 0;
    // The entry whose value is the current value; nullptr when none matches.
    virtual IEnumEntry* GetCurrentEntry(bool verify = false, bool ignoreCache = false) = 0;
    virtual IEnumEntry* GetEntryByName(const std::string& symbolic) = 0;
    // Symbolic access; FromString raises InvalidArgumentException for an unknown name.
    virtual std::string ToString(bool verify = false, bool ignoreCache = false) = 0;
    virtual void FromString(const std::string& symbolic, bool verify = true) = 0;
};

} // namespace genicam
