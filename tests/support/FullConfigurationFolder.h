#pragma once
// The reader's configuration folder on a file system of its own, in a mount namespace of the
// test process (the program, its child, shares it), so that a test can fill it to the last
// byte and free it again without touching anything outside the build's root prefix.

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/Constants.h"

class FullConfigurationFolder {
public:
    // Mounts a small tmpfs on the configuration folder; false, with why, where this process
    // may not have a mount namespace of its own.
    static bool mountPrivate(std::string& why) {
        std::error_code ignored;
        std::filesystem::create_directories(GLOBAL::rootPath("/cust"), ignored);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", GLOBAL::rootPath("/cust").c_str(), "tmpfs", 0, "size=2m") != 0) {
            why = std::string("no private tmpfs for the configuration folder: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    // Fills the file system up to its last byte.
    void fill() const {
        std::ofstream filler(fillerPath, std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size())) {
        }
        filler.close();
        std::ofstream more(fillerPath + "2", std::ios::binary);
        while (more.put('f')) {
        }
    }
    void free() const {
        std::remove(fillerPath.c_str());
        std::remove((fillerPath + "2").c_str());
    }

private:
    const std::string fillerPath = GLOBAL::rootPath("/cust/filler");
};
