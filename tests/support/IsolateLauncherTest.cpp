// The launcher of the isolated suites (tests/support/isolate/IsolateMain.cpp) as ctest meets
// it: it becomes the test program, whose status, output and signals are then the test's own;
// it makes the root prefix it mounts over; and when it cannot isolate the test it says why
// and never runs it. What the test sees inside is IsolationTest.cpp's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace {

const std::string kLauncher = TAVELIN_ISOLATE_LAUNCHER;
constexpr uid_t kNobody = 65534;

// How the launcher is started: as the test's user; as an unprivileged user (when the test
// runs as root); or where unshare(2) is refused, as in a container without the right.
enum class Start { AsTheTest, AsNobody, WithoutNamespaces };

struct Outcome {
    pid_t pid = -1;
    int status = -1;  // as waitpid(2) gives it
    std::string out;
    std::string err;
};

std::string contentsOf(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A seccomp filter that refuses unshare(2) with EPERM and allows every other call. It reads
// only the call's number: the launcher makes its calls in the machine's own architecture.
sock_filter refuseUnshare[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_unshare, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};
sock_fprog refuseUnshareProgram = {sizeof refuseUnshare / sizeof refuseUnshare[0], refuseUnshare};

// Refuses unshare(2) to the process and all it execs. Only what a child process may call
// after fork: no allocation.
bool refuseNamespaces() {
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &refuseUnshareProgram, 0, 0) == 0;
}

// Runs `launcher` with `arguments`, its output and error output into files of `folder`, and
// waits for it.
Outcome run(const test_support::TempFolder& folder, const std::string& launcher,
            const std::vector<std::string>& arguments, Start start = Start::AsTheTest) {
    const std::string outPath = folder.file("launcher.out");
    const std::string errPath = folder.file("launcher.err");
    std::vector<char*> argv{const_cast<char*>(launcher.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    Outcome outcome;
    outcome.pid = ::fork();
    if (outcome.pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) ::_exit(90);
        if (start == Start::AsNobody &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            ::_exit(91);
        }
        if (start == Start::WithoutNamespaces && !refuseNamespaces()) ::_exit(92);
        ::execv(argv[0], argv.data());
        ::_exit(93);
    }
    if (outcome.pid > 0) ::waitpid(outcome.pid, &outcome.status, 0);
    outcome.out = contentsOf(outPath);
    outcome.err = contentsOf(errPath);
    return outcome;
}

Outcome run(const test_support::TempFolder& folder, const std::vector<std::string>& arguments,
            Start start = Start::AsTheTest) {
    return run(folder, kLauncher, arguments, start);
}

int exitStatus(const Outcome& outcome) { return WIFEXITED(outcome.status) ? WEXITSTATUS(outcome.status) : -1; }

// The program the launcher starts in these tests: a shell with `script`, whose "$1"... are
// `arguments`.
std::vector<std::string> shell(const std::string& root, const std::string& script,
                               const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> line{"--root=" + root, "/bin/sh", "-c", script, "sh"};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
}

}  // namespace

TEST(IsolateLauncher, WithoutARootOptionAndAProgramItShowsHowToCallItAndExits2) {
    test_support::TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string marker = folder.file("ran");
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"--root=" + folder.file("root")}, {"/usr/bin/touch", marker},
          {"--root", folder.file("root"), "/usr/bin/touch", marker}}) {
        const Outcome outcome = run(folder, arguments);
        EXPECT_EQ(exitStatus(outcome), 2) << ::testing::PrintToString(arguments);
        EXPECT_EQ(outcome.err, "usage: tavelin-isolate --root=ROOT_PREFIX PROGRAM [ARGUMENT...]\n");
    }
    EXPECT_FALSE(std::filesystem::exists(marker)) << "a program ran after a usage error";
}

