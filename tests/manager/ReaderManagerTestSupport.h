#pragma once

// The reader manager against a simulated reader, with its configuration files in a folder
// of its own, its bus output recorded and its log lines captured.

#include <gtest/gtest.h>


#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Dispatcher.h"
#include "core/FileUtils.h"
#include "core/Logger.h"
#include "dm/DM_Dispatcher.h"
#include "llrp/LLRPM_Dispatcher.h"
#include "manager/RLLM_Dispatcher.h"
#include "manager/RORA_Dispatcher.h"
#include "modes/ContextFactory.h"
#include "modes/DefaultSettingsService.h"
#include "modes/IContext.h"
#include "outputs/CIM_Dispatcher.h"
#include "settings/ContextCapabilities.h"
#include "settings/IDataOutputSettings.h"
#include "settings/ISystemSettings.h"
#include "sim/ReaderSimulator.h"
#include "tests/support/FakeShell.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/ReaderCapabilities.h"
#include "tests/support/SimulatedReader.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Waiting.h"

namespace ReaderManagerTest {

// How long a test waits for the manager's start-up configuration ("Tavelin started"). The bound
// only ends a hang: under ThreadSanitizer on a machine loaded beyond its cores, the exchange
// with the simulator has taken more than 8 s, and no test checks how fast it is.
constexpr int kStartUpWaitMs = test_support::kHangBoundMs;

using test_support::eventually;

inline std::string targetName(std::size_t hash) {
    if (hash == 0) return "all";
    if (hash == INTERFACES::typeHash<RLLM_Subsystem::RLLM_Dispatcher>()) return "RLLM";
    if (hash == INTERFACES::typeHash<LLRPM_Subsystem::LLRPM_Dispatcher>()) return "LLRPM";
    if (hash == INTERFACES::typeHash<CIM_Subsystem::CIM_Dispatcher>()) return "CIM";
    if (hash == INTERFACES::typeHash<DM_Subsystem::DM_Dispatcher>()) return "DM";
    return "other";
}

// The class name of an observer, for the wiring checks.
inline std::string observerName(INTERFACES::IObserver* observer) {
    if (dynamic_cast<RORA_Subsystem::RORA_Dispatcher*>(observer)) return "RORA";
    if (dynamic_cast<RLLM_Subsystem::RLLM_Dispatcher*>(observer)) return "RLLM";
    if (dynamic_cast<LLRPM_Subsystem::LLRPM_Dispatcher*>(observer)) return "LLRPM";
    if (dynamic_cast<CIM_Subsystem::CIM_Dispatcher*>(observer)) return "CIM";
    if (dynamic_cast<DM_Subsystem::DM_Dispatcher*>(observer)) return "DM";
    return "other";
}

inline std::vector<std::string> observerNames(const INTERFACES::Dispatcher& subject) {
    std::vector<std::string> names;
    for (auto* observer : subject.getObservers()) names.push_back(observerName(observer));
    return names;
}

struct Sent {
    std::shared_ptr<GLOBAL::Object> message;
    std::string target;  // "all", "RLLM", ... ; undirected sends read "not CIM" and so on
};

// What the manager sent, printed and asked of the logger, through its seams.
class Recorder {
public:
    RORA_Subsystem::ManagerOptions options(std::uint16_t port, const std::string& folder) {
        RORA_Subsystem::ManagerOptions o;
        o.llrpPort = port;
        o.configPath = folder + "/TavelinConfig.xml";
        o.shadowPath = folder + "/.TavelinConfigShadow.xml";
        // The reader shell is the fake one, installed in the test's own folder.
        o.readerShellPath = folder + "/usr/bin/rshell";
        test_support::FakeShell shell(o.readerShellPath);
        EXPECT_TRUE(shell.installed()) << shell.error();
        o.loggerConfiguration = [this](const std::shared_ptr<INTERFACES::IContext>&) { loggerConfigured.fetch_add(1); };
        o.standardOutput = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            printed.push_back(line);
        };
        o.sendMonitor = [this](const std::shared_ptr<GLOBAL::Object>& message, std::size_t hash, bool directed) {
            std::lock_guard<std::mutex> lock(mutex);
            sent.push_back({message, directed ? targetName(hash) : "not " + targetName(hash)});
        };
        return o;
    }

    std::vector<Sent> allSent() const {
        std::lock_guard<std::mutex> lock(mutex);
        return sent;
    }
    // The targets of the sends of one kind, in order.
    std::vector<std::string> targetsOfKind(int kind) const {
        std::vector<std::string> out;
        for (const auto& s : allSent()) {
            if (s.message->getType() == kind) out.push_back(s.target);
        }
        return out;
    }
    template <typename T>
    std::vector<std::shared_ptr<T>> sentOfClass(const std::string& target) const {
        std::vector<std::shared_ptr<T>> out;
        for (const auto& s : allSent()) {
            auto typed = std::dynamic_pointer_cast<T>(s.message);
            if (typed && s.target == target) out.push_back(typed);
        }
        return out;
    }
    void clearSent() {
        std::lock_guard<std::mutex> lock(mutex);
        sent.clear();
    }
    std::vector<std::string> macLines() const {
        std::lock_guard<std::mutex> lock(mutex);
        return printed;
    }
    int loggerConfigurations() const { return loggerConfigured.load(); }

private:
    mutable std::mutex mutex;
    std::vector<Sent> sent;
    std::vector<std::string> printed;
    std::atomic<int> loggerConfigured{0};
};

