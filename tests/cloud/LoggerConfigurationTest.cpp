#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/LoggerConfiguration.h"
#include "cloud/MQTTLogMessage.h"
#include "cloud/MQTTOutput.h"
#include "cloud/NimbaraLogger.h"
#include "core/Logger.h"
#include "core/Process.h"
#include "modes/IContext.h"
#include "outputs/CIM_Dispatcher.h"
#include "settings/BasicDataOutputSettings.h"
#include "settings/BasicNetworkSettings.h"
#include "settings/BasicSystemSettings.h"
#include "settings/NimbaraSystemSettings.h"

namespace {

// What reached the sinks, in order: "cloud:<text>" when a line was posted on the bus,
// "syslog:<level>:<text>" when the logger program was started.
class Journal {
public:
    void add(const std::string& entry) {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(entry);
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }

private:
    std::mutex mutex;
    std::vector<std::string> entries;
};

// Stands in for the logger program.
class RecordingRunner : public GLOBAL::IProcessRunner {
public:
    explicit RecordingRunner(Journal& journal) : journal(journal) {}
    GLOBAL::ProcessResult run(const std::vector<std::string>& argv, const std::string&, bool) override {
        // logger -t TN -p <level> -- <text>
        std::string level;
        for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
            if (argv[i] == "-p") level = argv[i + 1];
        }
        journal.add("syslog:" + level + ":" + (argv.empty() ? "" : argv.back()));
        GLOBAL::ProcessResult result;
        result.started = true;
        result.exitCode = 0;
        return result;
    }

private:
    Journal& journal;
};

// The manager's bus: notes every cloud line sent on it, then delivers it as usual.
class RecordingBus : public INTERFACES::Dispatcher {
public:
    explicit RecordingBus(Journal& journal) : journal(journal) {}
    void notify(const std::shared_ptr<GLOBAL::Object>& message, std::size_t hash, bool directed) override {
        if (auto line = std::dynamic_pointer_cast<CIM_Subsystem::MQTTLogMessage>(message)) {
            journal.add("cloud:" + line->getLogMessage());
        }
        INTERFACES::Dispatcher::notify(message, hash, directed);
    }

private:
    Journal& journal;
};

struct Bystander : INTERFACES::IObserver {
    std::mutex mutex;
    int seen = 0;
    void update(const std::shared_ptr<GLOBAL::Object>&) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++seen;
    }
};

class LogContext : public INTERFACES::IContext {
public:
    std::shared_ptr<INTERFACES::IContext> clone() const override { return nullptr; }
    int load(const tinyxml2::XMLDocument*) override { return 0; }
    std::string toXML() override { return {}; }
};

struct LogSetup {
    bool cloudPart;
    bool cloudEnabled;
    bool syslogEnabled;
    int level;
};

std::shared_ptr<LogContext> makeContext(const LogSetup& setup, INTERFACES::Dispatcher* bus) {
    auto context = std::make_shared<LogContext>();
    auto system = std::make_shared<GLOBAL::BasicSystemSettings>();
    system->setEnableSyslog(setup.syslogEnabled);
    system->setSyslogLevel(setup.level);
    if (setup.cloudPart) {
        auto cloud = std::make_shared<GLOBAL::NimbaraSystemSettings>();
        cloud->setEnableNimbara(setup.cloudEnabled);
        system->setNimbaraSettings(cloud);
    } else {
        system->setNimbaraSettings(nullptr);
    }
    context->setSystemSettings(system);
    auto network = std::make_shared<GLOBAL::BasicNetworkSettings>();
    network->setNetworkIp("192.168.10.20");
    context->setNetworkSettings(network);
    auto output = std::make_shared<GLOBAL::BasicDataOutputSettings>();
    output->setReaderName("Dock 4");
    context->setDataOutputSettings(output);
    context->setDispatcher(bus);
    return context;
}

