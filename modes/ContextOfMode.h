#pragma once

#include <memory>
#include <string>
#include <utility>

#include "modes/ContextModeRules.h"
#include "modes/IContext.h"
#include "settings/ContextCapabilities.h"

namespace GLOBAL {

// What the eleven operation-mode contexts share: the mode's sections and fixed values made
// from the configuration service, the conversion of a context of another mode, the
// document of the mode, and the mode's variations of assignment, cloning and the
// first-start flag. Where the modes differ, the values come from the mode's rules in its
// row of the mode table (ModeTable.h); nothing here names a mode.
//
// Constructors, conversion and assignment run on the creating thread before the context
// is handed on; they go through the base's guarded setters. A clone may bring the tag
// report size of the cloned context into line (Expert) without a lock of the section.
class ContextOfMode : public INTERFACES::IContext {
public:
    int getOperationMode() const override { return mode; }

    bool isFirstStart() override;
    void setFirstStart(bool value) override;

    std::shared_ptr<INTERFACES::IComboSettings> getComboSettings() override;

    // Loads the sections the mode reads; always 0.
    int load(const tinyxml2::XMLDocument* doc) override;
    // The whole configuration document of the mode.
    std::string toXML() override;

protected:
    // With the mode's defaults: tells the service the mode, then makes the mode's sections
    // with it. StateInit.
    ContextOfMode(int mode, std::shared_ptr<INTERFACES::IConfigurationService> service);
    // From a context of any mode: its copy, brought into line with this mode. The service
    // is shared with `other` and reports this mode from then on. StateConfigure.
    ContextOfMode(int mode, const INTERFACES::IContext& other);
    // The base copy and nothing more.
    ContextOfMode(const ContextOfMode& other);
    // The base assignment; the modes that adapt on assignment then run the conversion from
    // their own mode. Assigning a context to itself does nothing.
    ContextOfMode& operator=(const ContextOfMode& other);

    // Run on the source before a clone is made.
    void prepareClone() const;

private:
    void applyDefaults(const std::shared_ptr<INTERFACES::IConfigurationService>& service);
    void adaptFromMode(int previousMode);

    void adaptRfid(INTERFACES::IConfigurationService* service, int previousMode);
    void adaptDataFilter(int previousMode);
    void adaptComboAndGpo(INTERFACES::IConfigurationService* service);
    void applyFixedOutputsAndPower();
    // Ports 1 to the mode's count, or to the reader's count when it has fewer (unknown
    // without `capabilities`).
    void applyFixedAntennas(INTERFACES::IRFIDSettings& rfid, const ContextCapabilities* capabilities) const;

    const int mode;
    const ContextModeRules& rules;
};

// One concrete context class: its constructors and a clone of its own class.
template <class Derived, int Mode>
class ContextClass : public ContextOfMode {
public:
    explicit ContextClass(std::shared_ptr<INTERFACES::IConfigurationService> service)
        : ContextOfMode(Mode, std::move(service)) {}
    explicit ContextClass(const INTERFACES::IContext& other) : ContextOfMode(Mode, other) {}

    std::shared_ptr<INTERFACES::IContext> clone() const override {
        prepareClone();
        return std::make_shared<Derived>(static_cast<const Derived&>(*this));
    }
};

}  // namespace GLOBAL