inline std::string readFile(const std::string& path) {
    std::string content;
    GLOBAL::readWholeFile(path, content);
    return content;
}

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The simulator's default reader, as capabilities; it also offers RF modes 1000 and 1002.
inline std::shared_ptr<GLOBAL::ContextCapabilities> simulatedReader() {
    test_support::SimulatedReaderSpec spec;
    spec.rfModes = {0, 1, 2, 3, 4, 1000, 1002};
    return test_support::readerCapabilities(spec);
}

// A configuration document of `mode` with its defaults for the simulated reader, changed
// by `adjust`.
inline std::string configurationText(int mode, const std::function<void(INTERFACES::IContext&)>& adjust = {}) {
    auto context = GLOBAL::createContext(simulatedReader(), mode);
    if (adjust) adjust(*context);
    return context->toXML();
}

inline std::function<void(INTERFACES::IContext&)> readerNamed(const std::string& name) {
    return [name](INTERFACES::IContext& c) { c.getDataOutputSettings()->setReaderName(name); };
}

inline std::string readerNameOf(const std::shared_ptr<INTERFACES::IContext>& context) {
    return context ? context->getDataOutputSettings()->getReaderName() : std::string("<no context>");
}

// A simulated reader and a manager started against it.
class StartedManager : public test_support::SimulatedReaderTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SimulatedReaderTest::SetUp());
        mainPath = folder.path + "/TavelinConfig.xml";
        shadowPath = folder.path + "/.TavelinConfigShadow.xml";
    }
    void TearDown() override {
        if (manager && manager->getLLRPManager()) manager->getLLRPManager()->setDeleteWaitMs(200);
        manager.reset();
        if (sim) sim->stop();
    }

    // Starts the manager and waits for the first start-up configuration to end.
    void startManager() {
        manager = makeManager(sim->getPort());
        ASSERT_EQ(manager->start(), 1);
        ASSERT_TRUE(log.waitFor("Tavelin started", GLOBAL::INFO, kStartUpWaitMs)) << "no start-up configuration; " << logText();
    }

    // Starts the manager with `options` and the fake reader shell they name, and waits until
    // the start-up configuration has ended and the context is idle. A command the shell
    // holds is released by the test, never stopped by the manager.
    void startManagerWithShell(RORA_Subsystem::ManagerOptions options) {
        options.readerShellTimeLimit = std::chrono::milliseconds(test_support::kHangBoundMs);
        shell = std::make_unique<test_support::FakeShell>(options.readerShellPath);
        ASSERT_TRUE(shell->installed()) << shell->error();
        manager = std::make_unique<RORA_Subsystem::RORA_Dispatcher>("127.0.0.1", options);
        ASSERT_EQ(manager->start(), 1);
        ASSERT_TRUE(log.waitFor("Tavelin started", GLOBAL::INFO, kStartUpWaitMs)) << logText();
        ASSERT_TRUE(test_support::eventually([&] { return manager->getContext()->isStateIdle(); },
                                             test_support::kHangBoundMs))
            << logText();
    }

    std::unique_ptr<RORA_Subsystem::RORA_Dispatcher> makeManager(std::uint16_t port) {
        return std::make_unique<RORA_Subsystem::RORA_Dispatcher>("127.0.0.1", recorder.options(port, folder.path));
    }

    // A new context of `mode` for the reader, as the output hub passes one on: a copy,
    // which starts in the configuring state, with the reader's own state of the context in
    // force (its network section, which no change leaves empty, and its antennas).
    std::shared_ptr<INTERFACES::IContext> hubCopy(int mode) {
        auto copy = GLOBAL::createContext(manager->getCapabilities(), mode)->clone();
        if (const auto inForce = manager->getContext()) copy->keepReaderStateOf(*inForce);
        return copy;
    }

    std::string logText() const {
        std::string text;
        for (const auto& line : log.all()) text += std::to_string(line.level) + " " + line.text + "\n";
        return text;
    }

    test_support::TempFolder folder;  // the configuration files
    std::string mainPath;
    std::string shadowPath;
    LogRecorder log;
    Recorder recorder;
    std::unique_ptr<RORA_Subsystem::RORA_Dispatcher> manager;
    std::unique_ptr<test_support::FakeShell> shell;  // startManagerWithShell's, gone before the folder
};

}  // namespace ReaderManagerTest
