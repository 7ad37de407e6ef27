#pragma once

// The body of a TagReportData decoded by a switch on each sub-parameter's type instead of
// a walk of its visit list per sub-parameter: a report holds up to thousands of them, and
// the walk offers each of its six or so sub-parameters to all nineteen slots. It does
// exactly what Decoder::decodeBody does with CTagReportData's list: the same checks in the
// same order, the same refusals with the same reasons, a later parameter of a type taking
// the place of an earlier one, and sub-parameters without a slot skipped.
//
// Included at the end of LLRPParameters.h, so that every use of CTagReportData sees it.

#include <cstring>
#include <optional>
#include <string>

#include "llrp/LLRPCodec.h"
#include "llrp/LLRPParameters.h"

namespace LLRP {

template <>
struct FastBody<CTagReportData> {
    static constexpr bool value = true;

    static bool decode(const uint8_t* begin, const uint8_t* end, CTagReportData& out, int depth, std::string* error) {
        if (depth > kMaxNestingDepth) {
            Decoder::setError(error, std::string(CTagReportData::kName) + ": parameters nested too deeply");
            return false;
        }
        // No fixed fields: the body is sub-parameters only.
        Decoder d(begin, end, depth, error);
        Decoder::Item item;
        while (d.pos < d.end) {
            // Anything quickItem does not take (malformed, or a kind it does not know) goes
            // through the general reading, which refuses it with its reason.
            if (!quickItem(d.pos, d.end, item)) {
                if (!d.nextItem(CTagReportData::kName)) return false;
                item = d.item;
            }
            const uint8_t* v = item.body;
            if (item.isTV) {
                switch (item.type) {
                    case 13: {
                        EPC96 e;
                        std::memcpy(e.data(), v, 12);
                        out.EPC_96 = e;
                        break;
                    }
                    case 9: out.ROSpecID = Decoder::get32(v); break;
                    case 14: out.SpecIndex = Decoder::get16(v); break;
                    case 10: out.InventoryParameterSpecID = Decoder::get16(v); break;
                    case 1: out.AntennaID = Decoder::get16(v); break;
                    case 6: out.PeakRSSI = static_cast<int8_t>(v[0]); break;
                    case 7: out.ChannelIndex = Decoder::get16(v); break;
                    case 2: out.FirstSeenTimestampUTC = Decoder::get64(v); break;
                    case 3: out.FirstSeenTimestampUptime = Decoder::get64(v); break;
                    case 4: out.LastSeenTimestampUTC = Decoder::get64(v); break;
                    case 5: out.LastSeenTimestampUptime = Decoder::get64(v); break;
                    case 8: out.TagSeenCount = Decoder::get16(v); break;
                    case 12: out.C1G2_PC = Decoder::get16(v); break;
                    case 11: out.C1G2_CRC = Decoder::get16(v); break;
                    case 16: out.AccessSpecID = Decoder::get32(v); break;
                    default: break;  // a TV parameter without a slot here
                }
            } else if (item.isCustom) {
                if (item.vendor == kImpinjVendor) {
                    bool ok = true;
                    switch (item.subtype) {
                        case CImpinjRFPhaseAngle::kSubtype:
                            ok = take16(d, item, out.ImpinjRFPhaseAngle,
                                        [](CImpinjRFPhaseAngle& p, uint16_t x) { p.PhaseAngle = x; });
                            break;
                        case CImpinjPeakRSSI::kSubtype:
                            ok = take16(d, item, out.ImpinjPeakRSSI,
                                        [](CImpinjPeakRSSI& p, uint16_t x) { p.RSSI = static_cast<int16_t>(x); });
                            break;
                        case CImpinjTxPower::kSubtype:
                            ok = take16(d, item, out.ImpinjTxPower, [](CImpinjTxPower& p, uint16_t x) { p.TxPower = x; });
                            break;
                        default: break;
                    }
                    if (!ok) return false;
                }
            } else if (item.type == CEPCData::kType) {
                out.EPCData.emplace();
                if (!Decoder::decodeBody(item.body, item.next, *out.EPCData, depth + 1, error, CEPCData::kName)) {
                    return false;
                }
            }
            d.pos = item.next;
        }
        return true;
    }

private:
    // The parameter at `p` when it is well formed: what Decoder::nextItem makes of it, in
    // fewer steps. False for anything else, which nextItem then reads (or refuses).
    static bool quickItem(const uint8_t* p, const uint8_t* end, Decoder::Item& item) {
        const std::size_t left = static_cast<std::size_t>(end - p);
        if (p[0] & 0x80) {
            const uint8_t type = p[0] & 0x7F;
            const std::size_t len = tvValueLength(type);
            if (len == 0 || left < 1 + len) return false;
            item.isTV = true;
            item.isCustom = false;
            item.type = type;
            item.body = p + 1;
            item.next = p + 1 + len;
            return true;
        }
        if (left < 4) return false;
        const uint16_t type = Decoder::get16(p) & 0x3FF;
        const std::size_t len = Decoder::get16(p + 2);
        if (len < 4 || len > left || type < 128) return false;
        item.isTV = false;
        item.type = type;
        item.next = p + len;
        if (type == kCustomType) {
            if (len < 12) return false;
            item.isCustom = true;
            item.vendor = Decoder::get32(p + 4);
            item.subtype = Decoder::get32(p + 8);
            item.body = p + 12;
        } else {
            item.isCustom = false;
            item.body = p + 4;
        }
        return true;
    }

    // An Impinj parameter whose body is one 16-bit field: read in place when it is just
    // that, by the general walk otherwise (a longer or shorter body, too deep).
    template <typename T, typename Set>
    static bool take16(const Decoder& d, const Decoder::Item& item, std::optional<T>& slot, Set set) {
        slot.emplace();
        if (item.next - item.body == 2 && d.depth + 1 <= kMaxNestingDepth) {
            set(*slot, Decoder::get16(item.body));
            return true;
        }
        return Decoder::decodeBody(item.body, item.next, *slot, d.depth + 1, d.error, T::kName);
    }
};

}  // namespace LLRP
