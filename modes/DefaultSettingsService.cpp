#include "modes/DefaultSettingsService.h"

#include <cstdio>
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

// Reads the file's bytes unchanged and parses them (entities on, white space kept).
bool parseFile(const std::string& path, tinyxml2::XMLDocument& doc) {
    std::string content;
    if (!readWholeFile(path, content)) {
        return false;
    }
    return doc.Parse(content.data(), content.size()) == tinyxml2::XML_SUCCESS;
}

}  // namespace

DefaultSettingsService::DefaultSettingsService(std::string path) : path(std::move(path)) {}

int DefaultSettingsService::readOperationMode() {
    if (path.empty()) {
        return -1;
    }
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!parseFile(path, doc)) {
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

bool DefaultSettingsService::exists() { return fileExists(path); }

void DefaultSettingsService::load(std::shared_ptr<INTERFACES::IContext> context) {
    if (path.empty()) {
        throw EXCEPTION::SettingsException("Filename can not be empty");
    }
    if (!context) {
        throw EXCEPTION::SettingsException("Context can not be null");
    }
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!parseFile(path, doc)) {
        throw EXCEPTION::SettingsException("XML loading error");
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
    if (!writeFileAtomically(path, content, CONFIG_FILE_MODE)) {
        throw EXCEPTION::SettingsException("File can not be saved");
    }
}

int DefaultSettingsService::remove() { return removeFile(path); }

}  // namespace GLOBAL
