// Register-backed nodes share this base: the address (constants and pAddress terms summed, plus
// pIndex times Offset/pOffset), the length, the port, the access mode, caching and byte order.
// Register itself exposes the raw bytes.
#pragma once

#include "genicam/iregister.h"
#include "genicam/node.h"

#include <memory>
#include <vector>

namespace genicam {

class PortNode;

class RegisterBase : public Node, public IRegister {
public:
    // Longest register the engine reads in one piece.
    static constexpr int64_t kMaxLength = int64_t(16) << 20;

    using Node::Node;

    // IRegister
    void Get(uint8_t* buffer, int64_t length, bool verify = false,
             bool ignoreCache = false) override;
    void Set(const uint8_t* buffer, int64_t length, bool verify = true) override;
    int64_t GetLength() override;
    int64_t GetAddress() override;
    ECachingMode GetCachingMode() const override { return static_cast<ECachingMode>(caching_); }

    bool Configure(const XmlProperty& p, Builder& b) override;
    void InvalidateCache() override {
        Node::InvalidateCache();
        cacheValid_ = false;
    }

protected:
    int64_t Address();
    int64_t Length();
    // Reads the register (from the cache when allowed) into `out`, which holds Length() bytes.
    void ReadBytes(uint8_t* out, int64_t length, bool ignoreCache);
    void WriteBytes(const uint8_t* in, int64_t length);
    EAccessMode BaseAccess() override;
    bool OwnVolatile() override { return caching_ == NoCache; }

    bool littleEndian_ = true;

private:
    // Address parts most registers do not use.
    struct Indexing {
        Node* index = nullptr;
        int64_t offset = 0;
        Node* offsetRef = nullptr;
        Node* lengthRef = nullptr;
        Node* portRef = nullptr; // the pPort target, when it is not a Port
    };
    Indexing& indexing();

    uint8_t* CacheFor(size_t n); // room for a cached value of n bytes

    int64_t address_ = 0;
    Node** addressRefs_ = nullptr; // pAddress terms, in the map's arena
    int64_t length_ = 4;
    PortNode* port_ = nullptr;
    std::unique_ptr<Indexing> indexing_;
    // The cached value: in the node up to 8 bytes (nearly every register), else on the heap.
    std::unique_ptr<uint8_t[]> bigCache_;
    uint8_t smallCache_[8] = {};
    uint32_t cacheSize_ = 0;
    uint16_t addressRefCount_ = 0;
    uint8_t mode_ = RO;
    uint8_t caching_ = WriteThrough;
    bool cacheValid_ = false;
};

// Register: raw bytes.
class RegisterNode final : public RegisterBase {
public:
    using RegisterBase::RegisterBase;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIRegister; }
};

// Integer encoding shared by IntReg, MaskedIntReg and StructEntry: `length` bytes (1 to 8).
uint64_t DecodeUnsigned(const uint8_t* bytes, int64_t length, bool littleEndian);
void EncodeUnsigned(uint64_t value, uint8_t* bytes, int64_t length, bool littleEndian);

} // namespace genicam
