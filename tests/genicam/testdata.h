// The public description files of real devices in the shared test data (GENICAM_TESTDATA_DIR).
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace genicam::test {

// File names of every .xml and .zip description, sorted; empty when the data is missing.
inline std::vector<std::string> DescriptionFiles() {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(GENICAM_TESTDATA_DIR, ec)) {
        const std::string ext = e.path().extension().string();
        if (ext == ".xml" || ext == ".zip") files.push_back(e.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A test data file by name.
inline std::string ReadDescriptionFile(const std::string& name) {
    return ReadFile(std::filesystem::path(GENICAM_TESTDATA_DIR) / name);
}

// A file name as a test case name (letters, digits and underscores).
inline std::string CaseName(std::string name) {
    if (name.empty()) return "none";
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

} // namespace genicam::test
