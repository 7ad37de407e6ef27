#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/CommandsRLLM.h"
#include "core/ICommand.h"

namespace GLOBAL {

// What became of a configuration the manager was to put in force (a change, the files
// read again, the factory reset), for whoever handed it over.
struct ConfigurationVerdict {
    enum class Result {
        NotCarriedOut,  // no manager carried it out
        Stored,         // in force and stored in both files
        NotStored,      // in force, but the files could not be written; saved again until they are
        Unstored,       // in force, and by its nature never stored (Disabled)
        Refused,        // the reader's own system refused its part (`field`, `text`); nothing of it is in force
        NotInForce,     // it could not come into force (`text`: the reader turned the program away, the stop)
    };
    Result result = Result::NotCarriedOut;
    std::string field;
    std::string text;

    bool inForce() const {
        return result == Result::Stored || result == Result::NotStored || result == Result::Unstored;
    }
};

}  // namespace GLOBAL

namespace INTERFACES {

// The operations that the commands of this family call on the reader manager
// (RORA_Subsystem::RORA_Dispatcher, which implements them). Declared beside the commands so that any
// subsystem can build and send them without seeing the receiving class.
class IRORACommands {
public:
    virtual ~IRORACommands() = default;
    virtual void startReadingEPC() = 0;
    virtual void stopReadingEPC() = 0;
    virtual void setupGPO(int port, bool state) = 0;
    // The configuration files read again, and the factory reset: each says what became of it.
    virtual GLOBAL::ConfigurationVerdict readConfigFile() = 0;
    virtual GLOBAL::ConfigurationVerdict resetConfigToDefault() = 0;
    virtual void deleteConfiguration() = 0;
    virtual void prepareUpgradeImage(const std::string& fwUrl, const std::string& fwHash, const std::string& upgUrl,
                                     const std::string& upgHash) = 0;
    // Applies a checked configuration change (a context) whole: puts it in force, carries
    // out what it changes in the reader's own system (with `setsClock`, the clock is set
    // from its date and time) and stores it, or takes nothing of it.
    virtual GLOBAL::ConfigurationVerdict applyChange(const std::shared_ptr<GLOBAL::Object>& context,
                                                     bool setsClock) = 0;
    // What the start could not do, done later on the line of changes: the reader's own values
    // that no answer gave yet taken from `reading` (asked after `stepsRunBefore` runs of
    // reader-shell steps: a reading that steps overtook is not taken), and the parts of the
    // reader's system that differ set again. By default nothing.
    virtual void takeReaderReport(const GLOBAL::ReaderReport& reading, std::uint64_t stepsRunBefore) {
        (void)reading;
        (void)stepsRunBefore;
    }
    virtual void settleReaderSystem() {}
};

}  // namespace INTERFACES

namespace GLOBAL {

// Manager commands (kind 5), executed by the reader manager itself. Each calls the
// manager's operation of the same name without "Command".
using CommandForRORA = CommandFor<INTERFACES::IRORACommands, COMMAND_RORA>;
extern template class CommandFor<INTERFACES::IRORACommands, COMMAND_RORA>;

class CommandStartReadingEPC final : public CommandForRORA {
    int perform(Executor& executor) const override;
};

class CommandStopReadingEPC final : public CommandForRORA {
    int perform(Executor& executor) const override;
};

// A command that puts a configuration in force; its sender reads the manager's verdict
// (getVerdict) once it was carried out, NotCarriedOut until then.
class CommandForConfiguration : public CommandForRORA {
public:
    ConfigurationVerdict getVerdict() const { return verdict.get(); }

protected:
    CommandOutcome<ConfigurationVerdict> verdict;
};

class CommandReadConfigFile final : public CommandForConfiguration {
    int perform(Executor& executor) const override;
};

class CommandResetConfigToDefault final : public CommandForConfiguration {
    int perform(Executor& executor) const override;
};

class CommandDeleteConfiguration final : public CommandForRORA {
    int perform(Executor& executor) const override;
};

// Sets a GPO port to a state until the configuration is applied again.
class CommandSetupGPO final : public CommandForRORA {
public:
    CommandSetupGPO(int port, bool state) : port(port), state(state) {}
    int getPort() const { return port; }
    bool getState() const { return state; }

private:
    int perform(Executor& executor) const override;

    const int port;
    const bool state;
};

// An upgrade request. An empty URL skips that image; the digests are SHA-256 in
// hexadecimal text.
class CommandPrepareUpgradeImage final : public CommandForRORA {
public:
    CommandPrepareUpgradeImage(const std::string& fwUrl, const std::string& fwHash, const std::string& upgUrl,
                               const std::string& upgHash)
        : fwUrl(fwUrl), fwHash(fwHash), upgUrl(upgUrl), upgHash(upgHash) {}
    const std::string& getFwUrl() const { return fwUrl; }
    const std::string& getFwHash() const { return fwHash; }
    const std::string& getUpgUrl() const { return upgUrl; }
    const std::string& getUpgHash() const { return upgHash; }

private:
    int perform(Executor& executor) const override;

    const std::string fwUrl;
    const std::string fwHash;
    const std::string upgUrl;
    const std::string upgHash;
};

// A configuration change the output hub took, for the manager to apply whole. The manager
// answers with the context in force (the change's, or the one before when it dropped it)
// and with the store report, and says what became of it (getVerdict).
class CommandApplyChange final : public CommandForConfiguration {
public:
    CommandApplyChange(std::shared_ptr<GLOBAL::Object> context, bool setsClock)
        : context(std::move(context)), setsClock(setsClock) {}
    const std::shared_ptr<GLOBAL::Object>& getContext() const { return context; }
    bool getSetsClock() const { return setsClock; }

private:
    int perform(Executor& executor) const override;

    const std::shared_ptr<GLOBAL::Object> context;
    const bool setsClock;
};

// A reading of the reader that the start could not make (takeReaderReport).
class CommandTakeReaderReport final : public CommandForRORA {
public:
    CommandTakeReaderReport(ReaderReport reading, std::uint64_t stepsRunBefore)
        : reading(std::move(reading)), stepsRunBefore(stepsRunBefore) {}

private:
    int perform(Executor& executor) const override;

    const ReaderReport reading;
    const std::uint64_t stepsRunBefore;
};

// The parts of the reader's system that differ from the configuration in force set again
// (settleReaderSystem).
class CommandSettleReaderSystem final : public CommandForRORA {
    int perform(Executor& executor) const override;
};

}  // namespace GLOBAL
