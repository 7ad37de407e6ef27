// The image upgrade of the reader manager: images fetched from a local HTTPS server that
// the test CA vouches for, checked, installed through the fake reader shell, and the
// reader polled until it is ready or failed.

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/CommandsRLLM.h"
#include "core/Response.h"
#include "core/Sha256.h"
#include "tests/manager/ReaderManagerTestSupport.h"
#include "sim/FakeReaderShell.h"
#include "tests/support/RecordingHttpServer.h"
#include "tests/support/StallingHttpServer.h"
#include "tests/support/TestCertificates.h"

#include <curl/curl.h>

namespace {

using namespace std::chrono_literals;
using ReaderManagerTest::StartedManager;
using test_support::eventually;
using test_support::RecordingHttpServer;

// The program initialises libcurl once at start-up; so does this test program.
class CurlOnce : public ::testing::Environment {
public:
    void SetUp() override { curl_global_init(CURL_GLOBAL_ALL); }
    void TearDown() override { curl_global_cleanup(); }
};
const auto* const curlOnce = ::testing::AddGlobalTestEnvironment(new CurlOnce);

using Record = std::pair<int, std::string>;  // status, text

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string imageBytes(const std::string& seed, std::size_t size) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>((seed[i % seed.size()] + i * 13) % 256));
    return bytes;
}

const std::string FIRMWARE = imageBytes("firmware", 9000);
const std::string APPLICATION = imageBytes("application", 5000);

class ImageUpgradeTest : public StartedManager {
protected:
    void SetUp() override {
        ASSERT_TRUE(certificates.ok) << certificates.problem;
        ASSERT_NO_FATAL_FAILURE(StartedManager::SetUp());
        ASSERT_TRUE(server.isListening());
    }

    test_support::SimulatorSetup readerSetup() const override {
        test_support::SimulatorSetup setup;
        setup.profile.modelNumber = static_cast<std::uint32_t>(readerModel);
        return setup;
    }

    void startUpgradeManager(std::chrono::milliseconds period = 50ms) {
        auto options = recorder.options(sim->getPort(), folder.path);
        options.upgradeDir = upgradeDir();
        options.caBundlePath = certificates.caFile();
        options.statusPollPeriod = period;
        const auto recording = options.sendMonitor;
        options.sendMonitor = [this, recording](const std::shared_ptr<GLOBAL::Object>& m, std::size_t hash, bool d) {
            if (std::dynamic_pointer_cast<GLOBAL::CommandRShellCheckImageStatus>(m)) {
                std::lock_guard<std::mutex> lock(checksMutex);
                checkTimes.push_back(std::chrono::steady_clock::now());
            }
            recording(m, hash, d);
        };
        shellFolder = SIM::FakeReaderShell::stateFolderFor(options.readerShellPath);
        manager = std::make_unique<RORA_Subsystem::RORA_Dispatcher>("127.0.0.1", options);
        ASSERT_EQ(manager->start(), 1);
        ASSERT_TRUE(log.waitFor("Tavelin started", GLOBAL::INFO, ReaderManagerTest::kStartUpWaitMs)) << logText();
    }

    std::string upgradeDir() const { return folder.path + "/upgrade"; }
    std::string url(const std::string& name) const { return server.url("/" + name); }

    // How many status queries still see the installation running, and how it ends.
    void readerInstalls(int checks, const std::string& outcome = "Waiting for manual reboot") {
        SIM::FakeReaderShell::setValue(shellFolder, "upgrade_checks", std::to_string(checks));
        SIM::FakeReaderShell::setValue(shellFolder, "upgrade_outcome", outcome);
    }

