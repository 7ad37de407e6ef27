#pragma once

// The fake reader shell (sim/FakeReaderShell.h) installed at the reader-shell path of a
// root folder, as a test or the demo meets it: a real program started by the code under
// test, with its state folder beside it.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "sim/FakeReaderShell.h"

namespace test_support {

class FakeShell {
public:
    // Installs the fake at `shellPath` (a root's reader-shell path, <root>/usr/bin/rshell)
    // with a fresh state.
    explicit FakeShell(const std::string& shellPath) : path(shellPath), folder(SIM::FakeReaderShell::stateFolderFor(shellPath)) {
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
        // A copy renamed into place: a shell still running from an earlier test keeps its file.
        const std::string temporary = path + ".new";
        std::filesystem::copy_file(TAVELIN_FAKE_RSHELL, temporary, std::filesystem::copy_options::overwrite_existing,
                                   installError);
        if (!installError) std::filesystem::rename(temporary, path, installError);
        SIM::FakeReaderShell::reset(folder);
    }

    bool installed() const { return !installError; }
    std::string error() const { return installError.message(); }

    std::vector<std::string> commands() const { return SIM::FakeReaderShell::commands(folder); }
    std::vector<SIM::FakeReaderShell::Call> calls() const { return SIM::FakeReaderShell::calls(folder); }
    std::string value(const std::string& key) const { return SIM::FakeReaderShell::value(folder, key); }
    void set(const std::string& key, const std::string& text) const { SIM::FakeReaderShell::setValue(folder, key, text); }
    // "fail <status> [message]", "garbage", "silent", "hang" or "slow <ms>" for the commands
    // that start with `commandPrefix` (every command when it is empty); "once " before the
    // action for the first such command only.
    void fault(const std::string& action, const std::string& commandPrefix) const {
        SIM::FakeReaderShell::addFault(folder, action, commandPrefix);
    }
    void clearFaults() const { SIM::FakeReaderShell::clearFaults(folder); }
    // Every later command that starts with `commandPrefix` waits, recorded, until release().
    bool hold(const std::string& commandPrefix) {
        if (gate < 0) gate = SIM::FakeReaderShell::closeGate(folder);
        if (gate < 0) return false;
        SIM::FakeReaderShell::addFault(folder, "hold", commandPrefix);
        return true;
    }
    // The held commands go on, and so does every later one.
    void release() {
        SIM::FakeReaderShell::openGate(gate);
        gate = -1;
    }
    ~FakeShell() { release(); }
    FakeShell(const FakeShell&) = delete;
    FakeShell& operator=(const FakeShell&) = delete;
    void forgetCalls() const { SIM::FakeReaderShell::clearCalls(folder); }

    const std::string path;
    const std::string folder;

private:
    std::error_code installError;
    int gate = -1;
};

}  // namespace test_support
