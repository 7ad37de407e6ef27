// The examples of a section of our docs, run as written: every line of its code blocks by one
// shell, in order, with the answer of each curl line compared to the "# answers <status>
// [body]" comment after it (the whole body where the comment gives one without "...").
// The docs' address 127.0.0.1:8088 is put in place of the server's own where a test runs it
// on another port.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/FileUtils.h"
#include "tests/support/ChildProcess.h"

namespace test_support {

struct DocsExample {
    std::string command;  // the line as the docs give it
    int status = -1;      // -1: a line that prepares (TOKEN=..., a file to upload)
    std::string body;     // empty, or the whole body expected
};

// The lines of the code blocks of the section that starts with `heading` ("## Every route").
inline std::vector<DocsExample> docsExamples(const std::string& markdownPath, const std::string& heading) {
    std::ifstream file(markdownPath);
    std::stringstream whole;
    whole << file.rdbuf();
    const std::string text = whole.str();
    const auto begin = text.find("\n" + heading + "\n");
    if (begin == std::string::npos) return {};
    const auto end = text.find("\n## ", begin + 1);
    std::istringstream section(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    std::vector<DocsExample> examples;
    bool inBlock = false;
    std::string line;
    while (std::getline(section, line)) {
        if (line.rfind("```", 0) == 0) {
            inBlock = !inBlock;
        } else if (!inBlock || line.empty()) {
            continue;
        } else if (line.rfind("# answers ", 0) == 0) {
            if (examples.empty()) continue;
            DocsExample& last = examples.back();
            last.status = std::atoi(line.c_str() + 10);
            const auto space = line.find(' ', 10);
            const std::string body = space == std::string::npos ? "" : line.substr(space + 1);
            if (body.find("...") == std::string::npos) last.body = body;
        } else {
            // A curl line without its answer is a fault of the docs: status 0 never matches.
            examples.push_back({line, line.rfind("curl ", 0) == 0 ? 0 : -1, ""});
        }
    }
    return examples;
}

// Runs `examples` in `folder` against the server on `port`; the mismatches, one text each.
inline std::vector<std::string> runDocsExamples(const std::vector<DocsExample>& examples, const std::string& folder,
                                                std::uint16_t port) {
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
        return text;
    };
    // One script for all, so that what one line sets (TOKEN, a file) serves the next; each
    // curl line writes the name of its body's file and its status.
    // A run after another in the same folder starts with no answers of the one before.
    std::string script = "cd '" + folder + "' || exit 1\nrm -f statuses answer.*\n";
    int n = 0;
    for (const DocsExample& example : examples) {
        std::string command = replaced(example.command, "127.0.0.1:8088", "127.0.0.1:" + std::to_string(port));
        if (example.status < 0) {
            script += command + "\n";
            continue;
        }
        const std::string out = "answer." + std::to_string(++n);
        if (command.find(" -o ") == std::string::npos) command += " -o " + out;
        script += command + " -w '" + out + " %{http_code}\\n' >> statuses; true\n";
    }
    ChildProcess shell({"/bin/bash", "-c", script});
    std::string printed;
    shell.finish(printed);
    std::string statusText;
    GLOBAL::readWholeFile(folder + "/statuses", statusText);
    std::istringstream statuses(statusText);
    std::vector<std::string> faults;
    n = 0;
    for (const DocsExample& example : examples) {
        if (example.status < 0) continue;
        ++n;
        std::string line;
        std::getline(statuses, line);
        std::string name;
        int status = 0;
        std::istringstream(line) >> name >> status;
        std::string body;
        GLOBAL::readWholeFile(folder + "/answer." + std::to_string(n), body);
        if (status != example.status) {
            faults.push_back(example.command + ": answered " + std::to_string(status) + " " + body.substr(0, 300) +
                             ", the docs say " + std::to_string(example.status));
        } else if (!example.body.empty() && body != example.body) {
            faults.push_back(example.command + ": answered " + body.substr(0, 300) + ", the docs say " + example.body);
        }
    }
    if (n < 1) faults.push_back("no example found");
    return faults;
}

}  // namespace test_support
