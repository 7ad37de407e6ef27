/*
 * Converts LLRP parameters between C++ structs and their big-endian byte form. A type's `visit`
 * calls the same method names on either class, so one list fixes both directions. The Encoder
 * appends to the caller's vector and fills in each length once the body behind it is written. The
 * Decoder gives each nested body its own instance, bounded to that body's bytes, and slots recurse
 * through take and decodeBody. Both treat a non-empty error string as failure and keep the first
 * message; nested Decoders share one string, so it must be empty when decoding starts.
 */
#pragma once

// The two walkers that turn the `visit` lists of the message and parameter types into
// bytes and back. Every type lists its fields and sub-parameters once, in wire order;
// the Encoder writes them, the Decoder reads them. Only the llrp library's sources and
// its tests include this header.
//
// Decoding of one parameter (or message body) runs the type's list in three modes:
//   Fields: the fixed fields are read in order;
//   Offer:  for each sub-parameter found in the rest of the body, the list is walked
//           and the first slot of the matching type takes it (order-tolerant; a sub-
//           parameter that no slot takes is skipped);
//   Check:  every slot that must be present is checked.
// Nothing is read past the enclosing length; the first problem ends the decode.

#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "llrp/LLRPTypes.h"

namespace LLRP {

// Picks between two overloads: the argument 0 prefers test(int), which exists only if U::kSubtype
// does; otherwise the ellipsis overload answers false. Declaring kSubtype is therefore what makes
// a type travel with the custom header.
template <typename T>
struct IsCustomType {
    template <typename U>
    static auto test(int) -> decltype(U::kSubtype, std::true_type{});
    template <typename>
    static std::false_type test(...);
    static constexpr bool value = decltype(test<T>(0))::value;
};

// Value length of a TV parameter by its type number; 0 for a type we cannot skip.
inline std::size_t tvValueLength(uint8_t type) {
    static constexpr uint8_t lengths[21] = {0, 2, 8, 8, 8, 8, 1, 2, 2, 4, 2, 2, 2, 12, 2, 2, 4, 2, 4, 2, 2};
    // A TV parameter carries no length of its own, so a 0 here leaves the start of the next
    // parameter unknown, and nextItem must end the decode. The length excludes the type byte.
    return type < 21 ? lengths[type] : 0;
}

// ---------------------------------------------------------------------------------------
class Encoder {
public:
    // Keeps a reference, so the vector must outlive the Encoder. Bytes already in it stay in front
    // of the new ones. After a failure the partial output remains, so check ok() before using it.
    explicit Encoder(std::vector<uint8_t>& out) : out(out) {}

    bool ok() const { return error.empty(); }
    const std::string& getError() const { return error; }

    void put8(uint8_t v) { out.push_back(v); }
    void put16(uint16_t v) {
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    }
    void put32(uint32_t v) {
        put16(static_cast<uint16_t>(v >> 16));
        put16(static_cast<uint16_t>(v));
    }
    void put64(uint64_t v) {
        put32(static_cast<uint32_t>(v >> 32));
        put32(static_cast<uint32_t>(v));
    }

    // Fields.
    void u8(uint8_t& v) { put8(v); }
    // The field methods take non-const references because the Decoder writes through the same
    // list; here they are only read. Signed values go out as two's complement bits: -60 becomes
    // 0xC4.
    void s8(int8_t& v) { put8(static_cast<uint8_t>(v)); }
    void u16(uint16_t& v) { put16(v); }
    void s16(int16_t& v) { put16(static_cast<uint16_t>(v)); }
    void u32(uint32_t& v) { put32(v); }
    void u64(uint64_t& v) { put64(v); }
    void u96(EPC96& v) { out.insert(out.end(), v.begin(), v.end()); }

    void bit(bool& v) { pushBits(v ? 1u : 0u, 1); }
    // The mask drops anything above two bits, so a value of 5 goes out as 1.
    void bits2(uint8_t& v) { pushBits(v & 3u, 2); }
    // Sends zero bits. A bit group has to add up to whole bytes, so a lone flag needs seven of
    // these beside it.
    void rsvd(int n) { pushBits(0, n); }

