#include <curl/curl.h>

#include <string>

#include "app/Startup.h"
#include "core/Thread.h"

// The program takes no arguments and reads no environment: the reader's LLRP server is
// on the same machine, and every path and port is fixed.
int main() {
    const std::string readerAddress = "127.0.0.1";
    GLOBAL::WorkerThread roraThread("RORAThread");
    roraThread.start([readerAddress] { runRORAThread(readerAddress); });
    // Joins "RORAThread", which never ends in normal operation.
    roraThread.stop();
    curl_global_cleanup();
    return 0;
}
