#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "core/CommandsRLLM.h"
#include "core/Thread.h"

namespace RORA_Subsystem {

// The questions asked of the reader shell (the network summary), on a thread of their own
// ("RShellAskThread") rather than on the line of commands that changes, start and stop and
// the text commands take: a shell that hangs then holds only those who asked it something.
// At most one question runs at a time, in the order asked; a question whose asker no longer
// waits (GLOBAL::CommandRShellGetNetworkConfig::wanted) is dropped before it starts. Once the
// program stops, a question still queued or asked later is refused (`refuse`), so that
// whoever waits for it is answered at once rather than at the end of their patience.
//
// Threads: ask() from any thread; `answer` runs on "RShellAskThread". `mutex` guards `queue`.
class ReaderShellQuestions {
public:
    using Question = std::shared_ptr<const GLOBAL::CommandRShellGetNetworkConfig>;

    // `answer` carries out one question (hands it to the reader shell); `refuse` answers one
    // that will not be asked. Both on any thread but never under the mutex.
    ReaderShellQuestions(std::function<void(const Question&)> answer, std::function<void(const Question&)> refuse);
    ~ReaderShellQuestions();
    ReaderShellQuestions(const ReaderShellQuestions&) = delete;
    ReaderShellQuestions& operator=(const ReaderShellQuestions&) = delete;

    void ask(const Question& question);
    // Waits for the question under way (the reader shell's stop bounds it) and refuses the rest.
    void stop();

private:
    void run();

    const std::function<void(const Question&)> answer;
    const std::function<void(const Question&)> refuse;
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Question> queue;
    bool stopping = false;
    GLOBAL::WorkerThread thread{"RShellAskThread"};
};

}  // namespace RORA_Subsystem