// Waits until the logger has taken every queued line, then stops its thread (joining it),
// so every line taken has been through the whole chain.
void drain(GLOBAL::Logger& logger) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (logger.queuedLines() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    logger.stop();
}

// The wiring of the running system, reduced to what a cloud log line passes through.
class LoggerConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousRunner = GLOBAL::defaultProcessRunner();
        GLOBAL::setDefaultProcessRunner(std::make_shared<RecordingRunner>(journal));
        bus.attach(&bystander);
        bus.attach(&hub);
        hub.attach(&mqtt);
    }
    void TearDown() override {
        logger.stop();
        GLOBAL::setDefaultProcessRunner(previousRunner);
    }

    std::vector<std::shared_ptr<CIM_Subsystem::MQTTLogMessage>> cloudLines() {
        std::vector<std::shared_ptr<CIM_Subsystem::MQTTLogMessage>> lines;
        while (mqtt.getPendingLogCount() > 0) {
            lines.push_back(std::dynamic_pointer_cast<CIM_Subsystem::MQTTLogMessage>(mqtt.takeLogMessage()));
        }
        return lines;
    }

    Journal journal;
    RecordingBus bus{journal};
    Bystander bystander;
    CIM_Subsystem::CIM_Dispatcher hub;
    CIM_Subsystem::MQTTOutput mqtt;
    // Starts with a sink that writes nowhere, so nothing reaches the host's system log.
    GLOBAL::Logger logger{std::make_unique<GLOBAL::DummyLogger>(), GLOBAL::ERROR};
    std::shared_ptr<GLOBAL::IProcessRunner> previousRunner;
};

TEST_F(LoggerConfigurationTest, SinkChainFollowsTheSystemSettings) {
    struct Case {
        const char* name;
        LogSetup setup;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"cloud and syslog", {true, true, true, 3}, {"cloud:Disconnected", "syslog:3:Disconnected"}},
        {"cloud alone", {true, true, false, 3}, {"cloud:Disconnected"}},
        {"cloud disabled, syslog", {true, false, true, 3}, {"syslog:3:Disconnected"}},
        {"no cloud part, syslog", {false, false, true, 3}, {"syslog:3:Disconnected"}},
        {"nothing", {true, false, false, 3}, {}},
    };
    for (const Case& c : cases) {
        Journal local;
        GLOBAL::setDefaultProcessRunner(std::make_shared<RecordingRunner>(local));
        RecordingBus caseBus(local);
        caseBus.attach(&hub);
        GLOBAL::Logger caseLogger(std::make_unique<GLOBAL::DummyLogger>(), GLOBAL::ERROR);
        GLOBAL::configureLogger(makeContext(c.setup, &caseBus), caseLogger);
        caseLogger.log("Disconnected", GLOBAL::ERROR);
        drain(caseLogger);
        EXPECT_EQ(local.get(), c.expected) << c.name;
        EXPECT_EQ(mqtt.getPendingLogCount(), c.setup.cloudEnabled ? 1u : 0u) << c.name;
        cloudLines();
    }
}

TEST_F(LoggerConfigurationTest, CloudLineCarriesAddressNameTextAndLevel) {
    GLOBAL::configureLogger(makeContext({true, true, false, 6}, &bus), logger);
    logger.log("MQTT: connected", GLOBAL::INFO);
    drain(logger);
    auto lines = cloudLines();
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_TRUE(lines[0]);
    EXPECT_EQ(lines[0]->getIpAddress(), "192.168.10.20");
    EXPECT_EQ(lines[0]->getReaderName(), "Dock 4");
    EXPECT_EQ(lines[0]->getLogMessage(), "MQTT: connected");
    EXPECT_EQ(lines[0]->getLevel(), GLOBAL::INFO);
    // Directed to the hub: no other component of the manager's bus sees it.
    EXPECT_EQ(bystander.seen, 0);
}

