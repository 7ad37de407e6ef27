/*
 * Declares the section that carries the settings of several ready-made UHF applications side by
 * side, whichever of them the reader supports. Values come in through load or the setters, and
 * check then judges them against the reader's capabilities. A setter that is only declared here
 * filters its value in the source file, while an inline one stores whatever it gets. One member is
 * not a setting but run-time state, shared between threads and kept out of the XML.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "settings/IUHFSettings.h"
#include "settings/SettingsField.h"

namespace GLOBAL {

// Parameters of the ready-made UHF applications. The check only tests the values of the
// applications the capabilities report.
//
// Threads: the persisted fields follow the settings rule (no lock; the context guards
// handing the section out). The PortalPlus active timeout is run-time state written by the
// reader link's GPI thread while other threads read the section, so it is atomic.
class BasicUHFSettings : public INTERFACES::IUHFSettings {
public:
    // Has to be requested explicitly, because declaring the copy constructor below removes the
    // implicit default one.
    BasicUHFSettings() = default;
    // Copies every field, the active timeout included.
    BasicUHFSettings(const BasicUHFSettings& other);
    // Copies are made by construction or clone; the atomic member would rule out a default
    // memberwise assignment in any case.
    BasicUHFSettings& operator=(const BasicUHFSettings&) = delete;
    ~BasicUHFSettings() override = default;

    int load(const tinyxml2::XMLDocument* doc) override;
    std::string toXML() override;
    std::string getText(const std::string& tag, const tinyxml2::XMLDocument* doc) override;

    std::shared_ptr<INTERFACES::IUHFSettings> clone() override;
    int getLitecabReadingTimeMode() const override { return litecabReadingTimeMode; }
    void setLitecabReadingTimeMode(int value) override;
    int getLitecabReadingTime() const override { return litecabReadingTime; }
    void setLitecabReadingTime(int value) override;
    int getCabReadingTimeMode() const override { return cabReadingTimeMode; }
    void setCabReadingTimeMode(int value) override;
    int getCabReadingTime() const override { return cabReadingTime; }
    void setCabReadingTime(int value) override;
    float getPortalTxPower() const override { return portalTxPower; }
    // Not filtered, since the permitted powers depend on the reader; check tests the value once
    // the capabilities are known.
    void setPortalTxPower(float value) override { portalTxPower = value; }
    int getPortalSensitivity() const override { return portalSensitivity; }
    void setPortalSensitivity(int value) override { portalSensitivity = value; }
    int getPortalStartCondition() const override { return portalStartCondition; }
    // Accepts 0, 1 and 3 and ignores anything else, leaving the previous condition in place.
    void setPortalStartCondition(int value) override;
    int getPortalStopCondition() const override { return portalStopCondition; }
    void setPortalStopCondition(int value) override;
    int getPortalDuration() const override { return portalDuration; }
    void setPortalDuration(int value) override;
    float getPortalplusTxPower() const override { return portalplusTxPower; }
    void setPortalplusTxPower(float value) override { portalplusTxPower = value; }
    int getPortalplusSensitivity() const override { return portalplusSensitivity; }
    void setPortalplusSensitivity(int value) override { portalplusSensitivity = value; }
    int getPortalplusNoExitTimeout() const override { return portalplusNoExitTimeout; }
    void setPortalplusNoExitTimeout(int value) override;
    // Each read or write is atomic by itself, but a read followed by a write is not one step, so
    // another thread's value can slip in between.
    std::int64_t getPortalplusActiveTimeout() const override { return portalplusActiveTimeout.load(); }
    void setPortalplusActiveTimeout(std::int64_t value) override { portalplusActiveTimeout.store(value); }
    int getPortalplusPause() const override { return portalplusPause; }
    void setPortalplusPause(int value) override;
    int getPortalplusReadingmode() const override { return portalplusReadingmode; }
    // Stored as given; check accepts only 0 and 1, and only looks when the reader reports Portal
    // Plus.
    void setPortalplusReadingmode(int value) override { portalplusReadingmode = value; }
    float getArchTxPower() const override { return archTxPower; }
    void setArchTxPower(float value) override { archTxPower = value; }

    std::shared_ptr<ResponseError> check(const std::shared_ptr<ContextCapabilities>& capabilities) override;

private:
    // The table is static and shared, so it describes the fields and holds no values of any one
    // object.
    static const SettingsFields<BasicUHFSettings>& fields();

    int litecabReadingTimeMode = 0;
    // Initialisers bypass the setters, so each default must fit its setter's range by itself; here
    // that is 100 to 65535.
    int litecabReadingTime = 1000;
    int cabReadingTimeMode = 0;
    int cabReadingTime = 1000;
    float portalTxPower = 3000.0f;
    int portalSensitivity = 0;
    int portalStartCondition = 3;
    int portalStopCondition = 4;
    int portalDuration = 2000;
    float portalplusTxPower = 2950.0f;
    int portalplusSensitivity = 0;
    int portalplusNoExitTimeout = 3000;
    // Has no row in the field table, so toXML does not write it, load does not restore it, and it
    // begins at 0 in a newly built section.
    std::atomic<std::int64_t> portalplusActiveTimeout{0};
    int portalplusPause = 2;
    int portalplusReadingmode = 0;
    float archTxPower = 3000.0f;
};

}  // namespace GLOBAL
