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

template <class E> void Throw(std::string description, std::source_location where) {
    std::string_view file = where.file_name();
    if (auto slash = file.find_last_of('/'); slash != std::string_view::npos) {
        file.remove_prefix(slash + 1);
    }
    throw E(std::move(description), std::string(file), where.line());
}

template void Throw<GenericException>(std::string, std::source_location);
template void Throw<RuntimeException>(std::string, std::source_location);
template void Throw<InvalidArgumentException>(std::string, std::source_location);
template void Throw<OutOfRangeException>(std::string, std::source_location);
template void Throw<AccessException>(std::string, std::source_location);
template void Throw<LogicalErrorException>(std::string, std::source_location);
template void Throw<TimeoutException>(std::string, std::source_location);
template void Throw<PropertyException>(std::string, std::source_location);

} // namespace genicam