TEST_F(LoggerConfigurationTest, LevelFollowsTheSyslogLevel) {
    struct Case {
        int level;
        std::vector<std::string> passed;
    };
    const Case cases[] = {
        {7, {"error", "warning", "debug"}},
        {4, {"error", "warning"}},
        {3, {"error"}},
    };
    for (const Case& c : cases) {
        GLOBAL::Logger caseLogger(std::make_unique<GLOBAL::DummyLogger>(), GLOBAL::ERROR);
        GLOBAL::configureLogger(makeContext({true, true, false, c.level}, &bus), caseLogger);
        EXPECT_EQ(caseLogger.getLevel(), static_cast<unsigned>(c.level));
        caseLogger.log("error", GLOBAL::ERROR);
        caseLogger.log("warning", GLOBAL::WARNING);
        caseLogger.log("debug", GLOBAL::DEBUG);
        drain(caseLogger);
        std::vector<std::string> passed;
        for (const auto& line : cloudLines()) passed.push_back(line->getLogMessage());
        EXPECT_EQ(passed, c.passed) << "level " << c.level;
    }
}

TEST_F(LoggerConfigurationTest, LinesQueuedDuringReconfigurationLeaveThroughTheNewChain) {
    GLOBAL::configureLogger(makeContext({false, false, true, 3}, &bus), logger);
    logger.stop();
    for (const char* text : {"one", "two", "three"}) logger.log(text, GLOBAL::ERROR);
    ASSERT_TRUE(journal.get().empty());  // they wait while the thread is stopped

    GLOBAL::configureLogger(makeContext({true, true, false, 3}, &bus), logger);
    drain(logger);
    EXPECT_EQ(journal.get(), (std::vector<std::string>{"cloud:one", "cloud:two", "cloud:three"}));
    EXPECT_EQ(cloudLines().size(), 3u);
}

TEST_F(LoggerConfigurationTest, ContextWithoutSystemSettingsKeepsTheConfigurationInForce) {
    GLOBAL::configureLogger(makeContext({true, true, false, 7}, &bus), logger);
    GLOBAL::configureLogger(nullptr, logger);
    GLOBAL::configureLogger(std::make_shared<LogContext>(), logger);
    EXPECT_EQ(logger.getLevel(), 7u);
    logger.log("still here", GLOBAL::DEBUG);
    drain(logger);
    EXPECT_EQ(journal.get(), std::vector<std::string>{"cloud:still here"});
}

TEST(NimbaraLogger, WritesWithoutDispatcherOrSectionsNeverFail) {
    CIM_Subsystem::CIM_Dispatcher hub;
    CIM_Subsystem::MQTTOutput mqtt;
    hub.attach(&mqtt);
    INTERFACES::Dispatcher bus;
    bus.attach(&hub);

    // A context that was never installed by the manager has no dispatcher: nothing is sent.
    auto detached = std::make_shared<LogContext>();
    GLOBAL::NimbaraLogger noBus(detached, GLOBAL::ERROR);
    noBus.log("lost", GLOBAL::ERROR);
    GLOBAL::NimbaraLogger noContext(nullptr, GLOBAL::ERROR);
    noContext.log("lost", GLOBAL::ERROR);
    EXPECT_EQ(mqtt.getPendingLogCount(), 0u);

    // Without network or data-output sections the line still goes, with empty texts.
    auto bare = std::make_shared<LogContext>();
    bare->setDispatcher(&bus);
    GLOBAL::NimbaraLogger sink(bare, GLOBAL::ERROR);
    sink.log("bare", GLOBAL::WARNING);
    ASSERT_EQ(mqtt.getPendingLogCount(), 1u);
    auto line = std::dynamic_pointer_cast<CIM_Subsystem::MQTTLogMessage>(mqtt.takeLogMessage());
    ASSERT_TRUE(line);
    EXPECT_EQ(line->getIpAddress(), "");
    EXPECT_EQ(line->getReaderName(), "");
    EXPECT_EQ(line->getLogMessage(), "bare");
    EXPECT_EQ(line->getLevel(), GLOBAL::WARNING);
}

}  // namespace
