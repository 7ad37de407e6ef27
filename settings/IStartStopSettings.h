/*
 * Joins the persistence and validation sides of a settings section with plain accessors for the
 * start and stop conditions of a reading window. Everything is pure virtual, so defaults, range
 * rules and storage belong to the implementing class. Conditions, ports and edges travel as bare
 * ints, and the compiler will not notice when two of them are swapped.
 */
#pragma once

#include <memory>

#include "settings/ISettings.h"
#include "settings/ISettingsChecker.h"

namespace INTERFACES {

// When a reading window starts and ends: on a command, at once, on a GPI edge (with
// debounce and delay, milliseconds), periodically (seconds), after a duration
// (milliseconds) or after a tag observation condition.
class IStartStopSettings : public ISettings, public ISettingsChecker {
public:
    // Hands back the interface type, so a caller can duplicate a section without knowing its
    // concrete class.
    virtual std::shared_ptr<IStartStopSettings> clone() = 0;
    virtual int getStartCondition() const = 0;
    virtual void setStartCondition(int value) = 0;
    virtual int getStartCondition2() const = 0;
    virtual void setStartCondition2(int value) = 0;
    virtual int getStartGpiPort() const = 0;
    virtual void setStartGpiPort(int value) = 0;
    virtual int getStartActiveEdge() const = 0;
    virtual void setStartActiveEdge(int value) = 0;
    virtual int getStartGpiDebounce() const = 0;
    virtual void setStartGpiDebounce(int value) = 0;
    virtual int getStartGpiDelay() const = 0;
    virtual void setStartGpiDelay(int value) = 0;
    virtual int getStopCondition1() const = 0;
    virtual void setStopCondition1(int value) = 0;
    virtual int getStopCondition2() const = 0;
    virtual void setStopCondition2(int value) = 0;
    // Milliseconds, whereas the period of a periodic start is in seconds; both are ints, so a
    // mix-up compiles and is wrong by a factor of 1000.
    virtual int getStopDuration() const = 0;
    virtual void setStopDuration(int value) = 0;
    virtual int getStopGpiPort() const = 0;
    virtual void setStopGpiPort(int value) = 0;
    virtual int getStopActiveEdge() const = 0;
    virtual void setStopActiveEdge(int value) = 0;
    virtual int getStopGpiDebounce() const = 0;
    virtual void setStopGpiDebounce(int value) = 0;
    virtual int getStopGpiDelay() const = 0;
    virtual void setStopGpiDelay(int value) = 0;
    virtual int getNAttempts() const = 0;
    virtual void setNAttempts(int value) = 0;
    virtual int getNTagObservation() const = 0;
    virtual void setNTagObservation(int value) = 0;
    virtual int getNoTagObservationForTMs() const = 0;
    virtual void setNoTagObservationForTMs(int value) = 0;
    virtual int getReadingPeriod() const = 0;
    virtual void setReadingPeriod(int value) = 0;
};

}  // namespace INTERFACES
