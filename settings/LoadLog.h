#pragma once

#include <string>
#include <utility>
#include <vector>

namespace GLOBAL {

// The lines of a configuration load. Which of them are seen is for the level of the
// configuration loaded, which is known only once the load is done (until the first load the
// logger passes errors only). While a LoadLog is open on a thread, the lines that thread
// logs through LoadLog::line wait in it; release() logs them, in order, at the level in force
// then. A LoadLog belongs to the thread that opened it; the destructor releases what is left.
class LoadLog {
public:
    LoadLog();
    ~LoadLog();
    LoadLog(const LoadLog&) = delete;
    LoadLog& operator=(const LoadLog&) = delete;

    void release();

    // Held by the LoadLog last opened on this thread, logged at once without one.
    static void line(const std::string& text, unsigned level);

private:
    LoadLog* outer;
    std::vector<std::pair<std::string, unsigned>> held;
};

}  // namespace GLOBAL
