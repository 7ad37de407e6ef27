#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/FileUtils.h"

namespace settings_test {

// A fresh folder per test, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string tmpl = ::testing::TempDir() + "tavelin-settingsXXXXXX";
        if (::mkdtemp(tmpl.data()) != nullptr) {
            path = tmpl;
        }
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return path + "/" + name; }

    std::string path;
};

inline std::string readAll(const std::string& path) {
    std::string out;
    GLOBAL::readWholeFile(path, out);
    return out;
}

inline bool writeAll(const std::string& path, const std::string& content) {
    return GLOBAL::writeFileAtomically(path, content, 0644);
}

}  // namespace settings_test
