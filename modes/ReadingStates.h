#pragma once

#include "modes/IState.h"

namespace INTERFACES {
class IContext;
}

namespace GLOBAL {

// The six states of a context's reading state machine. Which one a context is in is known
// only by object identity (IContext::isStateInit ...). Each state keeps a plain pointer to
// the context that owns it; the context outlives its states.
//
// Commands go through the context's dispatcher (the reader manager) to its observers:
// reader commands directed to the LLRP manager, the syslog command to the reader shell,
// the link status to data processing. The states never wait for an answer: the LLRP
// manager answers with the events configured, readingStarted and readingStopped.

// Before the first configuration: start sets up the reader link, initialize moves on to
// the first configuration.
class StateInit : public INTERFACES::IState {
public:
    explicit StateInit(INTERFACES::IContext* context) : context(context) {}
    void start() override;
    void initialize() override;

private:
    INTERFACES::IContext* context;
};

// A start or stop that arrives while the reader carries out a transition (Configure,
// RequestReading, RequestStopReading) is held by the context (the last one only) and run
// by the state that ends the transition, so none is lost and a burst of them costs the
// reader one transition at a time. A context that leaves such a state another way (a new
// configuration, a link that came back) takes the held request along to the next end of
// a transition.

// Waiting for the reader to accept the mode's ROSpec.
class StateConfigure : public INTERFACES::IState {
public:
    explicit StateConfigure(INTERFACES::IContext* context) : context(context) {}
    void configure() override;
    void configured() override;
    void startReading() override;
    void stopReading() override;
    void deleteConfiguration() override;

private:
    INTERFACES::IContext* context;
};

// Configured, not reading.
class StateIdle : public INTERFACES::IState {
public:
    explicit StateIdle(INTERFACES::IContext* context) : context(context) {}
    void startReading() override;
    void readingStarted() override;
    void stopReading() override;
    void deleteConfiguration() override;

private:
    INTERFACES::IContext* context;
};

// A start was asked for; waiting for the reader to report the ROSpec start.
class StateRequestReading : public INTERFACES::IState {
public:
    explicit StateRequestReading(INTERFACES::IContext* context) : context(context) {}
    void startReading() override;
    void stopReading() override;
    void readingStarted() override;
    void deleteConfiguration() override;

private:
    INTERFACES::IContext* context;
};

class StateReading : public INTERFACES::IState {
public:
    explicit StateReading(INTERFACES::IContext* context) : context(context) {}
    void stopReading() override;
    void readingStopped() override;
    void deleteConfiguration() override;

private:
    INTERFACES::IContext* context;
};

// A stop was asked for; waiting for the reader to report the ROSpec end.
class StateRequestStopReading : public INTERFACES::IState {
public:
    explicit StateRequestStopReading(INTERFACES::IContext* context) : context(context) {}
    void startReading() override;
    void stopReading() override;
    void readingStopped() override;
    void deleteConfiguration() override;

private:
    INTERFACES::IContext* context;
};

}  // namespace GLOBAL
