#include "modes/DefaultSettingsService.h"

#include <cstdio>
#include <sys/stat.h>
#include <utility>

#include <tinyxml2.h>

#include "core/FileUtils.h"
#include "core/SettingsException.h"
#include "modes/IContext.h"
#include "settings/OperationMode.h"
#include "settings/SettingsXml.h"

namespace GLOBAL {

namespace {

// The file holds the login digest and the cloud token.
constexpr mode_t CONFIG_FILE_MODE = 0600;

// Parses the bytes unchanged (entities on, white space kept).
bool parseText(const std::string& content, tinyxml2::XMLDocument& doc) {
    return doc.Parse(content.data(), content.size()) == tinyxml2::XML_SUCCESS;
}

// Reads the file's bytes unchanged and parses them.
bool parseFile(const std::string& path, tinyxml2::XMLDocument& doc) {
    std::string content;
    return readWholeFile(path, content) && parseText(content, doc);
}

// The element text of the stored operation mode; empty when the file, its root or the
// element is missing or has no text.
std::string storedModeText(const std::string& path) {
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (path.empty() || !parseFile(path, doc)) {
        return std::string();
    }
    const tinyxml2::XMLElement* root = doc.FirstChildElement(CONFIG_ROOT_ELEMENT.c_str());
    const tinyxml2::XMLElement* mode = root ? root->FirstChildElement(CONFIG_MODE_ELEMENT.c_str()) : nullptr;
    const char* text = mode ? mode->GetText() : nullptr;
    return text == nullptr ? std::string() : std::string(text);
}

// True when the file at `path` holds exactly `content` and is already owner-only, so
// writing it again would change nothing.
bool holdsAlready(const std::string& path, const std::string& content) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & 0777) != CONFIG_FILE_MODE ||
        static_cast<std::size_t>(info.st_size) != content.size()) {
        return false;
    }
    std::string stored;
    return readWholeFile(path, stored) && stored == content;
}

}  // namespace

const char* const DefaultSettingsService::REJECTED_SUFFIX = ".rejected";

DefaultSettingsService::DefaultSettingsService(std::string path) : path(std::move(path)) {}

int DefaultSettingsService::readOperationMode() {
    if (path.empty()) {
        return -1;
    }
    std::string content;
    if (!readWholeFile(path, content)) {
        return EXPERT;
    }
    return operationModeOf(content);
}

int DefaultSettingsService::operationModeOf(const std::string& content) {
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!parseText(content, doc)) {
        return EXPERT;
    }
    const tinyxml2::XMLElement* root = doc.FirstChildElement(CONFIG_ROOT_ELEMENT.c_str());
    if (root == nullptr) {
        return EXPERT;
    }
    const tinyxml2::XMLElement* mode = root->FirstChildElement(CONFIG_MODE_ELEMENT.c_str());
    if (mode == nullptr) {
        return EXPERT;
    }
    // An element without a readable number counts like a missing one: the Expert mode.
    const char* text = mode->GetText();
    const int value = text == nullptr ? -1 : parseSettingsInt(text);
    return value == -1 ? EXPERT : value;
}

std::string DefaultSettingsService::readOperationModeText() { return storedModeText(path); }

bool DefaultSettingsService::exists() { return fileExists(path); }

bool DefaultSettingsService::readable() {
    std::string content;
    return !path.empty() && readWholeFile(path, content);
}

void DefaultSettingsService::load(std::shared_ptr<INTERFACES::IContext> context) {
    if (path.empty()) {
        throw EXCEPTION::SettingsException("Filename can not be empty");
    }
    if (!context) {
        throw EXCEPTION::SettingsException("Context can not be null");
    }
    std::string content;
    if (!readWholeFile(path, content)) {
        throw EXCEPTION::SettingsException("XML loading error");
    }
    loadText(content, context);
}

void DefaultSettingsService::loadText(const std::string& content, const std::shared_ptr<INTERFACES::IContext>& context) {
    if (!context) {
        throw EXCEPTION::SettingsException("Context can not be null");
    }
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!parseText(content, doc)) {
        throw EXCEPTION::SettingsException("XML loading error");
    }
    // Well-formed XML of another kind is not a configuration: loading it would give the
    // defaults and then save them over the file.
    if (doc.FirstChildElement(CONFIG_ROOT_ELEMENT.c_str()) == nullptr) {
        throw EXCEPTION::SettingsException("XML root element error");
    }
    context->load(&doc);
}

void DefaultSettingsService::save(const std::shared_ptr<INTERFACES::IContext>& context) {
    if (path.empty()) {
        throw EXCEPTION::SettingsException("Filename can not be empty");
    }
    if (!context) {
        throw EXCEPTION::SettingsException("Context can not be null");
    }
    const std::string text = context->toXML();
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        throw EXCEPTION::SettingsException("XML parsing error");
    }
    tinyxml2::XMLPrinter printer(nullptr, false);
    doc.Print(&printer);
    // CStrSize counts the terminating zero.
    const std::string content(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() - 1));
    // Each write is synced to flash; a save that changes nothing costs nothing.
    if (holdsAlready(path, content)) {
        return;
    }
    if (!writeFileAtomically(path, content, CONFIG_FILE_MODE)) {
        throw EXCEPTION::SettingsException("File can not be saved");
    }
}

int DefaultSettingsService::remove() { return removeFile(path); }

std::string DefaultSettingsService::rejectedPath() const { return path + REJECTED_SUFFIX; }

std::string DefaultSettingsService::keepRejected() {
    std::string content;
    if (path.empty() || !readWholeFile(path, content) || !writeFileAtomically(rejectedPath(), content, CONFIG_FILE_MODE)) {
        return std::string();
    }
    return rejectedPath();
}

std::vector<std::string> DefaultSettingsService::removeStaleTemporaryFiles() {
    std::vector<std::string> removed = GLOBAL::removeStaleTemporaryFiles(path);
    for (const std::string& other : GLOBAL::removeStaleTemporaryFiles(rejectedPath())) {
        removed.push_back(other);
    }
    return removed;
}

}  // namespace GLOBAL
