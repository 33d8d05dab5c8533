// IFloat on top of a node kind: the public, locked and checked side of a float node.
#pragma once

#include "genicam/builder.h"
#include "genicam/exceptions.h"
#include "genicam/ifloat.h"
#include "genicam/nodemap.h"
#include "genicam/xmlreader.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace genicam {

template <class Base> class FloatFeature : public Base, public IFloat {
public:
    using Base::Base;

    EInterfaceType GetPrincipalInterfaceType() const override { return intfIFloat; }

    double GetValue(bool verify = false, bool ignoreCache = false) override {
        NodeMap::Operation op(this->map_);
        this->CheckReadable();
        return this->ReadFloat(verify, ignoreCache);
    }

    void SetValue(double value, bool verify = true) override {
        NodeMap::Operation op(this->map_);
        this->CheckWritable();
        if (verify) {
            const double mn = this->ReadFloatMin(), mx = this->ReadFloatMax();
            if (std::isnan(value))
                this->template Fail<OutOfRangeException>("value is not a number");
            if (value < mn) {
                this->template Fail<OutOfRangeException>("value " + Text(value) +
                                                         " is below the minimum " + Text(mn));
            }
            if (value > mx) {
                this->template Fail<OutOfRangeException>("value " + Text(value) +
                                                         " is above the maximum " + Text(mx));
            }
        }
        this->WriteFloat(value, verify);
        this->map_.Changed(this, false);
    }

    double GetMin() override {
        NodeMap::Operation op(this->map_);
        return this->ReadFloatMin();
    }
    double GetMax() override {
        NodeMap::Operation op(this->map_);
        return this->ReadFloatMax();
    }
    bool HasInc() override { return inc_ > 0; }
    double GetInc() override { return inc_; }
    ERepresentation GetRepresentation() override { return representation_; }
    std::string GetUnit() override { return this->Unit(); }
    EDisplayNotation GetDisplayNotation() override { return notation_; }
    int64_t GetDisplayPrecision() override { return precision_; }

    bool Configure(const XmlProperty& p, Builder& b) override {
        if (p.tag == "Representation") {
            if (p.text == "Linear")
                representation_ = Linear;
            else if (p.text == "Logarithmic")
                representation_ = Logarithmic;
            else if (p.text == "PureNumber")
                representation_ = PureNumber;
            return true;
        }
        if (p.tag == "Unit") {
            this->SetUnit(p.text);
            return true;
        }
        if (p.tag == "DisplayNotation") {
            if (p.text == "Fixed")
                notation_ = fnFixed;
            else if (p.text == "Scientific")
                notation_ = fnScientific;
            else
                notation_ = fnAutomatic;
            return true;
        }
        if (p.tag == "DisplayPrecision") {
            precision_ = b.Int(this, p);
            return true;
        }
        if (p.tag == "Inc") {
            inc_ = b.Float(this, p);
            return true;
        }
        return Base::Configure(p, b);
    }

protected:
    static std::string Text(double v) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%g", v);
        return buf;
    }
    int64_t DoReadInt(bool verify, bool ignoreCache) override {
        double d = this->DoReadFloat(verify, ignoreCache);
        if (std::isnan(d)) return 0;
        if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
        if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
        return std::llround(d);
    }
    void DoWriteInt(int64_t value, bool verify) override {
        this->DoWriteFloat(static_cast<double>(value), verify);
    }
    int64_t DoIntMin() override { return DoReadIntBound(this->DoFloatMin()); }
    int64_t DoIntMax() override { return DoReadIntBound(this->DoFloatMax()); }
    static int64_t DoReadIntBound(double d) {
        if (std::isnan(d)) return 0;
        if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
        if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(d);
    }

    ERepresentation representation_ = PureNumber;
    EDisplayNotation notation_ = fnAutomatic;
    int64_t precision_ = 6;
    double inc_ = 0;
};

} // namespace genicam
