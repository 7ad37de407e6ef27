#pragma once

#include <map>
#include <string>

namespace CIM_Subsystem {

// The keyboard tool types the keys of a US keyboard; a host that expects another layout
// would see other characters. The wedge therefore rewrites each tag line so that the host
// reads what was meant: layouts 1, 2 and 3 each have a map over the same 79 characters
// (the blank, the letters, the digits and the punctuation a tag line can hold). A
// character outside the map is typed as the map's value for '_'. Any other layout leaves
// the text as it is. The maps never change after construction, so one translation may be
// used from several threads.
class KWedgeTranslation {
public:
    KWedgeTranslation();
    virtual ~KWedgeTranslation() = default;

    std::string translate(const std::string& text, int layout) const;

private:
    std::map<char, char> layout1;
    std::map<char, char> layout2;
    std::map<char, char> layout3;
};

}  // namespace CIM_Subsystem
