#pragma once

// Stand-ins shared by the operation-mode tests: a context of any mode number, a reader
// manager that records what the reading states send, and recording observers of the four
// classes the reader manager serves.

#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tinyxml2.h>
#include <typeinfo>
#include <vector>

#include "core/Dispatcher.h"
#include "core/Response.h"
#include "dm/DM_Dispatcher.h"
#include "llrp/LLRPM_Dispatcher.h"
#include "manager/RLLM_Dispatcher.h"
#include "manager/RORA_Dispatcher.h"
#include "modes/IContext.h"
#include "outputs/CIM_Dispatcher.h"

namespace modes_test {

inline std::string demangle(const char* mangled) {
    int status = 0;
    char* text = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string out = (status == 0 && text != nullptr) ? text : mangled;
    std::free(text);
    return out;
}

template <typename T>
std::string nameOf() {
    return demangle(typeid(T).name());
}

inline std::string nameOf(const GLOBAL::Object& message) {
    std::string name = demangle(typeid(message).name());
    // The link status is the only record the states send; its text matters.
    if (const auto* status = dynamic_cast<const GLOBAL::ResponseCommunicationStatus*>(&message)) {
        name += "(" + status->toString() + ")";
    }
    return name;
}

// A context of the given mode number with no behaviour of its own beyond the base: the
// document layout of its mode, cloning through the base copy.
class ModeContext : public INTERFACES::IContext {
public:
    explicit ModeContext(int mode) : mode(mode) {}
    ModeContext(const ModeContext& other) : INTERFACES::IContext(other), mode(other.mode) {}
    ModeContext& operator=(const ModeContext& other) {
        INTERFACES::IContext::operator=(other);
        return *this;
    }

    std::shared_ptr<INTERFACES::IContext> clone() const override { return std::make_shared<ModeContext>(*this); }
    int getOperationMode() const override { return mode; }
    int load(const tinyxml2::XMLDocument* doc) override { return loadDocument(mode, doc); }
    std::string toXML() override { return writeDocument(mode); }

    using INTERFACES::IContext::setConfigurationService;

private:
    int mode;
};

// One ordered record for the whole bus, so the order across observers shows.
class BusLog {
public:
    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }

private:
    std::mutex mutex;
    std::vector<std::string> lines;
};

template <typename Base>
class Recording : public Base {
public:
    template <typename... Args>
    Recording(BusLog& log, std::string label, Args&&... args)
        : Base(std::forward<Args>(args)...), log(log), label(std::move(label)) {}
    void update(const std::shared_ptr<GLOBAL::Object>& message) override {
        log.add(label + " got " + nameOf(*message));
    }

private:
    BusLog& log;
    std::string label;
};

using RecordingRLLM = Recording<RLLM_Subsystem::RLLM_Dispatcher>;
using RecordingLLRPM = Recording<LLRPM_Subsystem::LLRPM_Dispatcher>;
using RecordingCIM = Recording<CIM_Subsystem::CIM_Dispatcher>;
using RecordingDM = Recording<DM_Subsystem::DM_Dispatcher>;

// Names of the classes a sender may address, by type hash.
inline std::string targetName(std::size_t hash) {
    static const std::map<std::size_t, std::string> names = {
        {INTERFACES::typeHash<RLLM_Subsystem::RLLM_Dispatcher>(), "RLLM"},
        {INTERFACES::typeHash<LLRPM_Subsystem::LLRPM_Dispatcher>(), "LLRPM"},
        {INTERFACES::typeHash<CIM_Subsystem::CIM_Dispatcher>(), "CIM"},
        {INTERFACES::typeHash<DM_Subsystem::DM_Dispatcher>(), "DM"},
        {INTERFACES::typeHash<RORA_Subsystem::RORA_Dispatcher>(), "RORA"},
        {0, "all"},
    };
    const auto it = names.find(hash);
    return it == names.end() ? "hash " + std::to_string(hash) : it->second;
}

// The reader manager as the reading states see it. It records every send with the class
// it names and its directedness, then delivers through the real bus rule to the recording
// observers, wired in the reader manager's attach order. The stand-ins are subclasses, so
// the hash of each real class is mapped to its stand-in's before delivery.
class RecordingManager : public RORA_Subsystem::RORA_Dispatcher {
public:
    explicit RecordingManager(BusLog& log)
        : RORA_Dispatcher("127.0.0.1"),
          log(log),
          rllm(log, "RLLM"),
          llrpm(log, "LLRPM", "127.0.0.1"),
          cim(log, "CIM"),
          dm(log, "DM") {
        attach(&rllm);
        attach(&llrpm);
        attach(&cim);
        attach(&dm);
    }
    ~RecordingManager() override {
        detach(&dm);
        detach(&cim);
        detach(&llrpm);
        detach(&rllm);
    }

    void notify(const std::shared_ptr<GLOBAL::Object>& message, std::size_t targetTypeHash,
                bool directed) override {
        log.add("send " + nameOf(*message) + " to " + targetName(targetTypeHash) +
                (directed ? " directed" : " undirected"));
        static const std::map<std::size_t, std::size_t> standIns = {
            {INTERFACES::typeHash<RLLM_Subsystem::RLLM_Dispatcher>(), INTERFACES::typeHash<RecordingRLLM>()},
            {INTERFACES::typeHash<LLRPM_Subsystem::LLRPM_Dispatcher>(), INTERFACES::typeHash<RecordingLLRPM>()},
            {INTERFACES::typeHash<CIM_Subsystem::CIM_Dispatcher>(), INTERFACES::typeHash<RecordingCIM>()},
            {INTERFACES::typeHash<DM_Subsystem::DM_Dispatcher>(), INTERFACES::typeHash<RecordingDM>()},
        };
        const auto it = standIns.find(targetTypeHash);
        INTERFACES::Dispatcher::notify(message, it == standIns.end() ? targetTypeHash : it->second, directed);
    }

private:
    BusLog& log;
    RecordingRLLM rllm;
    RecordingLLRPM llrpm;
    RecordingCIM cim;
    RecordingDM dm;
};

}  // namespace modes_test
