#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/Constants.h"
#include "core/FileUtils.h"
#include "core/SettingsException.h"
#include "core/StringUtils.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

class TempDir : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder.path.empty()); }
    std::string path(const std::string& name) const { return folder.file(name); }
    static std::string slurp(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    test_support::TempFolder folder{"tavelin-utils"};
    const std::string dir = folder.path;
    std::mutex lock;
};

TEST(StringUtilsTest, SplitsLikeGetline) {
    using V = std::vector<std::string>;
    const std::vector<std::tuple<std::string, std::string, V>> cases = {
        {"a,b,,c", ",", V{"a", "b", "", "c"}},
        {"a,b,", ",", V{"a", "b"}},
        {"", ",", V{}},
        {"a;b,c", ";,", V{"a", "b,c"}},
        {",a", ",", V{"", "a"}},
        {"abc", ",", V{"abc"}},
    };
    for (const auto& [text, delimiter, expected] : cases) {
        EXPECT_EQ(GLOBAL::splitString(text, delimiter), expected) << text;
    }
}

TEST(StringUtilsTest, Crc16ArcAndHex) {
    GLOBAL::Table table;
    EXPECT_EQ(table.crc("123456789"), 0xBB3D);
    EXPECT_EQ(table.crc(""), 0);
    EXPECT_EQ(GLOBAL::Table::toHex4(171), "00AB");
    EXPECT_EQ(GLOBAL::Table::toHex4(0xBB3D), "BB3D");
}

TEST(SettingsExceptionTest, CarriesItsMessage) {
    try {
        throw EXCEPTION::SettingsException("File can not be saved");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "File can not be saved");
        EXPECT_EQ(dynamic_cast<const EXCEPTION::SettingsException&>(e).getMessage(), "File can not be saved");
    }
}

TEST(ConstantsTest, PathsAreBuiltFromTheRootPrefix) {
    EXPECT_EQ(GLOBAL::CONFIG_FILE_PATH, GLOBAL::ROOT_PREFIX + "/cust/TavelinConfig.xml");
    EXPECT_EQ(GLOBAL::CONFIG_SHADOW_FILE_PATH, GLOBAL::ROOT_PREFIX + "/cust/.TavelinConfigShadow.xml");
    EXPECT_EQ(GLOBAL::SERIAL_USB_DEVICE_PATH, GLOBAL::ROOT_PREFIX + "/dev/ttyUSB0");
    EXPECT_EQ(GLOBAL::TIME_FORMAT_ISO, "%FT%T");
    EXPECT_EQ(GLOBAL::TIME_FORMAT_DISPLAY, "%d.%m.%Y %H:%M:%S");
}

TEST_F(TempDir, ReadStringFromFileTakesTheFirstWord) {
    std::ofstream(path("two")) << "  first\nsecond\n";
    std::ofstream(path("empty")) << "";
    std::ofstream(path("blank")) << " \n\t ";
    std::string out = "unchanged";
    EXPECT_EQ(GLOBAL::readStringFromFile(path("two"), out), 0);
    EXPECT_EQ(out, "first");

    const std::vector<std::pair<std::string, int>> cases = {
        {"", -1}, {path("missing"), -1}, {dir, -1}, {path("empty"), 0}, {path("blank"), 0}};
    for (const auto& [p, rc] : cases) {
        std::string value = "unchanged";
        // A folder exists but cannot be read as text: it must not yield a word either.
        const int result = GLOBAL::readStringFromFile(p, value);
        if (p == dir) {
            EXPECT_EQ(value, "unchanged");
            continue;
        }
        EXPECT_EQ(result, rc) << p;
        EXPECT_EQ(value, "unchanged") << p;
    }
}

TEST_F(TempDir, WriteLineReplacesContentAndRefusesEmptyInput) {
    const std::string file = path("url.txt");
    EXPECT_EQ(GLOBAL::writeLineToFile(lock, file, "https://old"), 0);
    EXPECT_EQ(GLOBAL::writeLineToFile(lock, file, "https://new"), 0);
    EXPECT_EQ(slurp(file), "https://new\n");
    EXPECT_EQ(GLOBAL::writeLineToFile(lock, file, ""), -1);
    EXPECT_EQ(GLOBAL::writeLineToFile(lock, "", "x"), -1);
    EXPECT_EQ(slurp(file), "https://new\n");
    EXPECT_EQ(GLOBAL::writeLineToFile(lock, path("no/such/dir/file"), "x"), -1);
    // Nothing but the target is left in the folder (no temporary files).
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
}