    void u8v(std::vector<uint8_t>& v) {
        if (!count(v.size())) return;
        out.insert(out.end(), v.begin(), v.end());
    }
    void u16v(std::vector<uint16_t>& v) {
        if (!count(v.size())) return;
        for (uint16_t x : v) put16(x);
    }
    void u32v(std::vector<uint32_t>& v) {
        if (!count(v.size())) return;
        for (uint32_t x : v) put32(x);
    }
    void utf8v(std::string& v) {
        if (!count(v.size())) return;
        out.insert(out.end(), v.begin(), v.end());
    }
    // Sends the count in bits, then the bytes that hold them: 12 bits need (12 + 7) / 8 = 2 bytes,
    // and the last is masked with 0xF0 so its unused low bits are zero. Bytes absent from v.bytes
    // go out as zero, and surplus ones are ignored.
    void u1v(BitArray& v) {
        std::size_t need = (static_cast<std::size_t>(v.bitCount) + 7) / 8;
        put16(v.bitCount);
        for (std::size_t i = 0; i < need; ++i) {
            uint8_t b = i < v.bytes.size() ? v.bytes[i] : 0;
            if (i + 1 == need && (v.bitCount % 8) != 0) b &= static_cast<uint8_t>(0xFF << (8 - v.bitCount % 8));
            put8(b);
        }
    }
    // Writes no count, so the Decoder takes everything up to the end of the body. It must be the
    // last entry of a visit list.
    void bytesToEnd(std::vector<uint8_t>& v) { out.insert(out.end(), v.begin(), v.end()); }

    // Sub-parameters.
    template <typename T>
    void one(T& p) {
        if (!ok()) return;
        if constexpr (IsCustomType<T>::value) {
            custom(p);
        } else {
            // An offset rather than a pointer, because the vector may reallocate while the body is
            // written.
            std::size_t start = out.size();
            put16(T::kType);
            // Placeholder that close16 overwrites; the length is known only after the body and its
            // nested parameters are out.
            put16(0);
            p.visit(*this);
            close16(start, T::kName);
        }
    }
    template <typename T>
    void opt(std::optional<T>& p) {
        if (p) one(*p);
    }
    template <typename T>
    void many(std::vector<T>& list) {
        for (auto& p : list) one(p);
    }
    // The set top bit marks the short form without a length: type 1 holding the 16-bit value 3
    // becomes 81 00 03. The size of T alone decides how many bytes follow, so it must agree with
    // tvValueLength for that type, or the reader loses its place.
    template <typename T>
    void tv(uint8_t type, std::optional<T>& value) {
        if (!value) return;
        put8(static_cast<uint8_t>(0x80 | type));
        if constexpr (std::is_same_v<T, EPC96>) {
            out.insert(out.end(), value->begin(), value->end());
        } else if constexpr (sizeof(T) == 1) {
            put8(static_cast<uint8_t>(*value));
        } else if constexpr (sizeof(T) == 2) {
            put16(static_cast<uint16_t>(*value));
        } else if constexpr (sizeof(T) == 4) {
            put32(static_cast<uint32_t>(*value));
        } else {
            put64(static_cast<uint64_t>(*value));
        }
    }
    // One list holds all the custom types of a slot, so their relative order survives even when
    // the types alternate.
    template <typename... Ts>
    void customs(std::vector<std::variant<Ts...>>& list) {
        for (auto& item : list) std::visit([this](auto& p) { custom(p); }, item);
    }

private:
    // The header is 12 bytes: type, length, vendor and subtype. All of it counts towards the
    // length, so a body of one 16-bit field gives 14.
    template <typename T>
    void custom(T& p) {
        if (!ok()) return;
        std::size_t start = out.size();
        put16(kCustomType);
        put16(0);
        put32(kImpinjVendor);
        put32(T::kSubtype);
        p.visit(*this);
        close16(start, T::kName);
    }

