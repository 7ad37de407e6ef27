#include "web/ConfigurationUpload.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <vector>

#include "core/Logger.h"
#include "llrp/ReaderChecker.h"
#include "modes/ContextFactory.h"
#include "modes/DefaultSettingsService.h"
#include "modes/IContext.h"
#include "settings/CapabilitiesFactory.h"
#include "settings/ContextCapabilities.h"
#include "settings/IDataOutputSettings.h"
#include "settings/ISystemSettings.h"
#include "web/json/Configuration.h"
#include "web/json/ConfigurationMapping.h"
#include "web/json/JsonModel.h"
#include "web/json/RefusedField.h"

namespace WEB_Subsystem {

namespace {

const char* const WHOLE_DOCUMENT = "(document)";

// Texts put in turn in place of a faulty one to see which key follows them: a text any text
// setting takes (which a numeric one reads as no value), then numbers, one of which lies
// within the range of a numeric setting and differs from its default.
const char* const PROBES[] = {"TavelinProbe", "0", "1", "2", "20", "100", "1000", "10000", "-50"};

// The secrets, which the document always shows empty, by the element that stores each.
struct SecretElement {
    const char* element;
    const char* path;
};
const SecretElement SECRETS[] = {
    {"login_password", "system.password"},
    {"token_nimbara", "system.zelvan.token"},
    {"http_post_password", "data_output.http_post.ba_password"},
    {"ftp_password", "data_output.ftp.password"},
};

struct Loaded {
    std::shared_ptr<INTERFACES::IContext> context;
    std::shared_ptr<GLOBAL::ContextCapabilities> capabilities;  // the reader's, for the stored mode
};

// As the reader manager loads a stored file: the defaults of the stored mode, then what the
// file holds. Throws as the settings service does.
Loaded load(const std::string& content, const std::shared_ptr<GLOBAL::ContextCapabilities>& reader) {
    const int mode = GLOBAL::DefaultSettingsService::operationModeOf(content);
    Loaded loaded;
    loaded.capabilities = GLOBAL::makeCapabilitiesForMode(reader, mode);
    loaded.context = GLOBAL::createContext(loaded.capabilities, mode);
    GLOBAL::DefaultSettingsService::loadText(content, loaded.context);
    return loaded;
}

// As the manager does on loading: without a usable serial port the settings that need one
// are switched off rather than refused.
Loaded loadAsManager(const std::string& content, const std::shared_ptr<GLOBAL::ContextCapabilities>& reader) {
    Loaded loaded = load(content, reader);
    if (loaded.capabilities && !loaded.capabilities->isSerialPortAvailable()) {
        if (auto system = loaded.context->getSystemSettings()) system->setEnabledSerialPort(false);
        if (auto output = loaded.context->getDataOutputSettings()) output->setEnableSerialEpcPrint(false);
    }
    return loaded;
}

// The configuration document of the file as loaded; false when it cannot be loaded.
bool documentOf(const std::string& content, const std::shared_ptr<GLOBAL::ContextCapabilities>& reader,
                rapidjson::Document& document) {
    try {
        const Loaded loaded = load(content, reader);
        const auto configuration = contextToConfiguration(loaded.context, loaded.capabilities);
        return configuration && JsonModel::parse(document, configuration->toJson());
    } catch (const std::exception&) {
        return false;
    } catch (...) {
        return false;
    }
}

std::string join(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }
std::string at(const std::string& path, rapidjson::SizeType index) {
    return path + "[" + std::to_string(index) + "]";
}

// Every key whose value differs between two documents of one file, in document order, with
// its value in each (null where it has none). The clock is not compared: it moves on
// between two loads.
struct Difference {
    std::string path;
    const rapidjson::Value* in;     // in `a`
    const rapidjson::Value* value;  // in `b`
};
void collectDifferences(const rapidjson::Value& a, const rapidjson::Value& b, const std::string& path,
                        std::vector<Difference>& out) {
    if (a.IsObject() && b.IsObject()) {
        for (auto it = a.MemberBegin(); it != a.MemberEnd(); ++it) {
            const std::string key(it->name.GetString(), it->name.GetStringLength());
            if (key == "system_date" || key == "system_time") continue;
            const auto there = b.FindMember(it->name);
            if (there == b.MemberEnd()) {
                out.push_back({join(path, key), &it->value, nullptr});
            } else {
                collectDifferences(it->value, there->value, join(path, key), out);
            }
        }
        for (auto it = b.MemberBegin(); it != b.MemberEnd(); ++it) {
            if (!a.HasMember(it->name)) {
                out.push_back(
                    {join(path, std::string(it->name.GetString(), it->name.GetStringLength())), nullptr, &it->value});
            }
        }
        return;
    }
    const bool listOfObjects = a.IsArray() && b.IsArray() && ((a.Size() > 0 && a[0].IsObject()) ||
                                                              (b.Size() > 0 && b[0].IsObject()));
    if (listOfObjects) {
        const rapidjson::SizeType common = std::min(a.Size(), b.Size());
        for (rapidjson::SizeType i = 0; i < common; ++i) {
            collectDifferences(a[i], b[i], at(path, i), out);
        }
        if (a.Size() != b.Size()) out.push_back({at(path, common), nullptr, nullptr});
        return;
    }
    // A scalar, or a list of scalars, which the document's checks name as a whole too.
    if (a != b) out.push_back({path.empty() ? WHOLE_DOCUMENT : path, &a, &b});
}

// Whether a value of the document is the probe's text as the file held it.
bool holdsProbe(const rapidjson::Value* value, const std::string& probe) {
    if (value == nullptr) return false;
    if (value->IsString()) return probe == std::string(value->GetString(), value->GetStringLength());
    if (value->IsBool()) return probe == (value->GetBool() ? "1" : "0");
    if (!value->IsNumber()) return false;
    char* end = nullptr;
    const double number = std::strtod(probe.c_str(), &end);
    return end != probe.c_str() && *end == '\0' && value->GetDouble() == number;
}

// The character data holding `position`: from the end of the markup before it to the start
// of the markup after it. Not found when the position lies in markup (a name, an attribute,
// a comment) or outside the root.
struct CharacterData {
    std::size_t begin = std::string::npos;
    std::size_t end = std::string::npos;
    bool found() const { return begin != std::string::npos; }
};
CharacterData characterDataAt(const std::string& content, std::size_t position) {
    const std::size_t markupEnd = position == 0 ? std::string::npos : content.rfind('>', position - 1);
    if (markupEnd == std::string::npos) return {};
    const std::size_t end = content.find('<', markupEnd + 1);
    if (end == std::string::npos || end < position) return {};
    return {markupEnd + 1, end};
}

// The element whose start tag ends just before `begin`; empty when the markup there is no
// start tag (an end tag, an empty element, a comment or declaration).
std::string elementOpenedBefore(const std::string& content, std::size_t begin) {
    const std::size_t open = begin < 2 ? std::string::npos : content.rfind('<', begin - 2);
    if (open == std::string::npos || content[begin - 2] == '/') return std::string();
    std::size_t nameEnd = open + 1;
    while (nameEnd < begin && (std::isalnum(static_cast<unsigned char>(content[nameEnd])) || content[nameEnd] == '_' ||
                               content[nameEnd] == '-' || content[nameEnd] == '.' || content[nameEnd] == ':')) {
        ++nameEnd;
    }
    return content.substr(open + 1, nameEnd - open - 1);
}

}  // namespace

std::string documentPathOf(const std::string& content, const GLOBAL::XmlTextFault& fault,
                           const std::shared_ptr<GLOBAL::ContextCapabilities>& reader) {
    const CharacterData text = characterDataAt(content, fault.position);
    if (!text.found()) return std::string();
    const std::string element = elementOpenedBefore(content, text.begin);
    for (const SecretElement& secret : SECRETS) {
        if (element == secret.element) return secret.path;
    }
    const auto with = [&](const char* replacement) {
        return content.substr(0, text.begin) + replacement + content.substr(text.end);
    };
    // Each trial value is loaded as the file would be; the settings would log it as refused
    // wherever the key does not take it, which is no news to anyone.
    const GLOBAL::LogSilence quiet;
    // The key that follows the text is one whose value changes with it, each probe against
    // the first that loads; best one that then holds the probe itself (an element of an
    // antenna entry brings the entry's other values along), else the first that changed.
    rapidjson::Document first;
    const char* firstProbe = nullptr;
    std::string changed;
    for (const char* probe : PROBES) {
        rapidjson::Document probed;
        if (!documentOf(with(probe), reader, probed)) continue;
        if (firstProbe == nullptr) {
            first.Swap(probed);
            firstProbe = probe;
            continue;
        }
        std::vector<Difference> differences;
        collectDifferences(first, probed, "", differences);
        for (const Difference& difference : differences) {
            if (holdsProbe(difference.in, firstProbe) || holdsProbe(difference.value, probe)) return difference.path;
        }
        if (changed.empty() && !differences.empty()) changed = differences.front().path;
    }
    return changed;
}

DocumentFault checkUploadedConfiguration(const std::string& content,
                                         const std::shared_ptr<GLOBAL::ContextCapabilities>& reader) {
    const GLOBAL::XmlTextFault unstorable = GLOBAL::findUnstorableXmlText(content);
    if (!unstorable.error.empty()) {
        const std::string path = documentPathOf(content, unstorable, reader);
        if (!path.empty()) return {path, unstorable.error};
        // No key to name: the error says where the file holds it.
        const CharacterData text = characterDataAt(content, unstorable.position);
        const std::string element = text.found() ? elementOpenedBefore(content, text.begin) : std::string();
        return {WHOLE_DOCUMENT, unstorable.error + (element.empty() ? " (at byte " + std::to_string(unstorable.position) + ")"
                                                                     : " (in element " + element + ")")};
    }
    try {
        const Loaded loaded = loadAsManager(content, reader);
        const DocumentFault texts = checkLoadedConfiguration(loaded.context, loaded.capabilities);
        if (texts.found()) return texts;
        LLRP_Subsystem::ReaderChecker checker;
        if (const auto error = checker.check(loaded.context, loaded.capabilities)) {
            // Named by the value the check refuses: the one that, set alone on the mode's
            // defaults, is refused so. A refusal without a text of its own is still a refusal.
            const auto defaults = GLOBAL::createContext(loaded.capabilities, loaded.context->getOperationMode());
            const std::string field = RefusedField::blame(
                loaded.context, defaults, loaded.capabilities, error->getSection(),
                [&](const std::shared_ptr<INTERFACES::IContext>& context) {
                    const auto again = checker.check(context, loaded.capabilities);
                    return again && again->getSection() == error->getSection() && again->getText() == error->getText();
                });
            return {field, error->getText().empty() ? "Invalid file" : error->getText()};
        }
    } catch (const std::exception& e) {
        return {WHOLE_DOCUMENT, e.what()};
    } catch (...) {
        return {WHOLE_DOCUMENT, "not readable"};
    }
    return {};
}

GLOBAL::ChangeBuild uploadedConfiguration(const std::string& content, const std::shared_ptr<INTERFACES::IContext>& inForce,
                                          const std::shared_ptr<GLOBAL::ContextCapabilities>& reader) {
    GLOBAL::ChangeBuild built;
    try {
        const Loaded loaded = loadAsManager(content, reader);
        if (inForce) {
            loaded.context->keepReaderStateOf(*inForce);
        }
        built.context = loaded.context;
    } catch (const std::exception& e) {
        built.fault = {WHOLE_DOCUMENT, e.what()};
    } catch (...) {
        built.fault = {WHOLE_DOCUMENT, "not readable"};
    }
    return built;
}

}  // namespace WEB_Subsystem
