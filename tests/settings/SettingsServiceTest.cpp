/*
 * Checks how a configuration is written to disk and read back through DefaultSettingsService, and
 * how SettingsServiceHolder passes the same calls on. ScriptedContext stands at both ends: save
 * takes its fixed text, and load hands it a parsed document from which it records the mode. Tests
 * that touch files each make their own TempDir, so no file carries over between them. Results are
 * judged from outside the service, by file text, permission bits, inode numbers and exception
 * messages.
 */
#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/SettingsException.h"
#include "modes/DefaultSettingsService.h"
#include "modes/IContext.h"
#include "modes/SettingsServiceHolder.h"
#include "settings/SettingsXml.h"
#include "tests/settings/TestFiles.h"

namespace {

using settings_test::readAll;
using settings_test::TempDir;
using settings_test::writeAll;

// A context that writes a given text and remembers what it was loaded from.
class ScriptedContext : public INTERFACES::IContext {
public:
    explicit ScriptedContext(std::string xml) : xml(std::move(xml)) {}
    // The copy shares the text but starts with no loads counted and no mode recorded.
    std::shared_ptr<INTERFACES::IContext> clone() const override { return std::make_shared<ScriptedContext>(xml); }
    int load(const tinyxml2::XMLDocument* doc) override {
        ++loads;
        // The root is looked up by the shared element name, so a document with another root leaves
        // loadedMode empty instead of failing on a null pointer.
        const tinyxml2::XMLElement* root = doc->FirstChildElement(GLOBAL::CONFIG_ROOT_ELEMENT.c_str());
        const tinyxml2::XMLElement* mode = root ? root->FirstChildElement("current_operation_mode") : nullptr;
        // GetText returns null for an element without text, such as a self-closed one, and
        // assigning null to a std::string is undefined, hence the second test.
        loadedMode = mode && mode->GetText() ? mode->GetText() : "";
        return 0;
    }
    std::string toXML() override { return xml; }

    std::string xml;
    int loads = 0;
    std::string loadedMode;
};

// Turns the outcome of an action into text that can be compared. An action that does not throw
// gives "no exception", which matches no expected message and so fails the comparison. Exceptions
// of other types pass through and fail the test by themselves.
std::string expectMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const EXCEPTION::SettingsException& e) {
        return e.getMessage();
    }
    return "no exception";
}

// One line without whitespace, so the indentation seen in a saved file must come from save. It
// holds an empty element and the five predefined XML entities to show how each is written back.
// Mode 8 is the value later tests look for.
const std::string kDocument =
    "<?xml version=\"1.0\" ?><TavelinSettings><current_operation_mode>8</current_operation_mode>"
    "<ComboSettings><combo_mode>1</combo_mode><combo_prefix></combo_prefix><text>a&amp;b&lt;c&gt;&quot;&apos;</text>"
    "</ComboSettings></TavelinSettings>";

// The text goes through a parse and a print, so it is normalised on the way: the empty
// combo_prefix pair becomes a self-closed element, and the two quote entities come out as plain
// characters, since only &, < and > need escaping in element text.
TEST(SettingsFile, SaveWritesTheIndentedLayout) {
    TempDir dir;
    GLOBAL::DefaultSettingsService service(dir.file("config.xml"));
    service.save(std::make_shared<ScriptedContext>(kDocument));
    EXPECT_EQ(readAll(dir.file("config.xml")),
              "<?xml version=\"1.0\" ?>\n"
              "<TavelinSettings>\n"
              "    <current_operation_mode>8</current_operation_mode>\n"
              "    <ComboSettings>\n"
              "        <combo_mode>1</combo_mode>\n"
              "        <combo_prefix/>\n"
              "        <text>a&amp;b&lt;c&gt;\"'</text>\n"
              "    </ComboSettings>\n"
              "</TavelinSettings>\n");
}