    // The length covers the header as well as the body, so a plain parameter with one 16-bit field
    // stores 4 + 2 = 6. A length that does not fit 16 bits is an error, and the placeholder stays.
    void close16(std::size_t start, const char* name) {
        flushCheck(name);
        std::size_t len = out.size() - start;
        if (len > 0xFFFF) {
            fail(std::string(name) + " longer than 65535 bytes");
            return;
        }
        out[start + 2] = static_cast<uint8_t>(len >> 8);
        out[start + 3] = static_cast<uint8_t>(len);
    }

    // Writes the number of items, not bytes. On false nothing was written, and the caller must not
    // write the items either.
    bool count(std::size_t n) {
        if (n > 0xFFFF) {
            fail("vector longer than 65535 items");
            return false;
        }
        put16(static_cast<uint16_t>(n));
        return true;
    }

    // Collects bits from the highest down and emits a byte at every eighth: a true flag, the
    // two-bit value 2 and five reserved zeros give 11000000, or 0xC0.
    void pushBits(unsigned value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            bitAcc = static_cast<uint8_t>((bitAcc << 1) | ((value >> i) & 1u));
            if (++bitCount == 8) {
                put8(bitAcc);
                bitAcc = 0;
                bitCount = 0;
            }
        }
    }
    // Leftover bits would otherwise slide into the next parameter's first bit group.
    void flushCheck(const char* name) {
        if (bitCount != 0) fail(std::string(name) + ": bit group not closed on a byte");
    }
    void fail(const std::string& e) {
        if (error.empty()) error = e;
    }

    std::vector<uint8_t>& out;
    // Bits waiting for a full byte; bitCount stays between 0 and 7 between calls.
    uint8_t bitAcc = 0;
    int bitCount = 0;
    std::string error;
};

// A parameter type may bring a decoder of its own body that does what the walk of its
// `visit` list does, faster (LLRPCodecTagReport.h): FastBody<T>::decode(begin, end, out,
// depth, error) with the arguments of Decoder::decodeBody.
template <typename T>
struct FastBody {
    // A specialization must be declared before decodeBody is first instantiated for its type,
    // since the choice is made at compile time.
    static constexpr bool value = false;
};

// ---------------------------------------------------------------------------------------
class Decoder {
    // Lets specializations use the private header reading and error helpers, so their refusals can
    // match the walk's.
    template <typename>
    friend struct FastBody;

public:
    // The error pointer must not be null: failed() dereferences it. The input bytes are not copied
    // and must stay valid during the decode.
    Decoder(const uint8_t* begin, const uint8_t* end, int depth, std::string* error)
        : pos(begin), end(end), depth(depth), error(error) {}

    bool failed() const { return !error->empty(); }

    // Decodes one body whose fields start at `begin`. Returns false with *error set.
    template <typename T>
    static bool decodeBody(const uint8_t* begin, const uint8_t* end, T& out, int depth, std::string* error,
                           const char* name) {
        if constexpr (FastBody<T>::value) {
            return FastBody<T>::decode(begin, end, out, depth, error);
        } else {
            return walkBody(begin, end, out, depth, error, name);
        }
    }

    // decodeBody by the walk of the type's visit list, also for a type with a FastBody
    // (whose tests hold the two side by side).
    template <typename T>
    static bool walkBody(const uint8_t* begin, const uint8_t* end, T& out, int depth, std::string* error,
                         const char* name) {
        // Bounds the recursion through take, whatever the input nests. A body at exactly
        // kMaxNestingDepth is still accepted.
        if (depth > kMaxNestingDepth) {
            setError(error, std::string(name) + ": parameters nested too deeply");
            return false;
        }
        Decoder d(begin, end, depth, error);
        d.mode = Mode::Fields;
        out.visit(d);
        if (d.failed()) return false;
        // Here bitCount is the number of unread bits in the current byte, so anything but 0 means
        // the list's bit group does not fill whole bytes.
        if (d.bitCount != 0) {
            setError(error, std::string(name) + ": bit group not closed");
            return false;
        }
        while (d.pos < d.end) {
            if (!d.nextItem(name)) return false;
            d.mode = Mode::Offer;
            // Slots are numbered by their position in the list, so each pass over it must restart
            // at 0.
            d.slot = 0;
            d.taken = false;
            out.visit(d);
            if (d.failed()) return false;
            // Moves by the parameter's own length, not by what a slot consumed; that is how
            // unclaimed parameters are skipped. nextItem guarantees at least two bytes of
            // progress, so the loop ends.
            d.pos = d.item.next;
        }
        d.mode = Mode::Check;
        d.slot = 0;
        d.checkName = name;
        out.visit(d);
        return !d.failed();
    }

