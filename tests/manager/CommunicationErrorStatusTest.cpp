// The communication error as the status shows it (the web API's "communication_error", the
// cloud status's flag), with the program's real parts: an HTTP POST output that gives a
// report up raises it, and it goes again when that output is turned off by a new
// configuration or delivers again.

#include "tests/manager/ReaderManagerTestSupport.h"

#include "outputs/CIM_Dispatcher.h"
#include "settings/OperationMode.h"
#include "tests/support/Loopback.h"
#include "tests/support/RecordingHttpServer.h"
#include "web/WEB_Dispatcher.h"

using namespace ReaderManagerTest;

namespace {

const char* const EPC = "300833b2ddd9014000000001";

class CommunicationErrorStatus : public StartedManager {
protected:
    test_support::SimulatorSetup readerSetup() const override {
        test_support::SimulatorSetup setup;
        SIM::SimTag tag;
        std::string error;
        EXPECT_TRUE(SIM::parseTag(std::string(EPC) + " rssi=-50 rate=50", tag, error)) << error;
        setup.tags = {tag};
        return setup;
    }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartedManager::SetUp());
        ASSERT_TRUE(server.isListening());
        rawPort = test_support::freePort();
        ASSERT_NO_FATAL_FAILURE(startManager());
    }

    // Expert, printing on this test's raw TCP port, with the HTTP POST output on or off.
    void applyExpert(bool post, const std::string& readerName) {
        auto context = hubCopy(GLOBAL::EXPERT);
        context->getSystemSettings()->setEnabledRawTcpSocket(true);
        context->getSystemSettings()->setTcpPort(rawPort);
        auto output = context->getDataOutputSettings();
        output->setEnableRawTcpEpcPrint(true);
        output->setEnableHttpPost(post);
        output->setHttpPostUrl(server.url());
        output->setHttpPostTriggercondition(0);  // a report at the end of each reading
        output->setReaderName(readerName);
        ++applied;
        manager->update(context);
        ASSERT_TRUE(log.waitFor("New configuration applied", GLOBAL::INFO, 5000, applied)) << logText();
    }

    // One reading from "*d" to "*i" with a tag line in between: its report goes out at the
    // end. `whileReading` runs once the tag line is in: by then the output hub has handled
    // every command queued before the "*d" (they share one queue and one thread).
    void readOnce(const std::function<void()>& whileReading = {}) {
        const std::size_t requestsBefore = server.count();
        const int clientsBefore = log.count("RAW: socket incoming connection", GLOBAL::INFO);
        test_support::TcpClient client(rawPort);
        ASSERT_TRUE(client.isConnected());
        ASSERT_TRUE(log.waitFor("RAW: socket incoming connection", GLOBAL::INFO, 5000, clientsBefore + 1));
        client.write("*d\r\n");
        std::string received;
        ASSERT_TRUE(eventually(
            [&] {
                received += client.readSome(50);
                return received.find(EPC) != std::string::npos;
            },
            5000))
            << logText();
        if (whileReading) whileReading();
        client.write("*i\r\n");
        // The reading's report reaches the server once the stop went through.
        ASSERT_TRUE(server.waitForRequests(requestsBefore + 1)) << logText();
    }

    // What the status documents show: the web API's flag and the one the cloud status takes.
    bool webShowsError() const {
        return manager->getOutputHub()->getWebApi()->getReadingState().communication_error;
    }
    bool cloudShowsError() const { return manager->getDataManager()->hasCommunicationError(); }

    test_support::RecordingHttpServer server;
    int rawPort = 0;
    int applied = 1;  // the start-up's
};

TEST_F(CommunicationErrorStatus, AReportGivenUpShowsUntilThePostOutputIsTurnedOff) {
    ASSERT_NO_FATAL_FAILURE(applyExpert(true, "Dock 1"));
    server.script(std::vector<test_support::RecordingHttpServer::Answer>(5, test_support::RecordingHttpServer::Answer{500}));
    ASSERT_NO_FATAL_FAILURE(readOnce());
    ASSERT_TRUE(eventually([&] { return webShowsError() && cloudShowsError(); }, test_support::kHangBoundMs)) << logText();
    EXPECT_TRUE(manager->getLLRPManager()->isCommunicationErrorFlagged());

    // A new configuration with the output off: nothing is left to deliver, so the error
    // leaves the status with it.
    ASSERT_NO_FATAL_FAILURE(applyExpert(false, "Dock 1"));
    EXPECT_TRUE(eventually([&] { return !webShowsError() && !cloudShowsError(); }, 5000)) << logText();
    EXPECT_FALSE(manager->getLLRPManager()->isCommunicationErrorFlagged());
}

TEST_F(CommunicationErrorStatus, AReportGivenUpShowsThroughANewConfigurationUntilTheNextDelivery) {
    ASSERT_NO_FATAL_FAILURE(applyExpert(true, "Dock 1"));
    server.script(std::vector<test_support::RecordingHttpServer::Answer>(5, test_support::RecordingHttpServer::Answer{500}));
    ASSERT_NO_FATAL_FAILURE(readOnce());
    ASSERT_TRUE(eventually([&] { return webShowsError() && cloudShowsError(); }, test_support::kHangBoundMs)) << logText();

    // Another configuration that keeps the output on. The reading after it shows the error
    // still standing: a clearance the configuration had sent would have been handled before
    // the "*d" that started it. The report at its end arrives and clears the error.
    ASSERT_NO_FATAL_FAILURE(applyExpert(true, "Dock 2"));
    ASSERT_NO_FATAL_FAILURE(readOnce([&] {
        EXPECT_TRUE(manager->getLLRPManager()->isCommunicationErrorFlagged());
        EXPECT_TRUE(cloudShowsError());
    }));
    EXPECT_TRUE(eventually([&] { return !webShowsError() && !cloudShowsError(); }, 5000)) << logText();
    EXPECT_FALSE(manager->getLLRPManager()->isCommunicationErrorFlagged());
}

}  // namespace