TEST(SettingsFile, SavedFileIsReadableByTheOwnerOnly) {
    TempDir dir;
    const std::string path = dir.file("config.xml");
    // The file exists before the save, so the test covers replacing a file that was made without
    // the service, not just creating a new one.
    ASSERT_TRUE(writeAll(path, "old"));
    GLOBAL::DefaultSettingsService(path).save(std::make_shared<ScriptedContext>(kDocument));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(SettingsFile, LoadHandsTheParsedFileToTheContext) {
    TempDir dir;
    GLOBAL::DefaultSettingsService service(dir.file("config.xml"));
    service.save(std::make_shared<ScriptedContext>(kDocument));
    auto context = std::make_shared<ScriptedContext>("");
    service.load(context);
    EXPECT_EQ(context->loads, 1);
    EXPECT_EQ(context->loadedMode, "8");
}

// loadText is called without a service object or a path; the expected values are the same as in
// the file test above.
TEST(SettingsFile, ADocumentHeldAsTextLoadsAsItsFileDoes) {
    auto context = std::make_shared<ScriptedContext>("");
    GLOBAL::DefaultSettingsService::loadText(kDocument, context);
    EXPECT_EQ(context->loads, 1);
    EXPECT_EQ(context->loadedMode, "8");
}

// Runs each failing call and compares the exact message. The rows also fix the order of the
// checks: an empty path is reported before a null context, and a null context before a missing or
// unreadable file.
TEST(SettingsFile, ExceptionMessages) {
    TempDir dir;
    const std::string missing = dir.file("missing.xml");
    const std::string broken = dir.file("broken.xml");
    ASSERT_TRUE(writeAll(broken, "<TavelinSettings><a></TavelinSettings>"));
    const std::string otherRoot = dir.file("other.xml");
    ASSERT_TRUE(writeAll(otherRoot, "<?xml version=\"1.0\" ?><Other><current_operation_mode>8</current_operation_mode></Other>"));
    const auto good = std::make_shared<ScriptedContext>(kDocument);
    // An empty pointer, used for the rows that pass no context.
    const std::shared_ptr<INTERFACES::IContext> none;

    struct Case {
        const char* what;
        // The lambdas capture the paths and contexts by reference, which holds because the table
        // is run in the same scope that owns them.
        std::function<void()> action;
        const char* message;
    };
    const Case cases[] = {
        {"load without path", [&] { GLOBAL::DefaultSettingsService("").load(good); }, "Filename can not be empty"},
        {"save without path", [&] { GLOBAL::DefaultSettingsService("").save(good); }, "Filename can not be empty"},
        {"path checked before context", [&] { GLOBAL::DefaultSettingsService("").save(none); },
         "Filename can not be empty"},
        {"load without context", [&] { GLOBAL::DefaultSettingsService(missing).load(none); },
         "Context can not be null"},
        {"save without context", [&] { GLOBAL::DefaultSettingsService(missing).save(none); },
         "Context can not be null"},
        {"load of a missing file", [&] { GLOBAL::DefaultSettingsService(missing).load(good); }, "XML loading error"},
        {"load of a broken file", [&] { GLOBAL::DefaultSettingsService(broken).load(good); }, "XML loading error"},
        {"load of well-formed XML of another kind", [&] { GLOBAL::DefaultSettingsService(otherRoot).load(good); },
         "XML root element error"},
        // A document held as text fails as its file would.
        {"text without context", [&] { GLOBAL::DefaultSettingsService::loadText(kDocument, none); },
         "Context can not be null"},
        {"broken text", [&] { GLOBAL::DefaultSettingsService::loadText(readAll(broken), good); }, "XML loading error"},
        {"text of another kind", [&] { GLOBAL::DefaultSettingsService::loadText(readAll(otherRoot), good); },
         "XML root element error"},
        {"save of an ill-formed text",
         [&] { GLOBAL::DefaultSettingsService(missing).save(std::make_shared<ScriptedContext>("<a>x<y</a>")); },
         "XML parsing error"},
        {"save into a missing folder",
         [&] { GLOBAL::DefaultSettingsService(dir.file("no/such/dir.xml")).save(good); }, "File can not be saved"},
        {"holder load without service", [&] { GLOBAL::SettingsServiceHolder().load(good); },
         "No settings service available"},
        {"holder save without service", [&] { GLOBAL::SettingsServiceHolder().save(good); },
         "No settings service available"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(expectMessage(c.action), c.message) << c.what;
    }
    // Two rows call save with this path, one with a null context and one with ill-formed text, so
    // the file would exist here if either had opened it for writing before its checks were done.
    EXPECT_FALSE(GLOBAL::fileExists(missing)) << "a failed save must not create the file";
}

TEST(SettingsFile, IllFormedTextLeavesTheExistingFileUnchanged) {
    TempDir dir;
    const std::string path = dir.file("config.xml");
    GLOBAL::DefaultSettingsService service(path);
    service.save(std::make_shared<ScriptedContext>(kDocument));
    const std::string before = readAll(path);
    // The text has the right root but a stray "<" inside p, so it is the parse that stops the
    // save, before the file on disk is touched.
    EXPECT_THROW(service.save(std::make_shared<ScriptedContext>("<TavelinSettings><p>a<b</p></TavelinSettings>")),
                 EXCEPTION::SettingsException);
    EXPECT_EQ(readAll(path), before);
}

// A write that runs out of room (here: the file-size limit) must leave the previous
// file whole and be reported, not end as a short configuration.
TEST(SettingsFile, FailedWriteKeepsTheOldFileWhole) {
    TempDir dir;
    const std::string path = dir.file("config.xml");
    GLOBAL::DefaultSettingsService service(path);
    service.save(std::make_shared<ScriptedContext>(kDocument));
    const std::string before = readAll(path);

    std::string big = "<?xml version=\"1.0\" ?><TavelinSettings><current_operation_mode>1</current_operation_mode>";
    // Each element takes 3 + 40 + 4 = 47 bytes, so the 200 of them come to 9400 bytes, far over
    // the 512-byte limit set below.
    for (int i = 0; i < 200; ++i) big += "<x>" + std::string(40, 'v') + "</x>";
    big += "</TavelinSettings>";

    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over the file-size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored, the write fails with an error instead, which the service can report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Copying the old limits keeps the hard limit as it was. Only the soft limit is lowered, so
    // the process can raise it again without special rights.
    struct rlimit small = old;
    small.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The message is kept and judged later, so that the limit, which holds for the whole process,
    // and the signal handler are restored before the checks run and before test output may go to a
    // file.
    const std::string message = expectMessage([&] { service.save(std::make_shared<ScriptedContext>(big)); });
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(message, "File can not be saved");
    EXPECT_EQ(readAll(path), before);
    // No temporary file is left beside it.
    int entries = 0;
    // The folder held just config.xml before the failed save, so a count of 2 would mean a
    // leftover temporary file.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

struct FileIdentity {
    ino_t inode;
    mode_t mode;
};

// Uses EXPECT because ASSERT needs a function that returns void. If stat fails, the test is marked
// as failed and the zeroed struct gives inode 0 and mode 0.
FileIdentity identityOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // st_mode also holds the file type, so the mask leaves just the permission bits to compare
    // with values like 0600.
    return {info.st_ino, info.st_mode & 0777};
}

// Every write is synced to flash; a save with nothing new must not write at all. Each
// write renames a fresh file into place, so the inode tells whether one happened.
TEST(SettingsFile, SaveWritesOnlyWhenTheDocumentOrTheModeWouldChange) {
    TempDir dir;
    const std::string path = dir.file("config.xml");
    GLOBAL::DefaultSettingsService service(path);
    service.save(std::make_shared<ScriptedContext>(kDocument));
    const FileIdentity first = identityOf(path);
    const std::string written = readAll(path);

    service.save(std::make_shared<ScriptedContext>(kDocument));
    EXPECT_EQ(identityOf(path).inode, first.inode) << "same document: nothing written";

    // The same bytes readable by everyone are written again, owner-only.
    ASSERT_TRUE(writeAll(path, written));
    // Confirms the starting point: the content equals the saved document and just the permissions
    // differ, so they alone must cause the next write.
    ASSERT_EQ(identityOf(path).mode, 0644u);
    service.save(std::make_shared<ScriptedContext>(kDocument));
    EXPECT_EQ(identityOf(path).mode, 0600u);
    const FileIdentity owned = identityOf(path);

    std::string changed = kDocument;
    // The angle brackets tie the match to an element whose whole text is 8, here the mode. The
    // replacement has the same length, so a comparison by file size would miss the change.
    changed.replace(changed.find(">8<"), 3, ">7<");
    service.save(std::make_shared<ScriptedContext>(changed));
    // The new file exists beside the old one until the rename, so the two can not share an inode
    // number.
    EXPECT_NE(identityOf(path).inode, owned.inode);
    EXPECT_EQ(service.readOperationMode(), 7);
}

// keepRejected gives the path of the copy, or an empty string when there is no file to copy. The
// content is not parsed on the way: broken XML and the plain word "second" are both kept byte for
// byte.
TEST(SettingsFile, AFailedFileIsKeptBesideUnderItsRejectedName) {
    TempDir dir;
    const std::string path = dir.file("config.xml");
    GLOBAL::DefaultSettingsService service(path);
    EXPECT_EQ(service.keepRejected(), "") << "nothing to keep";
    EXPECT_FALSE(GLOBAL::fileExists(path + ".rejected"));

    ASSERT_TRUE(writeAll(path, "<TavelinSettings><a></TavelinSettings>"));
    EXPECT_EQ(service.keepRejected(), path + ".rejected");
    EXPECT_EQ(readAll(path + ".rejected"), "<TavelinSettings><a></TavelinSettings>");
    EXPECT_EQ(identityOf(path + ".rejected").mode, 0600u) << "it may hold the login digest";
    EXPECT_EQ(readAll(path), "<TavelinSettings><a></TavelinSettings>") << "the file itself stays";

    // A later failure replaces the older copy.
    ASSERT_TRUE(writeAll(path, "second"));
    EXPECT_EQ(service.keepRejected(), path + ".rejected");
    EXPECT_EQ(readAll(path + ".rejected"), "second");
}

TEST(SettingsFile, ReadableTellsAFileThatExistsButCannotBeRead) {
    TempDir dir;
    const std::string path = dir.file("config.xml");
    EXPECT_FALSE(GLOBAL::DefaultSettingsService(path).readable()) << "missing";
    ASSERT_TRUE(writeAll(path, "anything"));
    EXPECT_TRUE(GLOBAL::DefaultSettingsService(path).readable());
    EXPECT_FALSE(GLOBAL::DefaultSettingsService(dir.path).readable()) << "a folder";
    const std::string ioError = dir.file("io.xml");
    // Opening /proc/self/mem succeeds, but reading at offset 0 fails, as nothing is mapped at that
    // address. So readable must really read; a successful open is not enough.
    ASSERT_EQ(::symlink("/proc/self/mem", ioError.c_str()), 0);
    GLOBAL::DefaultSettingsService failing(ioError);
    EXPECT_TRUE(failing.exists());
    EXPECT_FALSE(failing.readable()) << "an I/O error";
}

// Temporaries are hidden files named after their target: a dot, the target's name, ".tmp" and a
// suffix. The target is either the configuration or its rejected copy, and both kinds are cleared
// in one call, which returns the removed paths.
TEST(SettingsFile, StaleTemporariesOfTheFileAndOfItsRejectedCopyAreRemoved) {
    TempDir dir;
    const std::string path = dir.file("config.xml");
    ASSERT_TRUE(writeAll(dir.file(".config.xml.tmpAbC123"), "half a save"));
    ASSERT_TRUE(writeAll(dir.file(".config.xml.rejected.tmpXyZ789"), "half a copy"));
    ASSERT_TRUE(writeAll(path, "kept"));
    auto removed = GLOBAL::DefaultSettingsService(path).removeStaleTemporaryFiles();
    // A folder listing has no fixed order, so the result is sorted before comparing. The rejected
    // copy's temporary comes first because "r" sorts before "t".
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{dir.file(".config.xml.rejected.tmpXyZ789"),
                                                 dir.file(".config.xml.tmpAbC123")}));
    EXPECT_EQ(readAll(path), "kept");
    EXPECT_FALSE(GLOBAL::fileExists(dir.file(".config.xml.tmpAbC123")));
}

