#pragma once

#include <string>
#include <vector>

namespace GLOBAL {

// One Gen2 select filter that the reader applies during its inventory.
// encoding 0: `mask` holds hexadecimal digits (at most 124); any other value: binary
// digits (at most 128). mode 0 selects the tags that do not match, any other value those
// that match. bitPointer is the EPC bit where the mask starts (0 to 495).
struct Gen2Codemask {
    bool enable = false;
    int encoding = 0;
    int mode = 1;
    int bitPointer = 0;
    std::string mask;
};

// One software code-mask rule of the tag data filter. `mask` is compared with the start of
// the EPC text, '?' matching any character; mode 1 passes matching reads on, any other
// value drops them. antennas[k-1] makes the rule apply to antenna port k; the number of
// flags follows the reader (four by default).
struct SwCodemask {
    bool enable = false;
    int mode = 1;
    std::string mask;
    std::vector<bool> antennas = std::vector<bool>(4, false);
};

}  // namespace GLOBAL
