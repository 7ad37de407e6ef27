#pragma once

// Peers that never answer, for a test that runs in network and mount namespaces of its own
// (tavelin-isolate): a name server that takes every question and answers none, and an
// address whose packets go nowhere. What the test starts (the program) meets them as it
// would meet a name server or a broker that went down.

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace test_support {

// The only name server of the test's mount namespace: a resolv.conf of its own (bound over
// /etc/resolv.conf for as long as the object lives) names 127.0.0.53, where a UDP socket
// takes every question and never answers. The C library asks it again after 30 s, five
// times, so a lookup outlasts any test. Names under "dead.example" are not in /etc/hosts:
// every lookup of one goes to it.
class DeadNameServer {
public:
    static constexpr const char* kAddress = "127.0.0.53";

    DeadNameServer() {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        ::inet_pton(AF_INET, kAddress, &address.sin_addr);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            failure = std::string("binding ") + kAddress + ":53: " + std::strerror(errno);
            return;
        }
        const std::string conf = folder.file("resolv.conf");
        std::ofstream(conf) << "nameserver " << kAddress << "\noptions timeout:30 attempts:5\n";
        if (::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
            failure = std::string("binding a resolv.conf over /etc/resolv.conf (run through tavelin-isolate): ") +
                      std::strerror(errno);
            return;
        }
        mounted = true;
        running = true;
        thread = std::thread([this] { listen(); });
    }
    ~DeadNameServer() {
        running = false;
        if (thread.joinable()) thread.join();
        if (mounted) ::umount2("/etc/resolv.conf", MNT_DETACH);
        if (fd >= 0) ::close(fd);
    }
    DeadNameServer(const DeadNameServer&) = delete;
    DeadNameServer& operator=(const DeadNameServer&) = delete;

    bool ok() const { return failure.empty(); }
    const std::string& error() const { return failure; }
    // Questions taken so far.
    int questions() const { return received.load(); }

private:
    void listen() {
        char question[2048];
        while (running) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && ::recv(fd, question, sizeof question, 0) > 0) ++received;
        }
    }

    TempFolder folder{"tavelin-dns"};
    int fd = -1;
    bool mounted = false;
    std::string failure;
    std::atomic<bool> running{false};
    std::atomic<int> received{0};
    std::thread thread;
};

// Packets to 10.77.0.0/24 leave through the loopback and, being for no address of the
// namespace, are dropped without a word (the namespace forwards nothing): a connect there
// waits as for a broker behind a firewall that drops. The route goes with the namespace.
class DroppingAddress {
public:
    static constexpr const char* kAddress = "10.77.0.2";

    DroppingAddress() {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        rtentry route{};
        auto* destination = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
        destination->sin_family = AF_INET;
        ::inet_pton(AF_INET, "10.77.0.0", &destination->sin_addr);
        auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
        mask->sin_family = AF_INET;
        ::inet_pton(AF_INET, "255.255.255.0", &mask->sin_addr);
        char device[] = "lo";
        route.rt_dev = device;
        route.rt_flags = RTF_UP;
        if (fd < 0 || (::ioctl(fd, SIOCADDRT, &route) != 0 && errno != EEXIST)) {
            failure = std::string("adding the route to 10.77.0.0/24 (run through tavelin-isolate): ") +
                      std::strerror(errno);
        }
        if (fd >= 0) ::close(fd);
    }

    bool ok() const { return failure.empty(); }
    const std::string& error() const { return failure; }

    // Whether some process of the namespace is connecting to kAddress:`port` (SYN sent).
    static bool connecting(int port) {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line);
        char wanted[32];
        // 10.77.0.2 in the table's little-endian hex, and the state SYN_SENT (02).
        std::snprintf(wanted, sizeof wanted, "02004D0A:%04X 02", static_cast<unsigned>(port));
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (remote + " " + state == wanted) return true;
        }
        return false;
    }

private:
    std::string failure;
};

// An address of the namespace's loopback that clients connect from and that is taken away
// under them: once it is gone, what is sent to it leaves through the loopback by the route
// of DroppingAddress, finds no address of the namespace and is dropped, as for a client
// that lost its power or its cable.
class VanishingAddress {
public:
    static constexpr const char* kAddress = "10.77.0.1";

    VanishingAddress() { failure = ip("add"); }
    std::string vanish() { return ip("del"); }
    const std::string& error() const { return failure; }

private:
    static std::string ip(const char* what) {
        ChildProcess ip({"ip", "address", what, std::string(kAddress) + "/32", "dev", "lo"});
        std::string printed;
        const int status = ip.finish(printed);
        return status == 0 ? std::string() : std::string("ip address ") + what + ": " + printed;
    }

    std::string failure;
};

}  // namespace test_support
