#pragma once

#include <string>

namespace GLOBAL {

// The lines a log sink that never waits for its reader dropped since the reader last took
// one: how many, and the most urgent level among them (syslog's levels, 0 the most urgent),
// told in one notice once the reader takes again. Not thread-safe: its sink guards it.
class LostLines {
public:
    void add(int level) {
        ++count;
        const int severity = level & 7;  // LOG_PRIMASK
        if (severity < mostUrgent) {
            mostUrgent = severity;
        }
    }
    bool any() const { return count > 0; }
    // The level the notice is told at.
    int level() const { return mostUrgent; }
    // "Log <sink> blocked: N line(s) lost".
    std::string notice(const std::string& sink) const {
        return "Log " + sink + " blocked: " + std::to_string(count) + " line(s) lost";
    }
    // The notice went: counting starts again.
    void told() {
        count = 0;
        mostUrgent = 7;
    }

private:
    unsigned count = 0;
    int mostUrgent = 7;  // LOG_DEBUG
};

}  // namespace GLOBAL
