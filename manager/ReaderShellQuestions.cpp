/*
 * Hands questions from callers to one worker through a queue. ask() appends under the mutex and
 * signals; run() takes the front one and answers it with the lock released. stop() sets its flag
 * under that same mutex, so a question is either in the queue it empties or turned away by ask().
 */
#include "manager/ReaderShellQuestions.h"

#include <algorithm>
#include <utility>

namespace RORA_Subsystem {

ReaderShellQuestions::ReaderShellQuestions(std::function<void(const Question&)> answerWith,
                                           std::function<void(const Question&)> refuseWith)
    : answer(std::move(answerWith)), refuse(std::move(refuseWith)) {
    // Started last, when the queue, mutex and callbacks that run() uses already exist.
    thread.start([this] { run(); });
}

ReaderShellQuestions::~ReaderShellQuestions() { stop(); }

void ReaderShellQuestions::ask(const Question& question) {
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (stopping) {
            // Released first because the mutex is not recursive: a `refuse` that called ask()
            // would otherwise deadlock.
            lock.unlock();
            refuse(question);
            return;
        }
        // Those nobody waits for any more take no place: the queue holds only questions
        // someone still waits for, one per asker at most.
        queue.erase(std::remove_if(queue.begin(), queue.end(), [](const Question& q) { return !q->wanted(); }),
                    queue.end());
        queue.push_back(question);
    }
    arrived.notify_one();
}

void ReaderShellQuestions::stop() {
    std::deque<Question> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        // Leaves the queue empty, so a later stop(), such as the destructor's, refuses nothing
        // twice.
        dropped.swap(queue);
    }
    arrived.notify_all();
    for (const auto& question : dropped) {
        if (question->wanted()) {
            refuse(question);
        }
    }
    thread.stop();
}

void ReaderShellQuestions::run() {
    for (;;) {
        Question next;
        {
            std::unique_lock<std::mutex> lock(mutex);
            arrived.wait(lock, [this] { return stopping || !queue.empty(); });
            if (stopping) {
                return;
            }
            next = std::move(queue.front());
            queue.pop_front();
        }
        if (next->wanted()) {
            answer(next);
        }
    }
}

}  // namespace RORA_Subsystem
