#pragma once

#include <string>
#include <vector>

namespace GLOBAL {

// Whether every character of a Gen2 mask text is a digit of its encoding: hexadecimal
// digits (either case) for encoding 0, '0' and '1' for any other encoding. An empty text
// passes (it selects on zero bits). Callers check a mask with this before converting it,
// because a web or cloud configuration may carry any text.
inline bool isCodemaskText(int encoding, const std::string& mask) {
    for (char c : mask) {
        const bool digit = encoding == 0 ? ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
                                         : (c == '0' || c == '1');
        if (!digit) {
            return false;
        }
    }
    return true;
}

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
