// The makers' serial libraries (clser*.so) and a SerialLine over one of their ports.
#pragma once

#include "genicam/clprotocol/clprotocol.h"

#include <memory>
#include <string>
#include <vector>

namespace clprotocol {

// The libraries to load, in order: the folders of `serialPath` (colon-separated, empty entries
// skipped), each folder's clser*.so by name, then `simulated` when it is not empty and not
// already listed. Files are compared by their resolved paths.
std::vector<std::string> SerialLibraryFiles(const char* serialPath, const std::string& simulated);

// True when a TARSEL_SIMULATE value names "cl" (an entry "cl" or "cl:<n>").
bool SimulateNamesCl(const char* simulate);

// The folder of the shared object holding this code (the program's library), "" if unknown.
std::string OwnLibraryFolder();

// Every port of every loaded library ("<manufacturer>#<library's port identifier>").
std::vector<std::string> SerialPortIds();

// Opens a port by identifier. Unknown identifiers raise InvalidArgumentException, a port in
// use or a failing library RuntimeException.
std::unique_ptr<SerialLine> OpenSerialPort(const std::string& portId);

} // namespace clprotocol
