/*
 * Chains the LoadLogs open on a thread through their outer pointers, so that nested ones must
 * close in reverse order of opening.
 */
#include "settings/LoadLog.h"

#include "core/Logger.h"

namespace GLOBAL {

namespace {

thread_local LoadLog* openOnThisThread = nullptr;

}  // namespace

LoadLog::LoadLog() : outer(openOnThisThread) { openOnThisThread = this; }

LoadLog::~LoadLog() {
    release();
    openOnThisThread = outer;
}

void LoadLog::release() {
    std::vector<std::pair<std::string, unsigned>> lines;
    // Empties held before logging, so a later release, such as the destructor's, repeats nothing.
    lines.swap(held);
    for (const auto& [text, level] : lines) {
        log(text, level);
    }
}

void LoadLog::line(const std::string& text, unsigned level) {
    if (openOnThisThread != nullptr) {
        openOnThisThread->held.emplace_back(text, level);
        return;
    }
    log(text, level);
}

}  // namespace GLOBAL
