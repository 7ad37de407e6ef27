/*
 * Answers the whole IStartStopSettings interface for a conveyor that uses part of it: some getters
 * return members, others return constants. Setters defined inline store what they get or ignore
 * it, while those defined out of line test the value first. Limits that depend on the reader are
 * left to check(), so callers set or load first and check afterwards.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "settings/IStartStopSettings.h"
#include "settings/SettingsField.h"

namespace GLOBAL {

// Start and stop triggers of the ROF conveyor set-up. Only eleven values exist; the
// periodic and tag-observation values answer fixed numbers (no AISpec stop trigger:
// second stop condition 9999) and their setters do nothing. The first stop condition
// is 0 (on command) or 2 (GPI) only, stored as stop_condition.
class RofStartStopSettings : public INTERFACES::IStartStopSettings {
public:
    RofStartStopSettings() = default;
    RofStartStopSettings(const RofStartStopSettings&) = default;
    RofStartStopSettings& operator=(const RofStartStopSettings&) = default;
    ~RofStartStopSettings() override = default;

    int load(const tinyxml2::XMLDocument* doc) override;
    std::string toXML() override;
    std::string getText(const std::string& tag, const tinyxml2::XMLDocument* doc) override;

    std::shared_ptr<INTERFACES::IStartStopSettings> clone() override;
    int getStartCondition() const override { return startCondition; }
    // Takes any int; check() does not test this value either.
    void setStartCondition(int value) override { startCondition = value; }
    int getStartCondition2() const override { return 0; }
    // Does nothing, so code written against the interface can call it freely, but a read
    // afterwards still gives 0.
    void setStartCondition2(int) override {}
    int getStartGpiPort() const override { return startGpiPort; }
    void setStartGpiPort(int value) override { startGpiPort = value; }
    int getStartActiveEdge() const override { return startActiveEdge; }
    void setStartActiveEdge(int value) override { startActiveEdge = value; }
    int getStartGpiDebounce() const override { return startGpiDebounce; }
    // May leave the old value in place without a sign; reading the getter back shows whether the
    // new one was taken.
    void setStartGpiDebounce(int value) override;
    int getStartGpiDelay() const override { return startGpiDelay; }
    void setStartGpiDelay(int value) override;
    int getStopCondition1() const override { return stopCondition1; }
    void setStopCondition1(int value) override;
    int getStopCondition2() const override { return 9999; }
    void setStopCondition2(int) override {}
    int getStopDuration() const override { return stopDuration; }
    // Stores any int. The 16-bit limit is applied later in check(), and there just for a stop
    // condition other than 0.
    void setStopDuration(int value) override { stopDuration = value; }
    int getStopGpiPort() const override { return stopGpiPort; }
    void setStopGpiPort(int value) override { stopGpiPort = value; }
    int getStopActiveEdge() const override { return stopActiveEdge; }
    void setStopActiveEdge(int value) override { stopActiveEdge = value; }
    int getStopGpiDebounce() const override { return stopGpiDebounce; }
    void setStopGpiDebounce(int value) override;
    int getStopGpiDelay() const override { return stopGpiDelay; }
    void setStopGpiDelay(int value) override;
    int getNAttempts() const override { return 0; }
    void setNAttempts(int) override {}
    int getNTagObservation() const override { return 0; }
    void setNTagObservation(int) override {}
    int getNoTagObservationForTMs() const override { return 0; }
    void setNoTagObservationForTMs(int) override {}
    int getReadingPeriod() const override { return 0; }
    void setReadingPeriod(int) override {}

    // Returns null when the values are acceptable, otherwise the first error met. A null
    // capabilities pointer counts as an error.
    std::shared_ptr<ResponseError> check(const std::shared_ptr<ContextCapabilities>& capabilities) override;

private:
    static const SettingsFields<RofStartStopSettings>& fields();

    // The zero defaults pass check() with any non-null capabilities: port 0 is not above any input
    // count, and stop condition 0 needs no further values.
    int startCondition = 0;
    int startGpiPort = 0;
    int startActiveEdge = 0;
    int startGpiDebounce = 0;
    int startGpiDelay = 0;
    int stopCondition1 = 0;
    int stopDuration = 0;
    int stopGpiPort = 0;
    int stopActiveEdge = 0;
    int stopGpiDebounce = 0;
    int stopGpiDelay = 0;
};

}  // namespace GLOBAL
