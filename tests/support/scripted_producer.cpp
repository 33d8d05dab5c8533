// A producer plug-in with scripted answers, for discovery tests.
//
// The script comes from the environment variable SCRIPT_<file name> (with every character that
// is not a letter or digit turned into '_', e.g. SCRIPT_usbcam_cti): space-separated words
//   count=N      HWDiscoveryDevices reports N devices (default 1)
//   fail=I,J     HWEnsureGrabberServer fails for these indices
//   accept=TEXT  Camera Link: accept only identifiers containing TEXT (default: all)
//   name=TEXT    every device is named TEXT, with %XX standing for the byte XX (hex), so that
//                names may hold spaces and control characters (default: <file>-device-<index>)
// When SCRIPT_LOAD_LOG names a file, the producer appends its file name to it when loaded; when
// SCRIPT_STREAM_LOG names one, HWDevOpenDataStream appends "<file>\t<index>\t<configuration
// file>" lines to it.
// Build variants leave out HWDiscoveryDevices (SCRIPTED_NO_DISCOVERY) or HWEnsureGrabberServer
// (SCRIPTED_NO_ENSURE).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <set>
#include <sstream>
#include <string>

#include "hwproducer.h"

namespace {

std::string ownFileName() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&ownFileName), &info) || !info.dli_fname) return "unknown";
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct Script {
    int count = 1;
    std::set<int> fail;
    std::string accept;
    std::string name;
};

std::string percentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

Script readScript() {
    std::string name = ownFileName();
    std::string var = "SCRIPT_";
    for (char c : name)
        var += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    Script s;
    const char* text = std::getenv(var.c_str());
    if (!text) return s;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        if (word.rfind("count=", 0) == 0) {
            s.count = std::atoi(word.c_str() + 6);
        } else if (word.rfind("fail=", 0) == 0) {
            std::istringstream list(word.substr(5));
            std::string item;
            while (std::getline(list, item, ','))
                s.fail.insert(std::atoi(item.c_str()));
        } else if (word.rfind("accept=", 0) == 0) {
            s.accept = word.substr(7);
        } else if (word.rfind("name=", 0) == 0) {
            s.name = percentDecoded(word.substr(5));
        }
    }
    return s;
}

__attribute__((constructor)) void logLoad() {
    if (const char* log = std::getenv("SCRIPT_LOAD_LOG")) {
        if (FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "%s\n", ownFileName().c_str());
            std::fclose(f);
        }
    }
}

} // namespace

#ifndef SCRIPTED_NO_DISCOVERY
HW_EXPORT int HWDiscoveryDevices(int* count) {
    if (!count) return -1002;
    *count = readScript().count;
    return *count ? 0 : -1002;
}
#endif

#ifndef SCRIPTED_NO_ENSURE
HW_EXPORT int HWEnsureGrabberServer(int index, char* text) {
    Script s = readScript();
    if (s.fail.count(index)) return -1019;
    if (text && text[0] != '\0') // Camera Link: text is a port identifier to match
        return s.accept.empty() || std::strstr(text, s.accept.c_str()) ? 0 : -1019;
    if (!s.name.empty())
        std::snprintf(text, 512, "%s", s.name.c_str());
    else
        std::snprintf(text, 512, "%s-device-%d", ownFileName().c_str(), index);
    return 0;
}
#endif

HW_EXPORT int HWOpenDevice(int, void**, void**) {
    return -1006;
}
HW_EXPORT int HWDevClose(void*, void*) {
    return 0;
}
HW_EXPORT int HWGetXml(void*, void*, size_t*) {
    return -1003;
}
HW_EXPORT int HWDevOpenDataStream(HwStream*, int index, const char* configFile, void*, void*) {
    if (const char* log = std::getenv("SCRIPT_STREAM_LOG")) {
        if (FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "%s\t%d\t%s\n", ownFileName().c_str(), index,
                         configFile ? configFile : "(null)");
            std::fclose(f);
        }
    }
    return -1003;
}
HW_EXPORT int HWDSClose(HwStream* s) {
    return s ? 0 : -1002;
}
HW_EXPORT int HWDSAnnounceBuffer(HwStream* s, uint64_t, uint64_t, uint64_t) {
    return s ? -1009 : -1002;
}
HW_EXPORT int HWDSGetBufferInfo(HwStream* s) {
    return s ? 0 : -1002;
}
HW_EXPORT int HWDSStartAcquisition(HwStream* s) {
    return s ? 0 : -1002;
}
HW_EXPORT int HWDSStopAcquisition(HwStream* s) {
    return s ? 0 : -1002;
}
HW_EXPORT int HWEventGetData(HwStream* s, void*, size_t*, uint32_t) {
    return s ? -1011 : -1002;
}
HW_EXPORT int HWDSQueueBuffer(HwStream* s, HwBuffer*) {
    return s ? 0 : -1002;
}
HW_EXPORT int HWReadPort(void*, uint64_t, void*, size_t*) {
    return -1006;
}
HW_EXPORT int HWWritePort(void*, uint64_t, const void*, size_t*) {
    return -1006;
}
