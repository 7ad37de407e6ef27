/*
 * Rewrites text one character at a time through lookup maps built once at construction. makeMap
 * pairs KEYS with a layout string by position, so moving a character in one string shifts its
 * meaning in the others. translate picks a map by layout number and only reads it.
 */
#include "outputs/KWedgeTranslation.h"

namespace CIM_Subsystem {

namespace {

const char KEYS[] =
    " !\"%'()+,-./0123456789:;=?ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";

// What each key of KEYS becomes, position for position.
const char LAYOUT_1[] =
    " }@^-*(!,/.&0123456789><)_ABCDEFGHIJKLMNOPQRSTUVWXZY?abcdefghijklmnopqrstuvwxzy";
const char LAYOUT_2[] =
    " /3\"45-+m6<>)!@#$%^&*(.,=MQBCDEFGHIJKL:NOPARSTUVZXYW8qbcdefghijkl;noparstuvzxyw";
const char LAYOUT_3[] =
    " \":_|}]1,/.{)!@#$%^&*(>`-<ABCDEFGHIJKLMNOPQRSTUVWXZY?abcdefghijklmnopqrstuvwxzy";

// The 80 is 79 keys plus the terminating null. This checks lengths only, not the order within a
// string.
static_assert(sizeof KEYS == 80 && sizeof LAYOUT_1 == 80 && sizeof LAYOUT_2 == 80 && sizeof LAYOUT_3 == 80,
              "every layout maps the same 79 keys");

std::map<char, char> makeMap(const char* values) {
    std::map<char, char> map;
    for (std::size_t i = 0; KEYS[i] != '\0'; ++i) {
        map[KEYS[i]] = values[i];
    }
    return map;
}

}  // namespace

KWedgeTranslation::KWedgeTranslation()
    : layout1(makeMap(LAYOUT_1)), layout2(makeMap(LAYOUT_2)), layout3(makeMap(LAYOUT_3)) {}

std::string KWedgeTranslation::translate(const std::string& text, int layout) const {
    const std::map<char, char>* map = nullptr;
    switch (layout) {
        case 1:
            map = &layout1;
            break;
        case 2:
            map = &layout2;
            break;
        case 3:
            map = &layout3;
            break;
        default:
            return text;
    }
    // KEYS contains '_', so at() finds it. Under layout 1 it maps to '?', and "A#Z" becomes "A?Y".
    const char unknown = map->at('_');
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto found = map->find(c);
        out += found != map->end() ? found->second : unknown;
    }
    return out;
}

}  // namespace CIM_Subsystem
