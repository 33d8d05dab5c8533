// Shared-library loading by path with symbol lookup (dlopen/dlsym/dlclose).
#pragma once

#include <string>

namespace platform {

// Loads the library at `path` (RTLD_NOW | RTLD_LOCAL). Null on failure; `error` (if given)
// receives the loader's message.
void* LoadLibrary(const std::string& path, std::string* error = nullptr);

// The address of `name` in `module`, or null.
void* GetProcAddress(void* module, const char* name);

// Unloads a module returned by LoadLibrary; null does nothing.
void FreeLibrary(void* module);

} // namespace platform
