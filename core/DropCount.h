#pragma once

#include <chrono>
#include <cstddef>

namespace GLOBAL {

// What a bounded queue drops while it is overloaded, counted so that its owner says every
// drop in a line when it happens: the episode's start at once, then the drops not yet said
// at most once every kSayEvery (and whenever the owner has a moment to say them: a round of
// tries, the episode's end, the program's stop). Each count covers only drops that no line
// counted before, so the lines add up to every drop.
//
// Not thread-safe: the owner guards it with the lock that guards its queue, and says the
// lines after releasing it.
class DropCount {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kSayEvery{1000};

    struct Unsaid {
        std::size_t items = 0;
        std::size_t reads = 0;
        explicit operator bool() const { return items > 0; }
    };

    // A drop of one item carrying `reads` tag reads; true when it starts an episode.
    bool add(std::size_t reads, Clock::time_point now) {
        const bool starts = !episode;
        if (starts) {
            episode = true;
            lastSaid = now;
        }
        ++unsaid.items;
        unsaid.reads += reads;
        return starts;
    }
    bool inEpisode() const { return episode; }
    // What is not yet said, when a line is due for it (kSayEvery since the last); taken.
    Unsaid takeIfDue(Clock::time_point now) {
        if (!unsaid || now - lastSaid < kSayEvery) {
            return {};
        }
        return take(now);
    }
    // What is not yet said, taken whether due or not.
    Unsaid take(Clock::time_point now) {
        const Unsaid said = unsaid;
        unsaid = {};
        lastSaid = now;
        return said;
    }
    // The episode is over (the queue takes again): what is not yet said, taken.
    Unsaid end(Clock::time_point now) {
        episode = false;
        return take(now);
    }

private:
    bool episode = false;
    Unsaid unsaid;
    Clock::time_point lastSaid{};
};

}  // namespace GLOBAL
