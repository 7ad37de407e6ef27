#pragma once

namespace INTERFACES {

// One state of a context's reading state machine. The context hands each of its nine
// events to its current state; a state acts on the events it knows, posts commands through
// the context's dispatcher and moves the context on. Events it does not know do nothing.
// A state runs on the caller's thread and holds no lock of its own.
class IState {
public:
    virtual ~IState() = default;

    virtual void start() {}
    virtual void initialize() {}
    virtual void configure() {}
    virtual void configured() {}
    virtual void deleteConfiguration() {}
    virtual void startReading() {}
    virtual void readingStarted() {}
    virtual void stopReading() {}
    virtual void readingStopped() {}
};

}  // namespace INTERFACES