TEST(SettingsFile, ReadOperationMode) {
    TempDir dir;
    struct Case {
        const char* what;
        const char* content;  // nullptr: no file
        int expected;
    };
    // Mode 1 is the fallback for whatever gives no usable number, including 99999999999, which
    // exceeds a 32-bit int. A number that parses is returned unjudged, so 0 and 42 come back as
    // they are, and " 6x" gives 6 because the blank is skipped and reading stops at the x.
    const Case cases[] = {
        {"missing file", nullptr, 1},
        {"mode 8", "<TavelinSettings><current_operation_mode>8</current_operation_mode></TavelinSettings>", 8},
        {"mode 0", "<TavelinSettings><current_operation_mode>0</current_operation_mode></TavelinSettings>", 0},
        {"out of range kept", "<TavelinSettings><current_operation_mode>42</current_operation_mode></TavelinSettings>",
         42},
        {"leading blank", "<TavelinSettings><current_operation_mode> 6x</current_operation_mode></TavelinSettings>", 6},
        {"other root", "<Other><current_operation_mode>8</current_operation_mode></Other>", 1},
        {"no mode element", "<TavelinSettings><SystemSettings/></TavelinSettings>", 1},
        {"mode one level deeper",
         "<TavelinSettings><X><current_operation_mode>8</current_operation_mode></X></TavelinSettings>", 1},
        {"broken xml", "<TavelinSettings><current_operation_mode>8</TavelinSettings>", 1},
        {"empty mode", "<TavelinSettings><current_operation_mode/></TavelinSettings>", 1},
        {"no number", "<TavelinSettings><current_operation_mode>abc</current_operation_mode></TavelinSettings>", 1},
        {"beyond int", "<TavelinSettings><current_operation_mode>99999999999</current_operation_mode></TavelinSettings>",
         1},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("mode.xml");
        // The cases share one path, so the file of the previous case is removed first. Removing a
        // file that is not there is no error.
        std::filesystem::remove(path);
        if (c.content != nullptr) {
            ASSERT_TRUE(writeAll(path, c.content));
        }
        EXPECT_EQ(GLOBAL::DefaultSettingsService(path).readOperationMode(), c.expected) << c.what;
        // A document held as text reads as its file does.
        if (c.content != nullptr) {
            EXPECT_EQ(GLOBAL::DefaultSettingsService::operationModeOf(c.content), c.expected) << c.what << " (text)";
        }
    }
    // An empty path gives -1, unlike a missing file, which gives the fallback mode 1.
    EXPECT_EQ(GLOBAL::DefaultSettingsService("").readOperationMode(), -1);
}