    // Fields.
    void u8(uint8_t& v) {
        // field() has already moved pos past the value, hence the negative index. Outside Fields
        // mode it returns false and the value stays untouched.
        if (field(1)) v = pos[-1];
    }
    void s8(int8_t& v) {
        if (field(1)) v = static_cast<int8_t>(pos[-1]);
    }
    void u16(uint16_t& v) {
        if (field(2)) v = get16(pos - 2);
    }
    void s16(int16_t& v) {
        if (field(2)) v = static_cast<int16_t>(get16(pos - 2));
    }
    void u32(uint32_t& v) {
        if (field(4)) v = get32(pos - 4);
    }
    void u64(uint64_t& v) {
        if (field(8)) v = get64(pos - 8);
    }
    void u96(EPC96& v) {
        if (field(12)) std::memcpy(v.data(), pos - 12, 12);
    }
    void bit(bool& v) {
        // The mode test matters: takeBits returns 0 in the other modes, which would wipe the flag
        // read in the first pass.
        if (mode == Mode::Fields) v = takeBits(1) != 0;
    }
    void bits2(uint8_t& v) {
        if (mode == Mode::Fields) v = static_cast<uint8_t>(takeBits(2));
    }
    void rsvd(int n) { takeBits(n); }

    void u8v(std::vector<uint8_t>& v) {
        std::size_t n;
        if (!vecCount(1, n)) return;
        v.assign(pos, pos + n);
        pos += n;
    }
    void u16v(std::vector<uint16_t>& v) {
        std::size_t n;
        if (!vecCount(2, n)) return;
        v.resize(n);
        for (std::size_t i = 0; i < n; ++i, pos += 2) v[i] = get16(pos);
    }
    void u32v(std::vector<uint32_t>& v) {
        std::size_t n;
        if (!vecCount(4, n)) return;
        v.resize(n);
        for (std::size_t i = 0; i < n; ++i, pos += 4) v[i] = get32(pos);
    }
    void utf8v(std::string& v) {
        std::size_t n;
        if (!vecCount(1, n)) return;
        v.assign(reinterpret_cast<const char*>(pos), n);
        pos += n;
    }
    void u1v(BitArray& v) {
        if (!field(2)) return;
        uint16_t bits = get16(pos - 2);
        std::size_t n = (static_cast<std::size_t>(bits) + 7) / 8;
        if (static_cast<std::size_t>(end - pos) < n) {
            fail("bit field runs past its parameter");
            return;
        }
        // Reached only when all the bytes are there. Unused low bits of the last byte are kept as
        // received.
        v.bitCount = bits;
        v.bytes.assign(pos, pos + n);
        pos += n;
    }
    void bytesToEnd(std::vector<uint8_t>& v) {
        if (mode != Mode::Fields || failed()) return;
        v.assign(pos, end);
        pos = end;
    }