    std::vector<Record> records() const {
        std::vector<Record> out;
        for (const auto& r : recorder.sentOfClass<GLOBAL::ResponseImageStatus>("CIM")) {
            out.emplace_back(r->getStatus(), r->toString());
        }
        return out;
    }
    bool waitForRecords(std::size_t count, int timeoutMs = test_support::kHangBoundMs) const {
        return eventually([&] { return records().size() >= count; }, timeoutMs);
    }
    std::size_t rebootCommands() const { return recorder.sentOfClass<GLOBAL::CommandRShellReboot>("CIM").size(); }
    std::size_t installCommandsSent() const {
        return recorder.sentOfClass<GLOBAL::CommandRShellUpgradeImage>("RLLM").size();
    }
    // The installation commands the reader shell ran.
    std::vector<std::string> installations() const {
        std::vector<std::string> out;
        for (const auto& c : SIM::FakeReaderShell::commands(shellFolder)) {
            if (c.rfind("config image upgrade", 0) == 0) out.push_back(c);
        }
        return out;
    }
    std::string shellValue(const std::string& key) const { return SIM::FakeReaderShell::value(shellFolder, key); }
    std::vector<std::string> requestedTargets() {
        std::vector<std::string> out;
        for (const auto& r : server.all()) out.push_back(r.target);
        return out;
    }
    std::vector<std::chrono::steady_clock::time_point> checks() {
        std::lock_guard<std::mutex> lock(checksMutex);
        return checkTimes;
    }

    int readerModel = 2001002;
    test_support::TestCertificates certificates;
    RecordingHttpServer server{certificates.certificateFile(), certificates.keyFile()};
    std::string shellFolder;
    std::mutex checksMutex;
    std::vector<std::chrono::steady_clock::time_point> checkTimes;
};

// ---- a complete upgrade ----------------------------------------------------------------------

struct InstallCase {
    const char* name;
    int model;
    bool firmware;
    bool application;
    const char* installedFile;
};

class ImageInstallTest : public ImageUpgradeTest, public ::testing::WithParamInterface<InstallCase> {
protected:
    void SetUp() override {
        readerModel = GetParam().model;
        ImageUpgradeTest::SetUp();
    }
};