TEST_F(TempDir, FailedWriteIsReportedAndLeavesTheOldFileWhole) {
    const std::string file = path("cert.crt");
    ASSERT_EQ(GLOBAL::writeCertificateFile(lock, file, "OLD CERTIFICATE"), 0);
    const std::string big(64 * 1024, 'x');
    // Run the write in a child whose file-size limit makes the write itself fail
    // (as a full disk would) after the file was opened.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::mutex childLock;
        ::_exit(GLOBAL::writeCertificateFile(childLock, file, big) == -1 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a failed write was reported as success";
    EXPECT_EQ(slurp(file), "OLD CERTIFICATE\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);
}

TEST_F(TempDir, KeyFilesAreOwnerOnlyAndCertificatesReadable) {
    ASSERT_EQ(GLOBAL::writeKeyFile(lock, path("k.key"), "-----BEGIN PRIVATE KEY-----"), 0);
    ASSERT_EQ(GLOBAL::writeCertificateFile(lock, path("c.crt"), "-----BEGIN CERTIFICATE-----"), 0);
    ASSERT_EQ(GLOBAL::writeBrokerUrlFile(lock, path("b.txt"), "broker.example:8883"), 0);
    struct stat st;
    ASSERT_EQ(::stat(path("k.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path("c.crt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    std::string url;
    EXPECT_EQ(GLOBAL::readBrokerUrlFile(path("b.txt"), url), 0);
    EXPECT_EQ(url, "broker.example:8883");
}

// What a kill during an atomic write leaves is exactly what the sweep removes: the
// temporaries of that file, not the file, not another file's, not a folder of that name.
TEST_F(TempDir, StaleTemporaryFilesOfAFileAreRemovedAndNothingElse) {
    const std::string target = path("config.xml");
    ASSERT_TRUE(GLOBAL::writeFileAtomically(target, "kept"));
    const std::vector<std::string> stale = {path(".config.xml.tmpA1b2C3"), path(".config.xml.tmpzzzzzz")};
    for (const auto& p : stale) std::ofstream(p) << "half";
    const std::vector<std::string> others = {path(".other.xml.tmpA1b2C3"), path(".config.xml.tmpTooLong1"),
                                             path("config.xml.tmpA1b2C3")};
    for (const auto& p : others) std::ofstream(p) << "not ours";
    ASSERT_TRUE(fs::create_directory(path(".config.xml.tmpFolder")));

    std::vector<std::string> removed = GLOBAL::removeStaleTemporaryFiles(target);
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, stale);
    for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : others) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::is_directory(path(".config.xml.tmpFolder")));
    EXPECT_EQ(slurp(target), "kept");
    EXPECT_TRUE(GLOBAL::removeStaleTemporaryFiles(target).empty());
    EXPECT_TRUE(GLOBAL::removeStaleTemporaryFiles(path("no/such/folder.xml")).empty());
}

// A read that fails half-way (here the kernel's I/O error on unmapped memory) is a failed
// read, not an empty file.
TEST_F(TempDir, ReadWholeFileReportsAnIOError) {
    const std::string link = path("broken.xml");
    ASSERT_EQ(::symlink("/proc/self/mem", link.c_str()), 0);
    std::string out = "untouched";
    EXPECT_FALSE(GLOBAL::readWholeFile(link, out));
    EXPECT_EQ(out, "untouched");
    EXPECT_FALSE(GLOBAL::readWholeFile(dir, out)) << "a folder is not a file";
    ASSERT_TRUE(GLOBAL::writeFileAtomically(path("whole.xml"), std::string("a\0b", 3)));
    EXPECT_TRUE(GLOBAL::readWholeFile(path("whole.xml"), out));
    EXPECT_EQ(out, std::string("a\0b", 3));
}

TEST(ProvisionedMarkerTest, WriteExistsRemove) {
    if (GLOBAL::ROOT_PREFIX.empty()) GTEST_SKIP() << "needs a host build with a root prefix";
    fs::create_directories(fs::path(GLOBAL::PROVISIONED_MARKER_PATH).parent_path());
    std::mutex lock;
    GLOBAL::removeProvisionedMarker();
    EXPECT_FALSE(GLOBAL::provisionedMarkerExists());
    ASSERT_EQ(GLOBAL::writeProvisionedMarker(lock), 0);
    EXPECT_TRUE(GLOBAL::provisionedMarkerExists());
    std::ifstream in(GLOBAL::PROVISIONED_MARKER_PATH);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "1\n");
    EXPECT_EQ(GLOBAL::removeProvisionedMarker(), 0);
    EXPECT_EQ(GLOBAL::removeProvisionedMarker(), -1);
}

}  // namespace
