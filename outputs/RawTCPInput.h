#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Dispatcher.h"
#include "core/Thread.h"

namespace GLOBAL {
class ResponseInputEPC;
}

namespace INTERFACES {
class IContext;
}

namespace CIM_Subsystem {

// The digits of `port` followed by those of `state` read as one decimal number (port 1,
// state 1 give 11); -1 when either is empty or the two are no number.
int gpiEventCode(const std::string& port, const std::string& state);

// A TCP server for simulation: one client at a time sends comma-separated lines that stand
// for what the reader would report, and each line becomes the message the reader side
// would have produced:
//   EPC,time,antenna,power,aux1,phase,aux2,rssi          a simulated tag read
//                                                        (GLOBAL::ResponseInputEPC; the
//                                                        RSSI in hundredths of dBm)
//   x-----GPI,time,port,state,,,,                        GLOBAL::CommandGPISim
//   x-----Start,time,,,,,,                               GLOBAL::CommandStartReadingSim
//   x-----Stop,time,,,,,,                                GLOBAL::CommandStopReadingSim
// (eight fields each; the time in microseconds since the epoch). Every message is posted
// to all observers. A line that means nothing is refused with a log line.
//
// Nothing in the running system creates this component. Attached like the outputs (the
// output hub as its observer), its reads would reach data processing as reader reads and
// its commands the LLRP manager. It listens from the first context on, on the port given
// at construction, and follows no setting.
//
// Threads: update (and so configure, startServer, stopServer) runs on the thread that
// delivers bus messages; "SimAcceptThread" takes a client while none is connected (a
// second one is closed at once) and "SimReadThread" reads its lines. One epoll instance
// serves a whole run of the server: the client is added on accept and removed when it
// leaves; a wake-up event ends the read thread's wait when the server stops.
//
// Locks, never nested:
//   contextMutex guards `context`;
//   clientMutex  guards `clientFd`: the accept thread sets it while it is free, the read
//                thread clears it when the client leaves.
// `listenFd`, `epollFd` and `wakeFd` are written only by startServer and stopServer while
// the two threads are not running; the flags and the ports are atomics. The line buffer
// belongs to the read thread.
class RawTCPInput : public INTERFACES::Dispatcher, public INTERFACES::IObserver {
public:
    static constexpr int kDefaultPort = 12345;
    // A line must end within this many characters; a longer one is discarded whole.
    static constexpr std::size_t kMaxLineBytes = 99;
    static constexpr std::size_t kFieldCount = 8;
    static constexpr std::size_t kMinEpcLength = 24;

    // `listenAddress` is the IPv4 address the server binds (every interface by default);
    // port 0 picks a free one (see getBoundPort).
    explicit RawTCPInput(int port = kDefaultPort, std::string listenAddress = "0.0.0.0");
    ~RawTCPInput() override;

    // Kind 0: the context becomes current, then configure. Every other kind is ignored.
    void update(const std::shared_ptr<GLOBAL::Object>& message) override;

    // Starts the server unless it runs; a later context neither stops nor moves it.
    void configure();
    void reconnect();
    void changePort();
    void startServer(int port);
    void stopServer();

    bool hasClient() const { return clientPresent.load(); }
    bool isServerRunning() const { return serverRunning.load(); }
    // The port the server was last started on.
    int getPort() const { return port.load(); }
    // The port actually listening (differs from getPort when port 0 asked for a free one).
    int getBoundPort() const { return boundPort.load(); }

    // The message a line stands for; empty (with a log line, unless the line is empty) when
    // it means nothing.
    std::shared_ptr<GLOBAL::Object> parseInputLine(const std::string& line) const;
    static std::shared_ptr<GLOBAL::ResponseInputEPC> makeInputRecord();

private:
    void acceptLoop();
    void readLoop();
    void wake();
    // The read thread's end of a client: removed from epoll and closed.
    void dropClient();
    std::shared_ptr<INTERFACES::IContext> currentContext();
    std::shared_ptr<GLOBAL::Object> parseTagLine(const std::vector<std::string>& fields) const;
    std::shared_ptr<GLOBAL::Object> parseControlLine(const std::vector<std::string>& fields,
                                                     std::size_t keywordStart) const;

    const int configuredPort;
    const std::string listenAddress;

    std::mutex contextMutex;
    std::shared_ptr<INTERFACES::IContext> context;

    std::mutex clientMutex;
    int clientFd = -1;

    int listenFd = -1;
    int epollFd = -1;
    int wakeFd = -1;

    std::atomic<int> port{0};
    std::atomic<int> boundPort{0};
    std::atomic<bool> clientPresent{false};
    std::atomic<bool> serverRunning{false};

    // Read thread only.
    std::string line;
    bool discardingLine = false;

    GLOBAL::WorkerThread acceptThread{"SimAcceptThread"};
    GLOBAL::WorkerThread readThread{"SimReadThread"};
};

}  // namespace CIM_Subsystem