TEST(IsolateLauncher, TheProgramIsTheLaunchersOwnProcessWithItsArgumentsAndItsExitStatus) {
    test_support::TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const Outcome outcome =
        run(folder, shell(folder.file("root"), "echo $$; printf '[%s]\\n' \"$@\"; echo oops >&2; exit 42",
                          {"two words", "", "*", "--root=x"}));
    EXPECT_EQ(exitStatus(outcome), 42) << outcome.err;
    EXPECT_EQ(outcome.out, std::to_string(outcome.pid) + "\n[two words]\n[]\n[*]\n[--root=x]\n");
    EXPECT_EQ(outcome.err, "oops\n");
}

TEST(IsolateLauncher, AProgramKilledByASignalIsSeenSoByTheOneWhoStartedIt) {
    test_support::TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const Outcome outcome = run(folder, shell(folder.file("root"), "kill -TERM $$"));
    ASSERT_TRUE(WIFSIGNALED(outcome.status)) << "status " << outcome.status << ": " << outcome.err;
    EXPECT_EQ(WTERMSIG(outcome.status), SIGTERM);
}

TEST(IsolateLauncher, TheRootPrefixIsMadeWhenMissingAndWhatTheProgramWritesThereGoesWithIt) {
    test_support::TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string root = folder.file("build/root");
    const Outcome first = run(folder, shell(root, "stat -f -c %T \"$1\"; ls -A \"$1\"; echo x >\"$1/written\"", {root}));
    ASSERT_EQ(exitStatus(first), 0) << first.err;
    EXPECT_EQ(first.out, "tmpfs\n");
    ASSERT_TRUE(std::filesystem::is_directory(root)) << "the launcher left no root prefix to mount over";
    EXPECT_TRUE(std::filesystem::is_empty(root)) << "what the program wrote stayed in the shared root prefix";

    // What lies in the shared root prefix is hidden from the program and left as it was.
    std::ofstream(root + "/shared") << "outside";
    const Outcome second = run(folder, shell(root, "ls -A \"$1\"; echo x >\"$1/shared\"", {root}));
    ASSERT_EQ(exitStatus(second), 0) << second.err;
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(contentsOf(root + "/shared"), "outside");
}

TEST(IsolateLauncher, WithoutARootPrefixNothingIsMountedOverOneButTheTestStillHasItsOwnDevAndNetwork) {
    test_support::TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const Outcome outcome = run(
        folder, shell("", "grep -c ' - tmpfs tavelin-root ' /proc/self/mountinfo; "
                          "grep -c ' /dev .* - tmpfs tavelin-dev ' /proc/self/mountinfo; "
                          "[ \"$(readlink /proc/self/ns/net)\" != \"$1\" ] && echo own network",
                      {std::filesystem::read_symlink("/proc/self/ns/net").string()}));
    EXPECT_EQ(exitStatus(outcome), 0) << outcome.err;
    EXPECT_EQ(outcome.out, "0\n1\nown network\n");
}

TEST(IsolateLauncher, ARootPrefixThatCannotBeMadeStopsTheTestWithStatus125AndTheReason) {
    test_support::TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    std::ofstream(folder.file("file")) << "not a folder";
    const std::string root = folder.file("file/root");
    const std::string marker = folder.file("ran");
    const Outcome outcome = run(folder, {"--root=" + root, "/usr/bin/touch", marker});
    EXPECT_EQ(exitStatus(outcome), 125);
    EXPECT_EQ(outcome.err, "tavelin-isolate: cannot create the root prefix " + root + " to mount over: " +
                               std::strerror(ENOTDIR) + "\n");
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the program ran without its root prefix";
}

TEST(IsolateLauncher, WhereNoNamespaceCanBeMadeTheTestDoesNotRunOnTheSharedPortsAndSaysWhy) {
    test_support::TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string marker = folder.file("ran");
    const Outcome outcome =
        run(folder, {"--root=" + folder.file("root"), "/usr/bin/touch", marker}, Start::WithoutNamespaces);
    ASSERT_NE(exitStatus(outcome), 92) << "the test could not refuse unshare(2) to the launcher";
    EXPECT_EQ(exitStatus(outcome), 125) << outcome.err;
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the program ran without namespaces of its own";
    const std::string hint = ::geteuid() == 0 ? "a container may need CAP_SYS_ADMIN"
                                              : "as a user other than root this needs unprivileged user namespaces";
    EXPECT_EQ(outcome.err.rfind("tavelin-isolate: cannot make a network and mount namespace for the test (unshare: " +
                                    std::string(std::strerror(EPERM)) + ").\n",
                                0),
              0u)
        << outcome.err;
    EXPECT_NE(outcome.err.find(hint), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("tavelin-isolate: the test does not run on the shared ports and files instead.\n"),
              std::string::npos)
        << outcome.err;
}

