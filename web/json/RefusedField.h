#pragma once

// Which field of a configuration the settings checks refuse, by its path in the document.

#include <functional>
#include <memory>
#include <string>

#include "modes/IContext.h"
#include "settings/ContextCapabilities.h"

namespace RefusedField {

// The field a refusal of the settings checks is about, by its path in the document: of the
// values in the section `section` (GLOBAL::SettingsSection) of `refused` that differ from
// `inForce`, the first that, set alone on `inForce`, is refused the same way (`refusedStill`
// says whether a context is refused as `refused` was; its checks stop at the first fault, so
// putting a value back could only unmask another); failing that, the first such value of
// another section (a rule of one section may judge a value of another). A set list is tried
// whole, and so is a list that lost elements. The section's path when none is, or when
// `inForce` is refused so itself.
std::string blame(const std::shared_ptr<INTERFACES::IContext>& refused,
                  const std::shared_ptr<INTERFACES::IContext>& inForce,
                  const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities, int section,
                  const std::function<bool(const std::shared_ptr<INTERFACES::IContext>&)>& refusedStill);

}  // namespace RefusedField
