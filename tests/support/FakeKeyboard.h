#pragma once

// The fake keyboard tool (sim/FakeKeyboardTool.h) installed at a keyboard-tool path, as
// the wedge meets it: a real program started by the code under test, with its record
// folder beside it.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "sim/FakeKeyboardTool.h"

namespace test_support {

class FakeKeyboard {
public:
    // Installs the fake at `toolPath` (a root's keyboard-tool path, or one in a temporary
    // folder) with no records.
    explicit FakeKeyboard(const std::string& toolPath)
        : path(toolPath), folder(SIM::FakeKeyboardTool::recordFolderFor(toolPath)) {
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
        // A copy renamed into place: a tool still running from an earlier test keeps its file.
        const std::string temporary = path + ".new";
        std::filesystem::copy_file(TAVELIN_FAKE_HIDKEY, temporary, std::filesystem::copy_options::overwrite_existing,
                                   installError);
        if (!installError) std::filesystem::rename(temporary, path, installError);
        SIM::FakeKeyboardTool::reset(folder);
    }

    bool installed() const { return !installError; }
    std::string error() const { return installError.message(); }

    std::vector<SIM::FakeKeyboardTool::Start> starts() const { return SIM::FakeKeyboardTool::starts(folder); }
    std::vector<std::string> lines() const { return SIM::FakeKeyboardTool::lines(folder); }
    std::string typed() const { return SIM::FakeKeyboardTool::typed(folder); }
    std::vector<int> ends() const { return SIM::FakeKeyboardTool::ends(folder); }
    void exitAfter(int lineCount) const { SIM::FakeKeyboardTool::setExitAfter(folder, lineCount); }
    // The tool reads nothing and ignores SIGTERM from its next start on.
    void hang() const { SIM::FakeKeyboardTool::setHang(folder); }

    const std::string path;
    const std::string folder;

private:
    std::error_code installError;
};

}  // namespace test_support
