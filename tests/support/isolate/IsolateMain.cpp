// tavelin-isolate: runs one test program in a network namespace of its own (a loopback of
// its own, so the program's fixed ports 5084, 8088, 8443 and 14150 and the ports the test
// picks are free whatever else runs beside it) and a mount namespace in which an empty tmpfs
// lies over the build's root prefix (so the reader's files that the test writes, the
// configuration, the fake reader shell, the serial devices, are its own and vanish with it),
// with a /dev of its own (giveOwnDev below). ctest starts every test that binds a fixed port
// or writes under the root prefix through this, so those tests run side by side like the rest.
//
// Usage: tavelin-isolate --root=ROOT_PREFIX PROGRAM [ARGUMENT...]
//   ROOT_PREFIX: the build's root prefix (TAVELIN_ROOT_PREFIX); empty for none.
// As root this needs nothing more; as another user it goes through a user namespace in which
// that user is root, which Debian allows unprivileged users by default.
//
// Everything is done with system calls in this one process, which then becomes the test
// program: a test costs one process start more than its own, where a script took some twenty
// (shells, mount, ip, ln; on a virtual machine, where a start is dear, they came to a tenth of
// the CPU of a pass of the thread and end-to-end suites), and the test's exit status and
// signals reach ctest with nothing in between.
//
// When no namespace can be made the test fails with the reason: it never falls back to the
// shared ports and files, where it would meet every other test.
//
// The program uses the C library only, so that it starts quickly and builds with any host
// compiler: a cross build compiles it for the machine that runs ctest, not for the target.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <net/if.h>
#include <sched.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

const char kName[] = "tavelin-isolate";

// The status for a launcher that could not set up the test's namespaces, as env(1) and
// other launchers use it: not one that a test program gives for itself.
constexpr int kCannotIsolate = 125;

[[noreturn]] void failWith(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));
void failWith(int status, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    fprintf(stderr, "%s: ", kName);
    vfprintf(stderr, format, arguments);
    fputc('\n', stderr);
    va_end(arguments);
    exit(status);
}