    // Sub-parameters.
    template <typename T>
    void one(T& p) {
        // Counts in every mode, so a slot has the same number in Offer and Check. That number
        // indexes a 64-bit mask, so a required slot must be among the first 64 of its list.
        int s = slot++;
        if (mode == Mode::Offer) {
            if (!taken && matches<T>()) {
                // A repeated parameter replaces the earlier one; the reset keeps old optionals and
                // list entries from mixing with the new.
                p = T{};
                take(p);
                found |= (1ull << s);
            }
        } else if (mode == Mode::Check) {
            if (!(found & (1ull << s)) && !failed()) fail(std::string(checkName) + ": missing " + T::kName);
        }
    }
    template <typename T>
    void opt(std::optional<T>& p) {
        // Not needed for this slot, whose absence is no error, but it keeps the numbering aligned
        // with the other slots.
        ++slot;
        if (mode == Mode::Offer && !taken && matches<T>()) {
            p.emplace();
            take(*p);
        }
    }
    template <typename T>
    void many(std::vector<T>& list) {
        ++slot;
        if (mode == Mode::Offer && !taken && matches<T>()) {
            // Custom types all share one type number, so runOfSameType would also count other
            // subtypes.
            if constexpr (!IsCustomType<T>::value) {
                // The list's parameters follow one another (a report's tag reads): room for
                // all of them at once, instead of growing the list step by step, copying
                // large entries each time.
                if (list.empty()) list.reserve(runOfSameType());
            }
            list.emplace_back();
            take(list.back());
        }
    }
    // Reads without a bounds check of its own, because nextItem has verified that the length from
    // tvValueLength fits. T must be no wider than that.
    template <typename T>
    void tv(uint8_t type, std::optional<T>& value) {
        ++slot;
        if (mode != Mode::Offer || taken || !item.isTV || item.type != type) return;
        taken = true;
        const uint8_t* v = item.body;
        if constexpr (std::is_same_v<T, EPC96>) {
            EPC96 e;
            std::memcpy(e.data(), v, 12);
            value = e;
        } else if constexpr (sizeof(T) == 1) {
            value = static_cast<T>(v[0]);
        } else if constexpr (sizeof(T) == 2) {
            value = static_cast<T>(get16(v));
        } else if constexpr (sizeof(T) == 4) {
            value = static_cast<T>(get32(v));
        } else {
            value = static_cast<T>(get64(v));
        }
    }
    template <typename... Ts>
    void customs(std::vector<std::variant<Ts...>>& list) {
        ++slot;
        // Other vendors' parameters stay untaken and are skipped. The fold below stops at the
        // first type whose subtype matches.
        if (mode != Mode::Offer || taken || !item.isCustom || item.vendor != kImpinjVendor) return;
        (tryCustom<Ts>(list) || ...);
    }

private:
    enum class Mode { Fields, Offer, Check };

    // The pointers refer into the input buffer. vendor and subtype mean something only when
    // isCustom is set.
    struct Item {
        bool isTV = false;
        bool isCustom = false;
        uint16_t type = 0;
        uint32_t vendor = 0;
        uint32_t subtype = 0;
        const uint8_t* body = nullptr;  // TV value, TLV fields, or custom body after subtype
        const uint8_t* next = nullptr;  // first byte after this parameter
    };

    static void setError(std::string* error, const std::string& e) {
        if (error->empty()) *error = e;
    }
    void fail(const std::string& e) { setError(error, e); }

    static uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
    static uint32_t get32(const uint8_t* p) {
        // The casts come before the shifts because a byte promotes to int, where a top byte of
        // 0x80 or more shifted by 24 would not fit.
        return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
               (static_cast<uint32_t>(p[2]) << 8) | p[3];
    }
    static uint64_t get64(const uint8_t* p) { return (static_cast<uint64_t>(get32(p)) << 32) | get32(p + 4); }

    bool field(std::size_t n) {
        if (mode != Mode::Fields || failed()) return false;
        if (bitCount != 0) {
            fail("field follows an unclosed bit group");
            return false;
        }
        // Compares the bytes left instead of computing pos + n, which could point beyond the
        // buffer.
        if (static_cast<std::size_t>(end - pos) < n) {
            fail("field runs past its parameter");
            return false;
        }
        pos += n;
        return true;
    }
    bool vecCount(std::size_t width, std::size_t& n) {
        if (!field(2)) return false;
        n = get16(pos - 2);
        // Checked before the callers allocate, so a large count cannot claim more memory than the
        // body justifies. With 5 bytes left and width 2, 5 / 2 = 2, so a count of 3 is refused.
        if (static_cast<std::size_t>(end - pos) / width < n) {
            fail("vector runs past its parameter");
            return false;
        }
        return true;
    }
    // Mirrors pushBits: from 0xC0, widths 1, 2 and 5 yield 1, 2 and 0. A new byte is fetched only
    // when the previous one is used up.
    unsigned takeBits(int width) {
        if (mode != Mode::Fields || failed()) return 0;
        unsigned v = 0;
        for (int i = 0; i < width; ++i) {
            if (bitCount == 0) {
                if (pos >= end) {
                    fail("field runs past its parameter");
                    return 0;
                }
                bitByte = *pos++;
                bitCount = 8;
            }
            --bitCount;
            v = (v << 1) | ((bitByte >> bitCount) & 1u);
        }
        return v;
    }

