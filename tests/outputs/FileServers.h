#pragma once

// Real file servers for the FTP output's tests, each started by the test itself as a
// child process on a free loopback port, with its own configuration, keys and
// certificates in a temporary folder, and stopped (with every session it forked) at the
// end: vsftpd for FTP and FTPS (implicit or explicit TLS), OpenSSH's sshd for SFTP.
//
// Both let in one system user by password, made once by scripts/setup-file-servers.sh
// (root only), which leaves the user's name and password in a file only root can read.
// Without it the tests that need a server skip, unless TAVELIN_REQUIRE_FILE_SERVERS is set
// (as CI does), where they fail instead.

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "core/Process.h"
#include "tests/support/CertificateMaker.h"
#include "tests/support/Loopback.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Waiting.h"

extern char** environ;

namespace outputs_test {

namespace fs = std::filesystem;

struct TestAccount {
    std::string user;
    std::string password;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string problem;  // empty when the account can be used
};

inline TestAccount testAccount() {
    TestAccount account;
    std::ifstream in("/var/lib/tavelin-test/ftp-user");
    if (!in || !std::getline(in, account.user) || !std::getline(in, account.password)) {
        account.problem = "the test account is missing: run scripts/setup-file-servers.sh as root";
        return account;
    }
    const passwd* entry = ::getpwnam(account.user.c_str());
    if (!entry) {
        account.problem = "the system user " + account.user + " does not exist";
        return account;
    }
    account.uid = entry->pw_uid;
    account.gid = entry->pw_gid;
    return account;
}

inline bool fileServersRequired() { return std::getenv("TAVELIN_REQUIRE_FILE_SERVERS") != nullptr; }

inline bool runTool(const std::vector<std::string>& argv) {
    const auto r = GLOBAL::PosixProcessRunner().run(argv, "", true);
    return r.started && r.exitCode == 0;
}

// Every process below `root`, found before any is killed (orphans move to init).
inline void collectDescendants(pid_t root, std::set<pid_t>& found) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return;
    std::map<pid_t, std::vector<pid_t>> children;
    while (dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state;
        int parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2) children[parent].push_back(pid);
    }
    ::closedir(proc);
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        for (pid_t child : children[pid]) {
            if (found.insert(child).second) todo.push_back(child);
        }
    }
}

// True when something in this network namespace listens on 127.0.0.1:`port` (or on any
// address). Read from the kernel's socket table: probing by binding the port would hold it
// for a moment, and a server binding it just then fails and exits.
inline bool listeningOn(std::uint16_t port) {
    char local[16], any[16];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::snprintf(any, sizeof any, "00000000:%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        fields >> slot >> address >> remote >> state;
        if (state == "0A" && (address == local || address == any)) return true;
    }
    return false;
}

