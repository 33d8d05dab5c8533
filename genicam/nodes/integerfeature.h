// IInteger on top of a node kind: the public, locked and checked side of an integer node.
#pragma once

#include "genicam/builder.h"
#include "genicam/exceptions.h"
#include "genicam/iinteger.h"
#include "genicam/nodemap.h"
#include "genicam/xmlreader.h"

namespace genicam {

// Adds the public IInteger side to Base, which supplies storage and limits through its Do...
// overrides. Public value calls open a map operation first, then check access, then go through the
// Node read and write functions. Keep that order: the operation object lives to the end of the
// method, so checks and transfer belong to the same operation.
template <class Base> class IntegerFeature : public Base, public IInteger {
public:
    using Base::Base;

    EInterfaceType GetPrincipalInterfaceType() const override { return intfIInteger; }

    int64_t GetValue(bool verify = false, bool ignoreCache = false) override {
        NodeMap::Operation op(this->map_);
        this->CheckReadable();
        return this->ReadInt(verify, ignoreCache);
    }

    // With verify false the range and increment checks are skipped, but the access check still
    // applies.
    void SetValue(int64_t value, bool verify = true) override {
        NodeMap::Operation op(this->map_);
        this->CheckWritable();
        if (verify) {
            // The limits are read at each call because they may come from other nodes. The minimum
            // is also the base from which the increment is counted.
            const int64_t mn = this->ReadIntMin(), mx = this->ReadIntMax();
            if (value < mn) {
                this->template Fail<OutOfRangeException>("value " + std::to_string(value) +
                                                         " is below the minimum " +
                                                         std::to_string(mn));
            }
            if (value > mx) {
                this->template Fail<OutOfRangeException>("value " + std::to_string(value) +
                                                         " is above the maximum " +
                                                         std::to_string(mx));
            }
            const int64_t inc = this->ReadIntInc();
            // Valid values are min + k * inc. With min 3 and inc 4, 11 passes (8 % 4 is 0) and 12
            // fails (9 % 4 is 1). The subtraction is unsigned because the distance can exceed
            // int64_t, for example from INT64_MIN to INT64_MAX; it is exact since value >= mn was
            // checked above. Testing inc > 1 first also rules out division by zero and a negative
            // increment turning into a huge unsigned one.
            if (inc > 1 && (static_cast<uint64_t>(value) - static_cast<uint64_t>(mn)) %
                                   static_cast<uint64_t>(inc) !=
                               0) {
                this->template Fail<OutOfRangeException>(
                    "value " + std::to_string(value) + " is not the minimum " + std::to_string(mn) +
                    " plus a multiple of the increment " + std::to_string(inc));
            }
        }
        this->WriteInt(value, verify);
        // Reached only when the write did not throw, so a failed write reports no change from
        // here.
        this->map_.Changed(this, false);
    }

    // The limits can be asked for without read access: there is no CheckReadable() here, nor in
    // GetMax() and GetInc().
    int64_t GetMin() override {
        NodeMap::Operation op(this->map_);
        return this->ReadIntMin();
    }
    int64_t GetMax() override {
        NodeMap::Operation op(this->map_);
        return this->ReadIntMax();
    }
    int64_t GetInc() override {
        NodeMap::Operation op(this->map_);
        return this->ReadIntInc();
    }
    ERepresentation GetRepresentation() override { return representation_; }
    std::string GetUnit() override { return this->Unit(); }

    // Takes the two presentation properties itself and leaves the rest to Base, so it works the
    // same for every node kind it wraps.
    bool Configure(const XmlProperty& p, Builder& b) override {
        if (p.tag == "Representation") {
            static constexpr std::pair<std::string_view, ERepresentation> kNames[] = {
                {"Linear", Linear},         {"Logarithmic", Logarithmic},
                {"Boolean", Boolean},       {"PureNumber", PureNumber},
                {"HexNumber", HexNumber},   {"IPV4Address", IPV4Address},
                {"MACAddress", MACAddress},
            };
            for (auto& [n, r] : kNames) {
                // An unknown name leaves the representation as it was, PureNumber by default, and
                // the property still counts as handled.
                if (p.text == n) representation_ = r;
            }
            return true;
        }
        if (p.tag == "Unit") {
            this->SetUnit(p.text);
            return true;
        }
        return Base::Configure(p, b);
    }

protected:
    // The float view is derived from the integer hooks, so Base needs no float code. Integers
    // beyond 2^53 in magnitude may be rounded by the conversion.
    double DoReadFloat(bool verify, bool ignoreCache) override {
        return static_cast<double>(this->DoReadInt(verify, ignoreCache));
    }
    double DoFloatMin() override { return static_cast<double>(this->DoIntMin()); }
    double DoFloatMax() override { return static_cast<double>(this->DoIntMax()); }

    ERepresentation representation_ = PureNumber;
};

} // namespace genicam
