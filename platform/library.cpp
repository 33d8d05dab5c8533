#include "platform/library.h"

#include <dlfcn.h>

namespace platform {

void* LoadLibrary(const std::string& path, std::string* error) {
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module && error) {
        const char* message = dlerror();
        *error = message ? message : "unknown loader error";
    }
    return module;
}

void* GetProcAddress(void* module, const char* name) {
    if (!module || !name) return nullptr;
    return dlsym(module, name);
}

void FreeLibrary(void* module) {
    if (module) dlclose(module);
}

} // namespace platform