TEST_P(ImageInstallTest, DownloadsChecksInstallsPollsAndReboots) {
    const InstallCase& c = GetParam();
    const auto period = 300ms;
    ASSERT_NO_FATAL_FAILURE(startUpgradeManager(period));
    // Two queries see the installation running (the one right after the command and the
    // first poll), the third finds it ready.
    readerInstalls(2);
    std::vector<RecordingHttpServer::Answer> answers;
    std::vector<std::string> expectedTargets;
    if (c.firmware) {
        answers.emplace_back(200, std::vector<std::string>{}, FIRMWARE);
        expectedTargets.push_back("/fw.upg");
    }
    if (c.application) {
        answers.emplace_back(200, std::vector<std::string>{}, APPLICATION);
        expectedTargets.push_back("/app.upg");
    }
    server.script(answers);

    // The firmware digest in lower case, the application's in upper case: both match.
    manager->prepareUpgradeImage(c.firmware ? url("fw.upg") : "", lower(GLOBAL::sha256Hex(FIRMWARE)),
                                 c.application ? url("app.upg") : "", GLOBAL::sha256Hex(APPLICATION));

    ASSERT_TRUE(waitForRecords(4)) << logText();
    EXPECT_EQ(records(), (std::vector<Record>{{0, ""}, {1, ""}, {1, ""}, {2, ""}}));
    // The reboot command follows the ready record from the same thread, a moment later.
    EXPECT_TRUE(eventually([&] { return rebootCommands() == 1u; }, test_support::kHangBoundMs));
    EXPECT_TRUE(eventually([&] { return shellValue("reboots") == "1"; }, test_support::kHangBoundMs)) << "the reboot never reached the shell";
    EXPECT_EQ(installations(), std::vector<std::string>{"config image upgrade file://" + upgradeDir() + "/" +
                                                        c.installedFile});
    EXPECT_EQ(requestedTargets(), expectedTargets);
    const std::string suffix = c.model == 2001052 ? ".upgx" : ".upg";
    if (c.firmware) {
        EXPECT_EQ(ReaderManagerTest::readFile(upgradeDir() + "/fwImage" + suffix), FIRMWARE);
    }
    if (c.application) {
        EXPECT_EQ(ReaderManagerTest::readFile(upgradeDir() + "/clImage" + suffix), APPLICATION);
    }

    // The poll ended with the ready answer; its queries came one period apart.
    manager->stopDlImageThread();
    EXPECT_FALSE(manager->isCheckingImageStatus());
    const auto times = checks();
    ASSERT_EQ(times.size(), 2u);
    EXPECT_GE(times[1] - times[0], period);
    EXPECT_EQ(rebootCommands(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Images, ImageInstallTest,
    ::testing::Values(InstallCase{"BothImagesFirmwareInstalled", 2001002, true, true, "fwImage.upg"},
                      InstallCase{"ApplicationOnly", 2001002, false, true, "clImage.upg"},
                      InstallCase{"FirmwareOnModel2001052", 2001052, true, false, "fwImage.upgx"},
                      InstallCase{"ApplicationOnModel2001052", 2001052, false, true, "clImage.upgx"}),
    [](const ::testing::TestParamInfo<InstallCase>& info) { return std::string(info.param.name); });

// ---- requests that fail before anything is installed -----------------------------------------

TEST_F(ImageUpgradeTest, FailedDownloadOrDigestReportsItsTextAndInstallsNothing) {
    ASSERT_NO_FATAL_FAILURE(startUpgradeManager());
    const std::string goodFw = GLOBAL::sha256Hex(FIRMWARE);
    const std::string goodApp = GLOBAL::sha256Hex(APPLICATION);
    const std::string wrong = GLOBAL::sha256Hex("something else");
    using Answer = RecordingHttpServer::Answer;
    const Answer fw(200, {}, FIRMWARE);
    const Answer app(200, {}, APPLICATION);
    const Answer missing(404, {}, "not here");
    const struct {
        const char* name;
        std::vector<Answer> answers;
        std::string fwUrl, fwHash, upgUrl, upgHash;
        std::size_t requests;
        const char* text;
    } cases[] = {
        {"firmware not found", {missing}, url("fw.upg"), goodFw, "", "", 1, "Firmware image download failed"},
        // The application image is not even fetched once the firmware failed its check.
        {"firmware digest", {fw, app}, url("fw.upg"), wrong, url("app.upg"), goodApp, 1, "Firmware image hash failed"},
        {"firmware digest empty", {fw}, url("fw.upg"), "", "", "", 1, "Firmware image hash failed"},
        {"application not found", {missing}, "", "", url("app.upg"), goodApp, 1, "UPG image download failed"},
        {"application digest", {fw, app}, url("fw.upg"), goodFw, url("app.upg"), wrong, 2, "UPG image hash failed"},
        {"no image at all", {}, "", "", "", "", 0, "No upgrade image given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clearSent();
        server.script(c.answers);
        const std::size_t before = server.count();
        manager->prepareUpgradeImage(c.fwUrl, c.fwHash, c.upgUrl, c.upgHash);
        ASSERT_TRUE(waitForRecords(2)) << logText();
        manager->stopDlImageThread();
        EXPECT_EQ(records(), (std::vector<Record>{{0, ""}, {-1, c.text}}));
        EXPECT_TRUE(log.waitFor(c.text, GLOBAL::ERROR));
        EXPECT_EQ(server.count() - before, c.requests);
        EXPECT_EQ(installCommandsSent(), 0u);
        EXPECT_FALSE(manager->isCheckingImageStatus());
    }
    EXPECT_TRUE(installations().empty());
    EXPECT_EQ(rebootCommands(), 0u);

    // A complete upgrade still works after all of them.
    recorder.clearSent();
    readerInstalls(0);
    server.script({fw});
    manager->prepareUpgradeImage(url("fw.upg"), goodFw, "", "");
    ASSERT_TRUE(waitForRecords(2)) << logText();
    EXPECT_EQ(records(), (std::vector<Record>{{0, ""}, {2, ""}}));
}

// ---- what the reader answers to the installation ---------------------------------------------

TEST_F(ImageUpgradeTest, EveryOutcomeOfTheInstallationEndsThePoll) {
    ASSERT_NO_FATAL_FAILURE(startUpgradeManager());
    const struct {
        const char* name;
        int checks;
        const char* outcome;
        bool refused;  // the reader does not start the installation
        std::vector<Record> expected;
        std::size_t reboots;
    } cases[] = {
        {"ready after polls", 2, "Waiting for manual reboot", false, {{0, ""}, {1, ""}, {1, ""}, {2, ""}}, 1},
        // A fresh poll after an ended one whose thread nobody joined yet.
        {"failed while polled", 1, "Image corrupt", false, {{0, ""}, {1, ""}, {-1, "Image installation failed"}}, 0},
        // Settled by the query that follows the command, before any poll was started.
        {"ready at once", 0, "Waiting for manual reboot", false, {{0, ""}, {2, ""}}, 1},
        {"refused by the reader", 0, "", true, {{0, ""}, {-1, "Upgrade process can not be started"}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clearSent();
        readerInstalls(c.checks, c.outcome);
        SIM::FakeReaderShell::clearFaults(shellFolder);
        if (c.refused) SIM::FakeReaderShell::addFault(shellFolder, "fail 3 Busy", "config image upgrade");
        server.script({RecordingHttpServer::Answer(200, {}, FIRMWARE)});
        manager->prepareUpgradeImage(url("fw.upg"), GLOBAL::sha256Hex(FIRMWARE), "", "");
        ASSERT_TRUE(waitForRecords(c.expected.size())) << logText();
        // The download thread has handed over; whatever it started is running now.
        manager->stopDlImageThread();
        EXPECT_FALSE(manager->isCheckingImageStatus());
        EXPECT_EQ(records(), c.expected);
        if (c.reboots > 0) {
            // The reboot command follows the ready record from the thread that got the
            // answer (the poll's, or the download's), a moment later.
            EXPECT_TRUE(eventually([&] { return rebootCommands() == c.reboots; }, test_support::kHangBoundMs))
                << rebootCommands() << " reboot commands";
        } else {
            // Whatever a failed outcome sends, its thread has sent once it ended: the
            // download thread was joined above, the poll thread is joined here.
            manager->stopCheckImThread();
            EXPECT_EQ(rebootCommands(), 0u);
        }
    }
}

// ---- a request while another downloads, and the manager's end --------------------------------

TEST_F(ImageUpgradeTest, NewRequestStopsAStalledDownloadAndGoesAhead) {
    ASSERT_NO_FATAL_FAILURE(startUpgradeManager());
    test_support::StallingHttpServer stalling;
    ASSERT_TRUE(stalling.isListening());
    readerInstalls(1);
    manager->prepareUpgradeImage(stalling.url(), GLOBAL::sha256Hex(FIRMWARE), "", "");
    ASSERT_TRUE(stalling.waitForStalls(1));

    server.script({RecordingHttpServer::Answer(200, {}, FIRMWARE)});
    // On the output hub's command thread in the program: it must not wait for the stall.
    auto second = std::async(std::launch::async, [&] {
        manager->prepareUpgradeImage(url("fw.upg"), GLOBAL::sha256Hex(FIRMWARE), "", "");
    });
    ASSERT_EQ(second.wait_for(15s), std::future_status::ready) << "the stalled download was not stopped";
    EXPECT_TRUE(stalling.waitForClientsGone(1));
    ASSERT_TRUE(waitForRecords(4)) << logText();
    // The stopped download reports no failure and installs nothing.
    EXPECT_EQ(records(), (std::vector<Record>{{0, ""}, {0, ""}, {1, ""}, {2, ""}}));
    EXPECT_TRUE(log.waitFor("Image download stopped", GLOBAL::INFO));
    EXPECT_EQ(installations().size(), 1u);
    EXPECT_TRUE(eventually([&] { return rebootCommands() == 1u; }, test_support::kHangBoundMs));
}

TEST_F(ImageUpgradeTest, StoppingThePollDoesNotWaitOutThePeriod) {
    // The reader's own period: a stop that waited it out would take ten seconds.
    ASSERT_NO_FATAL_FAILURE(startUpgradeManager(10s));
    readerInstalls(5);
    server.script({RecordingHttpServer::Answer(200, {}, FIRMWARE)});
    manager->prepareUpgradeImage(url("fw.upg"), GLOBAL::sha256Hex(FIRMWARE), "", "");
    // The query after the command and the first poll; the poll thread now waits.
    ASSERT_TRUE(waitForRecords(3)) << logText();
    ASSERT_TRUE(manager->isCheckingImageStatus());
    const auto start = std::chrono::steady_clock::now();
    manager->stopCheckImThread();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(manager->isCheckingImageStatus());
    EXPECT_EQ(checks().size(), 1u);
}

}  // namespace