// mkdir -p: every missing folder on the way, as the invoking user, before the namespaces
// exist, so that the mount point is there for every later test too.
bool makeFolders(const char* path) {
    char partial[PATH_MAX];
    const size_t length = strlen(path);
    if (length >= sizeof partial) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(partial, path, length + 1);
    for (size_t i = 1; i <= length; ++i) {
        if (partial[i] != '/' && partial[i] != '\0') continue;
        const char kept = partial[i];
        partial[i] = '\0';
        if (mkdir(partial, 0777) != 0 && errno != EEXIST) return false;
        partial[i] = kept;
    }
    struct stat st {};
    if (stat(path, &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

bool writeFile(const char* path, const char* text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t length = static_cast<ssize_t>(strlen(text));
    const bool written = write(fd, text, static_cast<size_t>(length)) == length;
    const int writeError = errno;
    close(fd);
    errno = writeError;
    return written;
}

[[noreturn]] void cannotMakeNamespaces(const char* step, bool asRoot) {
    const int error = errno;
    fprintf(stderr, "%s: cannot make a network and mount namespace for the test (%s: %s).\n", kName, step,
            strerror(error));
    if (!asRoot) {
        fprintf(stderr,
                "%s: as a user other than root this needs unprivileged user namespaces"
                " (sysctl kernel.unprivileged_userns_clone=1, user.max_user_namespaces > 0); or run as root.\n",
                kName);
    } else {
        fprintf(stderr, "%s: a container may need CAP_SYS_ADMIN (for example docker run --privileged).\n", kName);
    }
    fprintf(stderr, "%s: the test does not run on the shared ports and files instead.\n", kName);
    exit(kCannotIsolate);
}

// unshare --net --mount --propagation private, with --user --map-root-user for a user other
// than root: in the new user namespace that user is root, which it must be to mount, and
// its files outside keep their owner.
void enterNamespaces() {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    const bool asRoot = uid == 0;
    if (unshare(CLONE_NEWNET | CLONE_NEWNS | (asRoot ? 0 : CLONE_NEWUSER)) != 0) cannotMakeNamespaces("unshare", asRoot);
    if (!asRoot) {
        // The kernel lets an unprivileged process map its group only once setgroups(2) is
        // denied in the namespace.
        char map[64];
        if (!writeFile("/proc/self/setgroups", "deny")) cannotMakeNamespaces("writing /proc/self/setgroups", asRoot);
        snprintf(map, sizeof map, "0 %lu 1\n", static_cast<unsigned long>(uid));
        if (!writeFile("/proc/self/uid_map", map)) cannotMakeNamespaces("writing /proc/self/uid_map", asRoot);
        snprintf(map, sizeof map, "0 %lu 1\n", static_cast<unsigned long>(gid));
        if (!writeFile("/proc/self/gid_map", map)) cannotMakeNamespaces("writing /proc/self/gid_map", asRoot);
    }
    // The new mount namespace starts as a copy that still shares its mounts' events with the
    // machine's: without this, the tmpfs below would appear over everyone's root prefix.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        cannotMakeNamespaces("making the mounts private", asRoot);
    }
}

// A new network namespace has only its loopback, and that down.
void bringUpLoopback() {
    struct ifreq request {};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (!up) {
        failWith(kCannotIsolate, "cannot bring up the loopback of the test's network namespace: %s", strerror(errno));
    }
    close(fd);
}

[[noreturn]] void cannotGiveOwnDev(const char* step, const char* path) {
    failWith(kCannotIsolate, "cannot give the test a /dev of its own (%s %s: %s)", step, path, strerror(errno));
}

// A /dev of the test's own: a tmpfs with the machine's null, zero, full, random, urandom and
// tty bound into it, the shared memory folder, and a pseudo-terminal instance of its own. It
// has no /dev/log, so what the programs a test starts write with syslog(3) goes to the test
// when it binds that socket itself (tests/support/SystemLogCatcher.h), and never into the
// machine's log.
void giveOwnDev() {
    // The machine's /dev stays reachable through this descriptor once the tmpfs lies over
    // it: /proc/self/fd/N names the old folder, where "/dev" would be the new one.
    const int machineDev = open("/dev", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (machineDev < 0) cannotGiveOwnDev("open", "/dev");
    char source[64];
    char target[64];
    if (mount("tavelin-dev", "/dev", "tmpfs", 0, "mode=0755,size=1m") != 0) cannotGiveOwnDev("mount tmpfs on", "/dev");
    static const char* const kNodes[] = {"null", "zero", "full", "random", "urandom", "tty"};
    for (const char* node : kNodes) {
        snprintf(source, sizeof source, "/proc/self/fd/%d/%s", machineDev, node);
        snprintf(target, sizeof target, "/dev/%s", node);
        // A bind mount needs something of the same kind to lie over: an empty file.
        const int placeholder = open(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (placeholder < 0) cannotGiveOwnDev("create", target);
        close(placeholder);
        if (mount(source, target, nullptr, MS_BIND, nullptr) != 0) cannotGiveOwnDev("bind", target);
    }
    if (mkdir("/dev/shm", 0755) != 0) cannotGiveOwnDev("create", "/dev/shm");
    if (mkdir("/dev/pts", 0755) != 0) cannotGiveOwnDev("create", "/dev/pts");
    snprintf(source, sizeof source, "/proc/self/fd/%d/shm", machineDev);
    if (mount(source, "/dev/shm", nullptr, MS_BIND | MS_REC, nullptr) != 0) cannotGiveOwnDev("bind", "/dev/shm");
    close(machineDev);
    // Terminals numbered from 0 that no other process sees, whatever the machine has open.
    if (mount("tavelin-pts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666,mode=0620") != 0) {
        cannotGiveOwnDev("mount devpts on", "/dev/pts");
    }
    const struct {
        const char* to;
        const char* link;
    } links[] = {{"pts/ptmx", "/dev/ptmx"},
                 {"/proc/self/fd", "/dev/fd"},
                 {"/proc/self/fd/0", "/dev/stdin"},
                 {"/proc/self/fd/1", "/dev/stdout"},
                 {"/proc/self/fd/2", "/dev/stderr"}};
    for (const auto& link : links) {
        if (symlink(link.to, link.link) != 0) cannotGiveOwnDev("link", link.link);
    }
}

}  // namespace

int main(int argc, char** argv) {
    constexpr char kRootOption[] = "--root=";
    constexpr size_t kRootOptionLength = sizeof kRootOption - 1;
    if (argc < 3 || strncmp(argv[1], kRootOption, kRootOptionLength) != 0) {
        fprintf(stderr, "usage: %s --root=ROOT_PREFIX PROGRAM [ARGUMENT...]\n", kName);
        return 2;
    }
    const char* root = argv[1] + kRootOptionLength;
    if (*root != '\0' && !makeFolders(root)) {
        failWith(kCannotIsolate, "cannot create the root prefix %s to mount over: %s", root, strerror(errno));
    }
    enterNamespaces();
    bringUpLoopback();
    if (*root != '\0' && mount("tavelin-root", root, "tmpfs", 0, "mode=0755") != 0) {
        failWith(kCannotIsolate, "cannot mount a tmpfs over the root prefix %s: %s", root, strerror(errno));
    }
    giveOwnDev();
    execvp(argv[2], argv + 2);
    // As a shell reports a command it cannot run: 127 when there is none, 126 otherwise.
    const int error = errno;
    fprintf(stderr, "%s: cannot run %s: %s\n", kName, argv[2], strerror(error));
    return error == ENOENT ? 127 : 126;
}