// A server program in the foreground; stop() ends it and every session it forked, as a
// server that goes down drops its connections.
class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess() { stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool start(const std::vector<std::string>& argv, const std::string& logFile, std::uint16_t port) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        // Its own process group: the sessions it forks stay in it, so stop() reaches a session
        // forked while the tree is being collected, which the walk below would miss.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ) != 0) pid = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (pid <= 0) return false;
        // Up once it accepts connections on its port.
        return test_support::eventually([&] { return listeningOn(port); }, 10000);
    }

    void stop() {
        if (pid <= 0) return;
        // The group first, so nothing in it forks any more; then whatever left the group.
        ::kill(-pid, SIGSTOP);
        std::set<pid_t> all;
        collectDescendants(pid, all);
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        for (pid_t child : all) ::kill(child, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

private:
    pid_t pid = -1;
};

// A server's folder tree in a temporary folder that the test user may enter and write.
class ServerFolder {
public:
    explicit ServerFolder(const TestAccount& account) : account(account) {
        ::chmod(folder.path.c_str(), 0755);
    }
    // Tests hold either server through this class: its server process must end with it.
    virtual ~ServerFolder() = default;
    // A folder (and its parents) below the data root that the test user owns.
    std::string makeFolder(const std::string& relative) const {
        fs::path path = fs::path(dataRoot());
        fs::create_directories(path);
        ::chown(path.c_str(), account.uid, account.gid);
        for (const auto& part : fs::path(relative)) {
            if (part.empty() || part == "/") continue;
            path /= part;
            fs::create_directories(path);
            ::chown(path.c_str(), account.uid, account.gid);
        }
        return path.string();
    }
    std::string dataRoot() const { return folder.file("data"); }
    // What the server program wrote (why it did not start, for one).
    std::string serverLog() const {
        std::ifstream in(folder.file("server.log"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The names of the files in a folder below the data root, and their contents.
    std::map<std::string, std::string> files(const std::string& relative) const {
        std::map<std::string, std::string> out;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(fs::path(dataRoot()) / relative, ignored)) {
            std::ifstream in(entry.path(), std::ios::binary);
            out[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        return out;
    }

    test_support::TempFolder folder{"tavelin-ftp-server"};
    TestAccount account;
};

// vsftpd for the test user, chrooted to the data root, so folder "/" is that root. With TLS
// it requires every data connection to resume the control connection's TLS session, as
// vsftpd does unless told otherwise.
class FtpServer : public ServerFolder {
public:
    enum class Tls { None, Implicit, Explicit };

    // `certificate` and `key` for TLS (PEM files).
    FtpServer(const TestAccount& account, Tls tls, const std::string& certificate = "", const std::string& key = "")
        : ServerFolder(account), port(test_support::freePort()) {
        fs::create_directories(folder.file("empty"));
        makeFolder("");
        std::ofstream config(folder.file("vsftpd.conf"));
        config << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << port
               << "\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\n"
                  "chroot_local_user=YES\nallow_writeable_chroot=YES\nlocal_root="
               << dataRoot() << "\nsecure_chroot_dir=" << folder.file("empty")
               << "\npam_service_name=tavelin-ftp-test\npasv_enable=YES\npasv_address=127.0.0.1\n"
                  "seccomp_sandbox=NO\nxferlog_enable=NO\nuserlist_enable=NO\n";
        if (tls != Tls::None) {
            config << "ssl_enable=YES\nrsa_cert_file=" << certificate << "\nrsa_private_key_file=" << key
                   << "\nforce_local_logins_ssl=YES\nforce_local_data_ssl=YES\nrequire_ssl_reuse=YES\n"
                   << (tls == Tls::Implicit ? "implicit_ssl=YES\n" : "");
        }
        config.close();
        ::chmod(folder.file("vsftpd.conf").c_str(), 0600);
        start();
    }
    bool start() {
        return running = process.start({"/usr/sbin/vsftpd", folder.file("vsftpd.conf")}, folder.file("server.log"), port);
    }
    void stop() {
        process.stop();
        running = false;
    }

    std::uint16_t port;
    bool running = false;

private:
    ServerProcess process;
};

// sshd serving only SFTP to the test user, which starts in the data root: a folder without
// a leading slash is below it, one with a leading slash is an absolute path (the data
// root's path for the tests' folders).
class SftpServer : public ServerFolder {
public:
    explicit SftpServer(const TestAccount& account) : ServerFolder(account), port(test_support::freePort()) {
        makeFolder("");
        newHostKey();
        std::ofstream config(folder.file("sshd_config"));
        config << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << folder.file("host_key")
               << "\nPidFile none\nUsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                  "PubkeyAuthentication no\nAuthorizedKeysFile none\nAllowUsers "
               << account.user
               << "\nPermitRootLogin no\nAllowTcpForwarding no\nX11Forwarding no\n"
                  "Subsystem sftp internal-sftp\nForceCommand internal-sftp -d "
               << dataRoot() << "\nLogLevel ERROR\n";
        config.close();
        start();
    }
    // A new host key, used from the next start on: the server looks like an impostor.
    bool newHostKey() {
        fs::remove(folder.file("host_key"));
        fs::remove(folder.file("host_key.pub"));
        return runTool({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", folder.file("host_key")});
    }
    bool start() {
        return running = process.start({"/usr/sbin/sshd", "-D", "-e", "-f", folder.file("sshd_config")},
                                       folder.file("server.log"), port);
    }
    void stop() {
        process.stop();
        running = false;
    }

    std::uint16_t port;
    bool running = false;

private:
    ServerProcess process;
};

// Self-signed certificates for the FTPS servers, which the clients trust as they are: one
// for 127.0.0.1 and one for another host. RSA keys, for vsftpd's RSA certificate setting.
class TestCertificates {
public:
    TestCertificates() {
        test_support::CertificateMaker maker(test_support::KeyType::Rsa);
        ok = maker.write(maker.selfSigned("127.0.0.1", "IP:127.0.0.1"), key("local"), certificate("local")) &&
             maker.write(maker.selfSigned("other.example", "DNS:other.example"), key("other"), certificate("other"));
        problem = maker.error();
        ::chmod(folder.path.c_str(), 0755);
    }
    std::string certificate(const std::string& name) const { return folder.file(name + ".pem"); }
    std::string key(const std::string& name) const { return folder.file(name + ".key"); }

    test_support::TempFolder folder{"tavelin-ftp-tls"};
    bool ok = false;
    std::string problem;  // why not, when not ok
};

}  // namespace outputs_test
