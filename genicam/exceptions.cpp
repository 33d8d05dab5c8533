#include "genicam/exceptions.h"

#include <string_view>

namespace genicam {

GenericException::GenericException(std::string description, std::string sourceFileName,
                                   unsigned sourceLine)
    : description_(std::move(description)), source_(std::move(sourceFileName)), line_(sourceLine) {
    what_ = description_;
    if (!source_.empty()) {
        what_ += " (file '" + source_ + "', line " + std::to_string(line_) + ")";
    }
}

template <class E> void Throw(std::string description, SourceLocation where) {
    std::string_view file = where.file;
    if (auto slash = file.find_last_of('/'); slash != std::string_view::npos) {
        file.remove_prefix(slash + 1);
    }
    throw E(std::move(description), std::string(file), where.line);
}

template void Throw<GenericException>(std::string, SourceLocation);
template void Throw<RuntimeException>(std::string, SourceLocation);
template void Throw<InvalidArgumentException>(std::string, SourceLocation);
template void Throw<OutOfRangeException>(std::string, SourceLocation);
template void Throw<AccessException>(std::string, SourceLocation);
template void Throw<LogicalErrorException>(std::string, SourceLocation);
template void Throw<TimeoutException>(std::string, SourceLocation);
template void Throw<PropertyException>(std::string, SourceLocation);

} // namespace genicam
