/*
 * Maps an operation mode to the sections its configuration document writes and loads. Four shared
 * layouts cover the eleven modes, and findDocumentLayout() returns a reference to one of these
 * constants, so callers own nothing.
 */
#include "modes/ContextDocument.h"

#include "settings/OperationMode.h"

namespace GLOBAL {

namespace {

constexpr bool Y = true;
constexpr bool N = false;

//                       RFID  filter output combo GPO  system
const DocumentLayout ALL_SECTIONS{{Y, Y, Y, Y, Y, Y}, {Y, Y, Y, Y, Y, Y}};
const DocumentLayout CABINET{{Y, Y, Y, N, N, Y}, {Y, Y, Y, Y, N, Y}};
const DocumentLayout PORTAL{{Y, Y, Y, N, N, Y}, {Y, Y, Y, N, N, Y}};
const DocumentLayout WITH_GPO{{Y, Y, Y, N, Y, Y}, {Y, Y, Y, N, Y, Y}};

// Indexed by the mode number itself, so the rows must follow the enum's order; the assertion below
// catches a missing row but not two swapped ones.
const DocumentLayout* const LAYOUTS[] = {
    &ALL_SECTIONS,  // DISABLED
    &ALL_SECTIONS,  // EXPERT
    &CABINET,       // UHF_LITE_CAB
    &CABINET,       // UHF_CAB
    &PORTAL,        // UHF_PORTAL
    &PORTAL,        // UHF_PORTAL_PLUS
    &ALL_SECTIONS,  // TABLETOP
    &WITH_GPO,      // UHF_ARCH
    &ALL_SECTIONS,  // ROF
    &ALL_SECTIONS,  // TUNNEL2
    &WITH_GPO,      // UHF_PORTAL_201
};

static_assert(sizeof(LAYOUTS) / sizeof(LAYOUTS[0]) == UHF_PORTAL_201 + 1, "one layout per operation mode");

}  // namespace

const DocumentLayout& findDocumentLayout(int operationMode) {
    // A number outside the range, such as -1 or 11, gets the layout Expert also uses.
    if (operationMode < DISABLED || operationMode > UHF_PORTAL_201) {
        return ALL_SECTIONS;
    }
    return *LAYOUTS[operationMode];
}

}  // namespace GLOBAL
