#pragma once

#include <array>

namespace GLOBAL {

// The sections of the configuration document, in the order in which they are written.
// The network section never belongs to the document.
enum DocumentSection : int {
    DOCUMENT_RFID = 0,
    DOCUMENT_DATA_FILTER,
    DOCUMENT_DATA_OUTPUT,
    DOCUMENT_COMBO,
    DOCUMENT_GPO,
    DOCUMENT_SYSTEM,
    DOCUMENT_SECTION_COUNT
};

// Which sections an operation mode writes into its configuration document and which it
// loads from one. The cabinet modes load a combo section only when one has been set on
// them and never write one; the portal modes have no combo and no GPO section.
struct DocumentLayout {
    std::array<bool, DOCUMENT_SECTION_COUNT> written;
    std::array<bool, DOCUMENT_SECTION_COUNT> loaded;
};

}  // namespace GLOBAL
