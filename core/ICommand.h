#pragma once

#include <mutex>
#include <utility>

#include "core/Dispatcher.h"
#include "core/Object.h"

namespace INTERFACES {

// A message that asks one class of dispatcher to perform one of its operations. Its kind
// (getType) names the executing class; the executor calls execute() with itself on every
// message of its command kind, so execute() must do nothing on any other dispatcher.
// Commands are immutable once built and may be read by several threads.
class ICommand : public GLOBAL::Object {
public:
    // Performs the request on `dispatcher`. 0 when it is null or not of the executing
    // class; otherwise what the operation returns (1 for operations without a result).
    virtual int execute(Dispatcher* dispatcher) const = 0;
};

}  // namespace INTERFACES

namespace GLOBAL {

// What execute returns when the operation it called has no result of its own.
constexpr int COMMAND_PERFORMED = 1;

// What every command of one kind shares: the kind, and the cast of the receiving dispatcher
// to the interface of the operations its family calls. A concrete command only says which
// operation it calls (perform).
//
// Each family declares that interface beside its commands (ILLRPMCommands, IRORACommands,
// IDMCommands, IRLLMCommands, IMQTTCommands) and the receiving component implements it, so
// the reading states, data processing, the outputs and the cloud connection build commands
// for components above them without seeing their classes. Each family declares its
// instantiation `extern template` in its header and instantiates it once in its source.
template <typename ExecutorClass, int Kind>
class CommandFor : public INTERFACES::ICommand {
public:
    using Executor = ExecutorClass;

    int getType() const override { return Kind; }
    int execute(INTERFACES::Dispatcher* dispatcher) const final;

protected:
    virtual int perform(Executor& executor) const = 0;
};

template <typename ExecutorClass, int Kind>
int CommandFor<ExecutorClass, Kind>::execute(INTERFACES::Dispatcher* dispatcher) const {
    // dynamic_cast of a null pointer is null, so a null dispatcher lands here as well.
    auto* executor = dynamic_cast<ExecutorClass*>(dispatcher);
    if (executor == nullptr) {
        return 0;
    }
    return perform(*executor);
}

// What carrying out a command came to, for its sender: a command is immutable once built,
// but one whose sender must learn the outcome carries this slot, which the thread that
// carries the command out fills in (before send returns there) and the sender reads once
// the command was carried out. Until then it holds the value's default.
template <typename Value>
class CommandOutcome {
public:
    void set(Value value) const {
        std::lock_guard<std::mutex> lock(mutex);
        outcome = std::move(value);
    }
    Value get() const {
        std::lock_guard<std::mutex> lock(mutex);
        return outcome;
    }

private:
    mutable std::mutex mutex;
    mutable Value outcome{};
};

}  // namespace GLOBAL
