// What an isolated suite (ISOLATED in tests/CMakeLists.txt) may take for granted: a network
// of its own, in which the program's fixed ports are free, an empty root prefix of its own,
// and a /dev of its own with the usual devices and a system log that only it hears. Without these, such suites would meet each other on the ports and in the reader's
// files as soon as ctest runs them side by side.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/vfs.h>
#include <syslog.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/Constants.h"
#include "tests/support/SystemLogCatcher.h"

namespace {

constexpr long kTmpfsMagic = 0x01021994;

ino_t namespaceOf(const std::string& process) {
    struct stat st {};
    if (::stat(("/proc/" + process + "/ns/net").c_str(), &st) != 0) return 0;
    return st.st_ino;
}

// Binds `port` on 127.0.0.1 and listens; the descriptor, or -1.
int listenOn(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

TEST(Isolation, TheTestHasANetworkOfItsOwnWithAWorkingLoopbackAndTheFixedPortsFree) {
    // The launcher became the test, so the test's parent is what started the launcher
    // (ctest), which runs in the machine's network.
    const ino_t own = namespaceOf("self");
    ASSERT_NE(own, 0u);
    EXPECT_NE(own, namespaceOf(std::to_string(::getppid()))) << "the test runs in its launcher's network";
    for (const int port : {5084, 8088, 8443, 14150}) {
        const int fd = listenOn(port);
        EXPECT_GE(fd, 0) << "port " << port << " is taken inside the test's own network";
        if (fd >= 0) ::close(fd);
    }
}

TEST(Isolation, TheRootPrefixIsAnEmptyTmpfsOfTheTestsOwn) {
    ASSERT_FALSE(GLOBAL::ROOT_PREFIX.empty()) << "a test build has a root prefix for the reader's paths";
    struct statfs fs {};
    ASSERT_EQ(::statfs(GLOBAL::ROOT_PREFIX.c_str(), &fs), 0);
    EXPECT_EQ(static_cast<long>(fs.f_type), kTmpfsMagic) << GLOBAL::ROOT_PREFIX << " is not the test's own tmpfs";
    EXPECT_TRUE(std::filesystem::is_empty(GLOBAL::ROOT_PREFIX)) << "the root prefix starts with files in it";
    // What the test writes there stays with it.
    std::filesystem::create_directories(GLOBAL::CUST_DIR);
    std::ofstream(GLOBAL::CONFIG_FILE_PATH) << "<x/>";
    EXPECT_TRUE(std::filesystem::exists(GLOBAL::CONFIG_FILE_PATH));
}

TEST(Isolation, TheDevicesAreThereAndThePseudoTerminalsAreTheTestsOwn) {
    for (const char* device : {"/dev/null", "/dev/zero", "/dev/urandom"}) {
        const int fd = ::open(device, O_RDWR);
        EXPECT_GE(fd, 0) << device;
        char byte = 0;
        if (fd >= 0) {
            EXPECT_EQ(::write(fd, &byte, 1), 1) << device;
            ::close(fd);
        }
    }
    // A terminal pair as the serial tests make them, numbered from 0 in the test's own
    // instance whatever the machine has open.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const char* name = ::ptsname(master);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "/dev/pts/0");
    const int slave = ::open(name, O_RDWR | O_NOCTTY);
    EXPECT_GE(slave, 0) << name;
    if (slave >= 0) ::close(slave);
    ::close(master);
}

TEST(Isolation, WhatProgramsLogReachesTheTestAndNotTheMachinesLog) {
    test_support::SystemLogCatcher systemLog;
    ASSERT_TRUE(systemLog.isListening()) << systemLog.error();
    const std::string text = "isolated line " + std::to_string(::getpid());
    ::openlog("isolation-test", 0, LOG_USER);
    ::syslog(LOG_WARNING, "%s", text.c_str());
    ::closelog();
    const auto lines = systemLog.linesSentSoFar();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0].rfind("<12>", 0), 0u) << lines[0];  // user facility, warning
    EXPECT_NE(lines[0].find("isolation-test: " + text), std::string::npos) << lines[0];
}
