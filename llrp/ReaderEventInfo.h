#pragma once

namespace LLRP_Subsystem {

// Codes of one GPI edge: port x 10 + level (1 high, 0 low), ports 1 to 4.
constexpr int GPI_EVENT_NONE = -1;
inline bool isGPIEventCode(int code) {
    const int port = code / 10;
    const int level = code % 10;
    return code >= 10 && port >= 1 && port <= 4 && (level == 0 || level == 1);
}

// What one READER_EVENT_NOTIFICATION means to the system; one notification may carry
// several parts.
struct ReaderEventInfo {
    int rospecEvent = -1;  // -1 none, 1 a ROSpec started, 2 a ROSpec ended
    int gpiEvent = GPI_EVENT_NONE;
    bool bufferWarning = false;
    bool bufferOverflow = false;
};

}  // namespace LLRP_Subsystem