    bool nextItem(const char* parent) {
        // Clears flags left by the previous parameter; a stale isCustom would make a plain one
        // match wrongly.
        item = Item{};
        std::size_t left = static_cast<std::size_t>(end - pos);
        if (pos[0] & 0x80) {
            item.isTV = true;
            item.type = pos[0] & 0x7F;
            std::size_t len = tvValueLength(static_cast<uint8_t>(item.type));
            if (len == 0) {
                fail(std::string(parent) + ": unknown TV parameter " + std::to_string(item.type));
                return false;
            }
            if (left < 1 + len) {
                fail(std::string(parent) + ": TV parameter " + std::to_string(item.type) + " runs past its parent");
                return false;
            }
            item.body = pos + 1;
            item.next = pos + 1 + len;
            return true;
        }
        if (left < 4) {
            fail(std::string(parent) + ": truncated parameter header");
            return false;
        }
        item.type = get16(pos) & 0x3FF;
        std::size_t len = get16(pos + 2);
        // The length includes the four header bytes. A smaller one, such as 0, would stop the walk
        // from advancing.
        if (len < 4 || len > left) {
            fail(std::string(parent) + ": parameter " + std::to_string(item.type) + " has length " +
                 std::to_string(len) + " of " + std::to_string(left) + " left");
            return false;
        }
        if (item.type < 128) {
            fail(std::string(parent) + ": TLV parameter with TV type " + std::to_string(item.type));
            return false;
        }
        item.body = pos + 4;
        item.next = pos + len;
        if (item.type == kCustomType) {
            if (len < 12) {
                fail(std::string(parent) + ": custom parameter shorter than 12 bytes");
                return false;
            }
            item.isCustom = true;
            item.vendor = get32(pos + 4);
            item.subtype = get32(pos + 8);
            item.body = pos + 12;
        }
        return true;
    }

    // The current TLV parameter and those of its type right after it, by their headers
    // alone; stops at the first other or malformed one (the decoding proper reports it).
    std::size_t runOfSameType() const {
        // Serves only as a reserve size, so bodies are not examined. Three matching headers
        // followed by another type give 3.
        std::size_t count = 1;
        for (const uint8_t* p = item.next; end - p >= 4; ++count) {
            if ((p[0] & 0x80) != 0 || (get16(p) & 0x3FF) != item.type) break;
            const std::size_t len = get16(p + 2);
            if (len < 4 || len > static_cast<std::size_t>(end - p)) break;
            p += len;
        }
        return count;
    }

    template <typename T>
    bool matches() const {
        if constexpr (IsCustomType<T>::value) {
            return item.isCustom && item.vendor == kImpinjVendor && item.subtype == T::kSubtype;
        } else {
            return !item.isTV && !item.isCustom && item.type == T::kType;
        }
    }
    // The child sees only the bytes from item.body to item.next, so it cannot read into its
    // sibling. The result is dropped because a failure is already in the shared error string,
    // which walkBody tests after the visit.
    template <typename T>
    void take(T& p) {
        taken = true;
        decodeBody(item.body, item.next, p, depth + 1, error, T::kName);
    }
    // Decodes into a local so that a failed parameter never enters the list. It returns true even
    // then, since the subtype was recognised and no other type should try it.
    template <typename T, typename List>
    bool tryCustom(List& list) {
        if (item.subtype != T::kSubtype) return false;
        T p{};
        take(p);
        if (!failed()) list.emplace_back(std::move(p));
        return true;
    }

    const uint8_t* pos;
    const uint8_t* end;
    int depth;
    std::string* error;
    Mode mode = Mode::Fields;
    Item item;
    bool taken = false;
    int slot = 0;
    // Bit s is set once required slot s has been filled; only one() uses it.
    uint64_t found = 0;
    uint8_t bitByte = 0;
    int bitCount = 0;
    const char* checkName = "";
};

}  // namespace LLRP