TEST(IsolateLauncher, AProgramThatCannotBeStartedIsToldAsAShellTellsIt) {
    test_support::TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string missing = folder.file("missing");
    const Outcome absent = run(folder, {"--root=", missing});
    EXPECT_EQ(exitStatus(absent), 127);
    EXPECT_EQ(absent.err, "tavelin-isolate: cannot run " + missing + ": " + std::strerror(ENOENT) + "\n");

    const std::string plain = folder.file("plain");
    std::ofstream(plain) << "#!/bin/sh\n";
    ASSERT_EQ(::chmod(plain.c_str(), 0644), 0);
    const Outcome notExecutable = run(folder, {"--root=", plain});
    EXPECT_EQ(exitStatus(notExecutable), 126);
    EXPECT_EQ(notExecutable.err, "tavelin-isolate: cannot run " + plain + ": " + std::strerror(EACCES) + "\n");
}

// The suites run as root in CI, where the launcher needs no user namespace; for another
// user it makes one in which that user is root and keeps its files outside.
TEST(IsolateLauncher, AnotherUserIsRootInANamespaceOfItsOwnAndOwnsWhatItMakes) {
    test_support::TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    Start start = Start::AsTheTest;
    std::string launcher = kLauncher;
    uid_t user = ::geteuid();
    gid_t group = ::getegid();
    if (user == 0) {
        // A machine may give user namespaces to root alone; there only root runs the
        // isolated suites, and the launcher tells anyone else why.
        const struct {
            const char* setting;
            const char* forbidding;
        } settings[] = {{"/proc/sys/kernel/unprivileged_userns_clone", "0\n"},
                        {"/proc/sys/user/max_user_namespaces", "0\n"},
                        {"/proc/sys/kernel/apparmor_restrict_unprivileged_userns", "1\n"}};
        for (const auto& setting : settings) {
            if (contentsOf(setting.setting) == setting.forbidding) {
                GTEST_SKIP() << "this machine gives users other than root no user namespaces (" << setting.setting
                             << ")";
            }
        }
        // An unprivileged user reaches the launcher and the root prefix only where it may:
        // a copy in a folder that is its own.
        start = Start::AsNobody;
        user = kNobody;
        group = kNobody;
        launcher = folder.file("tavelin-isolate");
        std::filesystem::copy_file(kLauncher, launcher);
        ASSERT_EQ(::chmod(folder.path.c_str(), 0755), 0);
        ASSERT_EQ(::chown(folder.path.c_str(), kNobody, kNobody), 0);
    }
    const std::string root = folder.file("root");
    const Outcome outcome = run(folder, launcher,
                                shell(root,
                                      "id -u; cat /proc/self/uid_map /proc/self/gid_map /proc/self/setgroups; "
                                      "echo x >\"$1/written\" && stat -f -c %T \"$1\"",
                                      {root}),
                                start);
    ASSERT_EQ(exitStatus(outcome), 0) << outcome.err;
    std::istringstream lines(outcome.out);
    std::string word;
    std::vector<std::string> words;
    while (lines >> word) words.push_back(word);
    EXPECT_EQ(words, (std::vector<std::string>{"0", "0", std::to_string(user), "1", "0", std::to_string(group), "1",
                                               "deny", "tmpfs"}))
        << outcome.out;
    struct stat st {};
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user) << "the root prefix the launcher made belongs to another user";
    EXPECT_TRUE(std::filesystem::is_empty(root));
}
