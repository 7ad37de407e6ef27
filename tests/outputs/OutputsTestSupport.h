#pragma once

// Stand-ins shared by the output tests: a context of any mode with default sections and a
// recorder of the messages a component posts; the loopback client and waiting come from
// the shared test support.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <tinyxml2.h>
#include <vector>

#include "core/CommandString.h"
#include "core/CommandsDM.h"
#include "core/CommandsLLRPM.h"
#include "core/Dispatcher.h"
#include "core/ResponseEPC.h"
#include "modes/IContext.h"
#include "settings/BasicDataOutputSettings.h"
#include "settings/BasicNetworkSettings.h"
#include "settings/BasicSystemSettings.h"
#include "tests/support/Loopback.h"
#include "tests/support/Waiting.h"

namespace outputs_test {

// A tag record whose output line is `text`.
inline std::shared_ptr<GLOBAL::ResponseEPC> tagLine(const std::string& text) {
    auto read = std::make_shared<GLOBAL::ResponseEPC>();
    read->setText(text);
    return read;
}

// The HTTP POST output reports the link as clear (or in error) to the manager on every
// context it follows; tests about other routes leave those reports out.
inline bool isLinkReport(const GLOBAL::Object& message) {
    const auto& type = typeid(message);
    return type == typeid(GLOBAL::CommandCommunicationClearance) || type == typeid(GLOBAL::CommandCommunicationError);
}

// A context of the given mode number with fresh default sections.
class TestContext : public INTERFACES::IContext {
public:
    explicit TestContext(int mode = 1) : mode(mode) {
        setDataOutputSettings(std::make_shared<GLOBAL::BasicDataOutputSettings>());
        setSystemSettings(std::make_shared<GLOBAL::BasicSystemSettings>());
        setNetworkSettings(std::make_shared<GLOBAL::BasicNetworkSettings>());
    }
    TestContext(const TestContext& other) : INTERFACES::IContext(other), mode(other.mode) {}

    std::shared_ptr<INTERFACES::IContext> clone() const override { return std::make_shared<TestContext>(*this); }
    int getOperationMode() const override { return mode; }
    int load(const tinyxml2::XMLDocument*) override { return 0; }
    std::string toXML() override { return {}; }

private:
    int mode;
};

// A context whose raw TCP server is on `port` (0: a free one), welcome text as given.
inline std::shared_ptr<TestContext> rawContext(bool enabled, int port, bool welcome = false, int newLine = 1,
                                               const std::string& readerName = "Dock") {
    auto context = std::make_shared<TestContext>();
    context->getSystemSettings()->setEnabledRawTcpSocket(enabled);
    context->getSystemSettings()->setTcpPort(port);
    auto output = context->getDataOutputSettings();
    output->setTcpWelcomeMessage(welcome);
    output->setNewLine(newLine);
    output->setReaderName(readerName);
    return context;
}

using test_support::eventually;
using test_support::freePort;
using test_support::TcpClient;

// Records the texts of the command strings a component posts.
class CommandRecorder : public INTERFACES::IObserver {
public:
    void update(const std::shared_ptr<GLOBAL::Object>& message) override {
        if (auto command = std::dynamic_pointer_cast<GLOBAL::CommandString>(message)) {
            std::lock_guard<std::mutex> lock(mutex);
            texts.push_back(command->getString());
        }
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(texts);
        return out;
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return texts.size();
    }

private:
    std::mutex mutex;
    std::vector<std::string> texts;
};

// Everything a component posts, in order, with a wait for what is still to come.
class MessageRecorder : public INTERFACES::IObserver {
public:
    void update(const std::shared_ptr<GLOBAL::Object>& message) override {
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back(message);
        arrived.notify_all();
    }
    // The messages posted up to and including the first that `isLast` accepts; empty when
    // it does not come within the time.
    std::vector<std::shared_ptr<GLOBAL::Object>> takeThrough(
        const std::function<bool(const GLOBAL::Object&)>& isLast) {
        std::unique_lock<std::mutex> lock(mutex);
        std::size_t end = 0;
        const bool found = arrived.wait_for(lock, std::chrono::seconds(5), [&] {
            for (end = 0; end < messages.size(); ++end) {
                if (isLast(*messages[end])) return true;
            }
            return false;
        });
        if (!found) return {};
        std::vector<std::shared_ptr<GLOBAL::Object>> out(messages.begin(), messages.begin() + end + 1);
        messages.erase(messages.begin(), messages.begin() + end + 1);
        return out;
    }

private:
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::shared_ptr<GLOBAL::Object>> messages;
};

}  // namespace outputs_test
