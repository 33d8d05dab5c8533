// The exception family of the node-map engine. Every failure of a node or of the node map is a
// GenericException (or a subclass) carrying a description meant for a user, the name of the
// source that raised it and a line. Ports raise RuntimeException with their own source name,
// e.g. RuntimeException("read failed", "ioDriver\\hwportcustom", 125).
#pragma once

#include <stdexcept>
#include <string>

namespace genicam {

class GenericException : public std::exception {
public:
    GenericException(std::string description, std::string sourceFileName = {},
                     unsigned sourceLine = 0);

    // The text alone, e.g. "Node 'Width': value 7 is above the maximum 6".
    const std::string& GetDescription() const noexcept { return description_; }
    const std::string& GetSourceFileName() const noexcept { return source_; }
    unsigned GetSourceLine() const noexcept { return line_; }
    // Description, source and line in one text.
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string description_;
    std::string source_;
    unsigned line_;
    std::string what_;
};

#define GENICAM_DECLARE_EXCEPTION(Name)                                                            \
    class Name : public GenericException {                                                         \
    public:                                                                                        \
        using GenericException::GenericException;                                                  \
    }

GENICAM_DECLARE_EXCEPTION(RuntimeException);         // device or port failed
GENICAM_DECLARE_EXCEPTION(InvalidArgumentException); // malformed input, bad parameter
GENICAM_DECLARE_EXCEPTION(OutOfRangeException);      // value outside Min/Max/Inc or a length
GENICAM_DECLARE_EXCEPTION(AccessException);          // node not readable/writable, no map
GENICAM_DECLARE_EXCEPTION(LogicalErrorException);    // inconsistent description (cycles, ...)
GENICAM_DECLARE_EXCEPTION(TimeoutException);
GENICAM_DECLARE_EXCEPTION(PropertyException); // missing or wrong element in a node

#undef GENICAM_DECLARE_EXCEPTION

// Where an exception was raised. (std::source_location needs compiler support that not every
// supported compiler has; the builtins below work with gcc and clang.)
struct SourceLocation {
    const char* file;
    unsigned line;
    static constexpr SourceLocation current(const char* f = __builtin_FILE(),
                                            unsigned l = __builtin_LINE()) {
        return {f, l};
    }
};

// Throws E with the caller's file (base name) and line.
template <class E>
[[noreturn]] void Throw(std::string description, SourceLocation where = SourceLocation::current());

} // namespace genicam
