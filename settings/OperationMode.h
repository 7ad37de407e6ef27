#pragma once

namespace GLOBAL {

// Operation modes: one ready-made reading set-up each. The numbers are stored in the
// configuration file and published to the web and the cloud; they never change.
enum OperationMode : int {
    DISABLED = 0,
    EXPERT = 1,
    UHF_LITE_CAB = 2,
    UHF_CAB = 3,
    UHF_PORTAL = 4,
    UHF_PORTAL_PLUS = 5,
    TABLETOP = 6,
    UHF_ARCH = 7,
    ROF = 8,
    TUNNEL2 = 9,
    UHF_PORTAL_201 = 10,
};

}  // namespace GLOBAL