// remove returns 0 when it deleted the file and -1 when there was none, so a second call in a row
// reports -1 without throwing.
TEST(SettingsFile, RemoveAndExists) {
    TempDir dir;
    const std::string path = dir.file("config.xml");
    GLOBAL::DefaultSettingsService service(path);
    EXPECT_FALSE(service.exists());
    EXPECT_EQ(service.remove(), -1);
    service.save(std::make_shared<ScriptedContext>(kDocument));
    EXPECT_TRUE(service.exists());
    EXPECT_EQ(service.remove(), 0);
    EXPECT_FALSE(service.exists());
    EXPECT_EQ(service.remove(), -1);
    EXPECT_TRUE(GLOBAL::DefaultSettingsService(dir.path).exists()) << "a folder counts as existing";
}

// The holder is given plain pointers, so the services are declared before it and outlive it.
// Without a service, its queries answer false or -1, while load and save throw, as the message
// table above shows.
TEST(SettingsFile, HolderForwardsToTheSelectedService) {
    TempDir dir;
    GLOBAL::DefaultSettingsService main(dir.file("main.xml"));
    GLOBAL::DefaultSettingsService shadow(dir.file("shadow.xml"));
    GLOBAL::SettingsServiceHolder holder;
    EXPECT_FALSE(holder.exists());
    EXPECT_EQ(holder.readOperationMode(), -1);
    EXPECT_EQ(holder.remove(), -1);

    holder.setService(&shadow);
    holder.save(std::make_shared<ScriptedContext>(kDocument));
    EXPECT_TRUE(shadow.exists());
    // The save went to the selected service alone; the other one's file was not created.
    EXPECT_FALSE(main.exists());
    EXPECT_TRUE(holder.exists());
    EXPECT_EQ(holder.readOperationMode(), 8);
    auto context = std::make_shared<ScriptedContext>("");
    holder.load(context);
    EXPECT_EQ(context->loadedMode, "8");

    holder.setService(&main);
    EXPECT_FALSE(holder.exists());
    // The answer is now 1, the fallback for a missing file, not the -1 of an empty holder, which
    // shows that the call reached the main service.
    EXPECT_EQ(holder.readOperationMode(), 1);
    EXPECT_EQ(holder.remove(), -1);
    holder.setService(&shadow);
    // Switching away did not touch shadow.xml, so it is still there to be removed, and the removal
    // shows on the service itself.
    EXPECT_EQ(holder.remove(), 0);
    EXPECT_FALSE(shadow.exists());
}

}  // namespace
