/*
 * Holds one set of start and stop trigger values behind the start/stop settings interface. Callers
 * fill it through the setters or from an XML document, then call check with the reader's
 * capabilities before relying on the combination. Some setters are written inline and accept any
 * integer, while those defined in the source file ignore values outside their range. A successful
 * set therefore does not mean a valid section. The range rules are declared after the class, and
 * the source file uses them in both the setters and the check.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "settings/IStartStopSettings.h"
#include "settings/SettingsField.h"

namespace GLOBAL {

// Start and stop triggers of the standard set-ups; all seventeen values are persisted.
class BasicStartStopSettings : public INTERFACES::IStartStopSettings {
public:
    BasicStartStopSettings() = default;
    // Memberwise copying is enough because the members declared here are plain integers; clone
    // relies on it to give an independent object.
    BasicStartStopSettings(const BasicStartStopSettings&) = default;
    BasicStartStopSettings& operator=(const BasicStartStopSettings&) = default;
    ~BasicStartStopSettings() override = default;

    int load(const tinyxml2::XMLDocument* doc) override;
    std::string toXML() override;
    std::string getText(const std::string& tag, const tinyxml2::XMLDocument* doc) override;

    std::shared_ptr<INTERFACES::IStartStopSettings> clone() override;
    int getStartCondition() const override { return startCondition; }
    // Stored unfiltered, because whether a start condition is acceptable depends on the second one
    // as well; check compares the two.
    void setStartCondition(int value) override { startCondition = value; }
    int getStartCondition2() const override { return startCondition2; }
    void setStartCondition2(int value) override { startCondition2 = value; }
    int getStartGpiPort() const override { return startGpiPort; }
    // The upper limit is the reader's GPI count, which is not known here, so any port is stored
    // until check sees the capabilities.
    void setStartGpiPort(int value) override { startGpiPort = value; }
    int getStartActiveEdge() const override { return startActiveEdge; }
    void setStartActiveEdge(int value) override { startActiveEdge = value; }
    int getStartGpiDebounce() const override { return startGpiDebounce; }
    // Keeps the old value unless the new one is a multiple of 10 from 0 to 65530.
    void setStartGpiDebounce(int value) override;
    int getStartGpiDelay() const override { return startGpiDelay; }
    void setStartGpiDelay(int value) override;
    int getStopCondition1() const override { return stopCondition1; }
    void setStopCondition1(int value) override { stopCondition1 = value; }
    int getStopCondition2() const override { return stopCondition2; }
    void setStopCondition2(int value) override { stopCondition2 = value; }
    int getStopDuration() const override { return stopDuration; }
    void setStopDuration(int value) override { stopDuration = value; }
    int getStopGpiPort() const override { return stopGpiPort; }
    void setStopGpiPort(int value) override { stopGpiPort = value; }
    int getStopActiveEdge() const override { return stopActiveEdge; }
    void setStopActiveEdge(int value) override { stopActiveEdge = value; }
    int getStopGpiDebounce() const override { return stopGpiDebounce; }
    void setStopGpiDebounce(int value) override;
    int getStopGpiDelay() const override { return stopGpiDelay; }
    void setStopGpiDelay(int value) override;
    int getNAttempts() const override { return nAttempts; }
    // Values outside 0 to 65535 are ignored, as they are for the two tag observation setters
    // below.
    void setNAttempts(int value) override;
    int getNTagObservation() const override { return nTagObservation; }
    void setNTagObservation(int value) override;
    int getNoTagObservationForTMs() const override { return noTagObservationForTMs; }
    void setNoTagObservationForTMs(int value) override;
    int getReadingPeriod() const override { return readingPeriod; }
    // Takes any value; the limit of 1 to 86400 is applied by check, and only when the second start
    // condition is 2.
    void setReadingPeriod(int value) override { readingPeriod = value; }

    std::shared_ptr<ResponseError> check(const std::shared_ptr<ContextCapabilities>& capabilities) override;

private:
    // A static member, so the table can point at the private fields below while being shared by
    // all objects.
    static const SettingsFields<BasicStartStopSettings>& fields();

    int startCondition = 0;
    int startCondition2 = 0;
    int startGpiPort = 1;
    int startActiveEdge = 0;
    // A default has to satisfy the setter's own rule, since initialisers bypass the setter; 20 is
    // a multiple of 10.
    int startGpiDebounce = 20;
    int startGpiDelay = 0;
    // With this default, check stops before its debounce and duration tests.
    int stopCondition1 = 0;
    int stopCondition2 = 3;
    int stopDuration = 500;
    int stopGpiPort = 1;
    int stopActiveEdge = 0;
    int stopGpiDebounce = 20;
    int stopGpiDelay = 0;
    int nAttempts = 10;
    int nTagObservation = 10;
    int noTagObservationForTMs = 500;
    // The lowest period that check accepts, so choosing periodic start without setting a period
    // still passes.
    int readingPeriod = 1;
};

// Value rules shared by both trigger set-ups (compared as unsigned, so negatives fail).
namespace StartStopRules {
// A GPI debounce time: 0 to 65535 ms in steps of 10.
bool isDebounce(int value);
// A GPI delay: 0 to 9999 ms.
bool isDelay(int value);
// A 16-bit count or time.
bool is16Bit(int value);
}  // namespace StartStopRules

}  // namespace GLOBAL
