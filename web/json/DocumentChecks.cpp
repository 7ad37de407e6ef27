/*
 * Checks a configuration document before and after it is applied to a context, and reports each
 * fault as a path with a reason. The checks of kinds and keys let the document structures' own
 * members functions drive a visitor, while the check of values compares the sent JSON with the
 * JSON the context shows afterwards. applyCheckedConfiguration joins them in a fixed order: kinds,
 * numbers, a snapshot, the apply itself, then the comparisons. Paths are built in one form, such
 * as "a.b[2].c", and the rule tables are looked up by that form.
 */
#include "web/json/DocumentChecks.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "core/Response.h"
#include "core/TextRules.h"
#include "modes/ContextFactory.h"
#include "modes/ModeTable.h"
#include "web/json/Configuration.h"
#include "web/json/ConfigurationMapping.h"
#include "web/json/JsonModel.h"
#include "web/json/SetLists.h"
#include "web/json/SettingRanges.h"

namespace {

using GLOBAL::MAX_HOST_LENGTH;
using GLOBAL::MAX_TEXT_LENGTH;
using GLOBAL::MAX_URL_LENGTH;
constexpr std::size_t MAX_CREDENTIAL_LENGTH = 64;

// An entry covers the one text whose whole path equals it; a text without an entry gets
// MAX_TEXT_LENGTH.
struct LengthRule {
    const char* path;
    std::size_t length;
};

const LengthRule LENGTH_RULES[] = {
    {"data_output.ftp.host", MAX_HOST_LENGTH},      {"network.hostname", MAX_HOST_LENGTH},
    {"system.ntp_server1", MAX_HOST_LENGTH},        {"system.ntp_server2", MAX_HOST_LENGTH},
    {"system.syslog.syslog_server", MAX_HOST_LENGTH}, {"data_output.http_post.url", MAX_URL_LENGTH},
    {"data_output.websocket.url", MAX_URL_LENGTH},
    // The HTTP POST account, judged as sent whether HTTP POST is on or not; the secret is
    // never read back, so only here can its length be refused rather than dropped.
    {"data_output.http_post.ba_username", MAX_CREDENTIAL_LENGTH}, {"data_output.http_post.ba_password", MAX_CREDENTIAL_LENGTH},
};


// The value must already be known to be a string. Its length is passed along because a JSON text
// may hold a zero byte, where a plain C string would end early.
std::string textFault(const rapidjson::Value& value, const std::string& path) {
    return GLOBAL::textFault(value.GetString(), value.GetStringLength(), maxTextLength(path));
}

// The root has the empty path, so a top-level key gets no leading dot: "network" and then
// "hostname" give "network.hostname", the form the tables use.
std::string join(const std::string& path, const char* key) { return path.empty() ? key : path + "." + key; }
std::string at(const std::string& path, std::size_t index) { return path + "[" + std::to_string(index) + "]"; }

// Walks the member list of a document structure beside the received object.
class KindChecker {
public:
    KindChecker(const rapidjson::Value& object, std::string path, DocumentFault& fault)
        : object(object), path(std::move(path)), fault(fault) {}

    // Entry point and recursion step: the nested overloads below come back here for each
    // sub-object, with a longer path and the same fault.
    template <class S>
    static void check(const rapidjson::Value& object, const std::string& path, DocumentFault& fault) {
        if (!object.IsObject()) {
            fault = {path, "expected an object"};
            return;
        }
        KindChecker checker(object, path, fault);
        // The structure only supplies its member list: the overloads are chosen by the type of
        // each member and ignore its value, so a default-made one will do.
        S document;
        S::members(document, checker);
    }

    // IsInt refuses a number written with a fraction, such as 1.0, and one beyond 32 bits, such as
    // 2147483648.
    void operator()(const char* key, int&) {
        // Null passes only for members directly in "network", since the path is compared whole; a
        // nested object there has a longer path and gets no such exception.
        const bool notReadShown = path == "network";
        check(
            key, [notReadShown](const rapidjson::Value& v) { return v.IsInt() || (notReadShown && v.IsNull()); },
            "expected an integer in the 32-bit range");
    }
    void operator()(const char* key, double&) {
        check(key, [](const rapidjson::Value& v) { return v.IsNumber(); }, "expected a number");
    }
    void operator()(const char* key, bool&) {
        check(key, [](const rapidjson::Value& v) { return v.IsBool(); }, "expected true or false");
    }
    void operator()(const char* key, std::string&) {
        const rapidjson::Value* v = find(key);
        // A key that was not sent is no fault, as a sender may name only part of the document. The
        // members function goes on calling after a fault, so this test is also what keeps the
        // first fault from being overwritten.
        if (!v || fault.found()) return;
        // GET shows a network value the reader has not reported as null (withValuesNotRead):
        // sent back, it names nothing.
        if (v->IsNull() && path == "network") return;
        if (!v->IsString()) {
            fault = {join(path, key), "expected a text"};
            return;
        }
        // The limit depends on the path, so the full path is needed here and not just the key.
        const std::string error = textFault(*v, join(path, key));
        if (!error.empty()) fault = {join(path, key), error};
    }
    void operator()(const char* key, std::vector<int>&) {
        checkArray(key, [](const rapidjson::Value& v) { return v.IsInt(); }, "expected integers");
    }
    void operator()(const char* key, std::vector<bool>&) {
        checkArray(key, [](const rapidjson::Value& v) { return v.IsBool(); }, "expected true or false");
    }
    template <class S>
    void operator()(const char* key, std::shared_ptr<S>&) {
        // The member's own pointer is never followed, so it may be null; only its type S matters,
        // to choose the member list for the recursion. A sent null is refused there as not being
        // an object.
        const rapidjson::Value* v = find(key);
        if (!v || fault.found()) return;
        check<S>(*v, join(path, key), fault);
    }
    template <class S>
    void operator()(const char* key, std::vector<std::shared_ptr<S>>&) {
        const rapidjson::Value* v = find(key);
        if (!v || fault.found()) return;
        if (!v->IsArray()) {
            fault = {join(path, key), "expected a list"};
            return;
        }
        // Stops at the first bad element, whose index becomes part of the path: a fault in the
        // third one is reported under "key[2]".
        for (rapidjson::SizeType i = 0; i < v->Size() && !fault.found(); ++i) {
            check<S>((*v)[i], at(join(path, key), i), fault);
        }
    }

private:
    const rapidjson::Value* find(const char* key) const {
        const auto it = object.FindMember(key);
        return it == object.MemberEnd() ? nullptr : &it->value;
    }
    template <class Test>
    void check(const char* key, Test test, const char* error) {
        const rapidjson::Value* v = find(key);
        // The test runs last, on a value that is present, and only while no earlier fault stands.
        if (v && !fault.found() && !test(*v)) fault = {join(path, key), error};
    }
    template <class Test>
    void checkArray(const char* key, Test test, const char* error) {
        const rapidjson::Value* v = find(key);
        if (!v || fault.found()) return;
        if (!v->IsArray()) {
            fault = {join(path, key), "expected a list"};
            return;
        }
        for (rapidjson::SizeType i = 0; i < v->Size(); ++i) {
            if (!test((*v)[i])) {
                fault = {at(join(path, key), i), error};
                return;
            }
        }
    }

    const rapidjson::Value& object;
    const std::string path;
    // Shared by the checkers of all nested levels, so a fault set deep down ends the loops further
    // up.
    DocumentFault& fault;
};

// Keys that are never compared: secrets (written empty) and the clock, which GET shows as
// the device's and only set-date sets.
bool notCompared(const std::string& path, const std::string& key) {
    // Matched by the key alone, so a member with one of these names is left out at whatever depth
    // it stands.
    static const char* const KEYS[] = {"password", "token", "ba_password", "system_date", "system_time"};
    for (const char* name : KEYS) {
        if (key == name) return true;
    }
    // The select filters' antenna lists are not settings of their own.
    return key == "antenna" && path.rfind("data_filtering.gen2[", 0) == 0;
}

// Values the document shows that no request sets: sent with another value than shown, they
// are refused with the setting that does what the sender meant.
struct ShownOnly {
    const char* path;
    const char* error;
};
// Read only after a difference was found, so sending back the value as shown passes: a
// keep_alive_period of 0 against a shown 0 is no fault, while 30 against 0 gives the text here.
const ShownOnly SHOWN_ONLY[] = {
    {"data_output.keyboard_wedge_enable",
     "not a setting (always false); the keyboard wedge is switched by data_output.keyboard_wedge.keyboard_wedge_enable"},
    {"system.tcpip.keep_alive_period", "not a setting (always 0); the keep-alive period is data_output.keepalive"},
    {"data_output.ftp_enabled", "not a setting of this mode, which has no FTP output; it shows false"},
    {"rfid_settings.expert.startReadingPeriod", "not a setting (always 0)"},
    {"rfid_settings.portal201.startReadingPeriod", "not a setting (always 0)"},
    {"rfid_settings.tabletop.reader_mode", "not a setting (always 0): the Tabletop reads with its own RF mode"},
    // The UHF Portal201 starts at once and reads until stopped, with one antenna set-up.
    {"rfid_settings.portal201.start_condition2", "not a setting of this mode: it shows the start/stop settings' value"},
    {"rfid_settings.portal201.period", "not a setting of this mode: it shows the start/stop settings' value"},
    {"rfid_settings.portal201.antenna_mode", "not a setting of this mode (always 0)"},
    {"rfid_settings.portal201.non_matching_mode_enable", "not a setting of this mode (always false)"},
    {"rfid_settings.portal201.non_matching_mode_tx_power", "not a setting of this mode (always 0)"},
    {"rfid_settings.portal201.non_matching_sensitivity", "not a setting of this mode (always 0)"},
};

std::string notTakenError(const std::string& path) {
    // The particular reasons come before the range, because a range would mislead for a value that
    // no request can set.
    for (const ShownOnly& entry : SHOWN_ONLY) {
        if (path == entry.path) return entry.error;
    }
    if (path == "operating_mode") return "not accepted: the mode is switched by /api/v1/operating/mode";
    const std::string range = settingRange(path);
    if (range.empty()) return "not accepted: out of range or not valid for this reader";
    // The range text comes in two forms: "at most 64" would be used as it stands, while "0 to 10"
    // would become "the range is 0 to 10".
    return range.rfind("at most", 0) == 0 ? "not accepted: " + range : "not accepted: the range is " + range;
}

bool sameNumber(double a, double b) {
    // Settings keep some numbers as float: 30.1 reads back as 30.100000381...
    return std::fabs(a - b) <= 1e-5 * std::max(1.0, std::max(std::fabs(a), std::fabs(b)));
}

bool sameScalar(const rapidjson::Value& sent, const rapidjson::Value& applied) {
    // Numbers are compared as doubles, so a sent 5 equals a shown 5.0. Other values must agree in
    // type as well as content.
    if (sent.IsNumber() && applied.IsNumber()) return sameNumber(sent.GetDouble(), applied.GetDouble());
    return sent == applied;
}

// `into` with what `sent` names over it, objects member by member: an element as the sender
// meant it, who named only what to change.
void overlayOnto(rapidjson::Value& into, const rapidjson::Value& sent, rapidjson::Document::AllocatorType& allocator) {
    // Only objects are merged; a list is replaced whole. {"a":1,"b":[1,2]} with {"b":[3]} over it
    // becomes {"a":1,"b":[3]}.
    if (!into.IsObject() || !sent.IsObject()) {
        into.CopyFrom(sent, allocator);
        return;
    }
    for (auto it = sent.MemberBegin(); it != sent.MemberEnd(); ++it) {
        const auto there = into.FindMember(it->name);
        if (there == into.MemberEnd()) {
            // Name and value are copied with the target's allocator, because AddMember moves what
            // it is given and `sent` must stay as it was.
            into.AddMember(rapidjson::Value(it->name, allocator), rapidjson::Value(it->value, allocator), allocator);
        } else {
            overlayOnto(there->value, it->value, allocator);
        }
    }
}

// `before`: the same place in the document of the configuration the change was made on,
// where it is known.
void compare(const rapidjson::Value& sent, const rapidjson::Value& applied, const rapidjson::Value* before,
             const std::string& path, const std::string& key, DocumentFault& fault) {
    // Tested before going deeper, so an excluded key takes everything below it out of the
    // comparison.
    if (fault.found() || notCompared(path, key)) return;
    if (sent.IsObject()) {
        if (!applied.IsObject()) return;
        // Driven by what was sent: a member that only the applied document has is not looked at,
        // so leaving a key out is no fault.
        for (auto it = sent.MemberBegin(); it != sent.MemberEnd() && !fault.found(); ++it) {
            const std::string name(it->name.GetString(), it->name.GetStringLength());
            const auto there = applied.FindMember(it->name);
            // A key the document does not know, or a section this mode lacks.
            if (there == applied.MemberEnd()) continue;
            // Stays null where the earlier document lacks the key. It is only handed down here;
            // the lists of objects below are what use it.
            const rapidjson::Value* previous = nullptr;
            if (before != nullptr && before->IsObject()) {
                const auto was = before->FindMember(it->name);
                if (was != before->MemberEnd()) previous = &was->value;
            }
            compare(it->value, there->value, previous, path.empty() ? name : path + "." + name, name, fault);
        }
        return;
    }
    if (sent.IsArray()) {
        if (!applied.IsArray()) return;
        // Judged by the first element, so an empty list counts as a plain one: unless its path is
        // a set's, [] passes only if the applied list is empty too.
        const bool ofObjects = sent.Size() > 0 && sent[0].IsObject();
        // Must come before the plain comparison, which would refuse a set sent as [3,1] and shown
        // as [1,3].
        if (SetLists::isSetPath(path)) {
            // A set is taken in any order, and shown in ascending order.
            if (!SetLists::sameSet(sent, applied)) fault = {path, "not accepted: the reader does not take these values"};
            return;
        }
        if (!ofObjects) {
            // Length and order both count here, and the fault names the list rather than an
            // element.
            bool same = sent.Size() == applied.Size();
            for (rapidjson::SizeType i = 0; same && i < sent.Size(); ++i) same = sameScalar(sent[i], applied[i]);
            if (!same) fault = {path, "not accepted: the reader does not take these values"};
            return;
        }
        // A shorter list passes, and the entries after it are not compared. A longer one is
        // reported at its first surplus entry: three sent against two applied gives "[2]".
        if (sent.Size() > applied.Size()) {
            fault = {at(path, applied.Size()), "not accepted: the reader has no such entry"};
            return;
        }
        for (rapidjson::SizeType i = 0; i < sent.Size() && !fault.found(); ++i) {
            // Without an earlier object at this index there is nothing to fill the gaps from, so
            // just the members that were sent are compared.
            const bool known = before && before->IsArray() && i < before->Size() && (*before)[i].IsObject();
            if (!known || !sent[i].IsObject()) {
                compare(sent[i], applied[i], nullptr, at(path, i), key, fault);
                continue;
            }
            // The whole element as it now stands against the element the sender meant: what
            // it named, and what it left out as it was.
            rapidjson::Document meant;
            // If the entry was {"a":1,"b":2} and {"b":3} was sent, the meant entry is
            // {"a":1,"b":3}. An applied entry with "a" at 0 is then a fault at "a", although the
            // sender never named it.
            meant.CopyFrom((*before)[i], meant.GetAllocator());
            overlayOnto(meant, sent[i], meant.GetAllocator());
            // No earlier document is passed on, as the meant element already holds everything that
            // was left out.
            compare(meant, applied[i], nullptr, at(path, i), key, fault);
        }
        return;
    }
    // An empty text keeps what is stored; a null (a network value not read) names nothing.
    if ((sent.IsString() && sent.GetStringLength() == 0) || sent.IsNull()) return;
    if (!sameScalar(sent, applied)) {
        fault = {path, notTakenError(path)};
    }
}

// The keys of a structure, to tell a key the document has from one it does not.
struct KeyNames {
    // Filled by passing this object to a structure's members function as the visitor.
    std::vector<const char*> names;
    template <class T>
    void operator()(const char* key, T&) {
        names.push_back(key);
    }
    bool has(const rapidjson::Value& name) const {
        for (const char* known : names) {
            // The lengths are compared first, which keeps memcmp within both texts and stops a key
            // from matching a longer one that begins with it.
            if (std::strlen(known) == name.GetStringLength() && std::memcmp(known, name.GetString(), name.GetStringLength()) == 0)
                return true;
        }
        return false;
    }
};

// Walks a received object beside the structure it is read as and the document shown, and
// collects the paths of its keys that the structure lacks or that the document shown (the
// mode in force) has no section for. Values of the wrong kind are checkConfigurationKinds's.
class KeyWalker {
public:
    KeyWalker(const rapidjson::Value& sent, const rapidjson::Value* shown, std::string path,
              std::vector<std::string>& unknown)
        : sent(sent), shown(shown), path(std::move(path)), unknown(unknown) {}

    // Goes over the member list twice: first to collect the names and report sent keys that are
    // not among them, then with the walker itself to go down into sections and lists.
    template <class S>
    static void walk(const rapidjson::Value& sent, const rapidjson::Value* shown, const std::string& path,
                     std::vector<std::string>& unknown) {
        // Reports nothing for a value that is no object; its kind is judged elsewhere.
        if (!sent.IsObject()) return;
        S document;
        KeyNames names;
        S::members(document, names);
        for (auto it = sent.MemberBegin(); it != sent.MemberEnd(); ++it) {
            if (!names.has(it->name)) unknown.push_back(join(path, it->name.GetString()));
        }
        // A shown value that is no object is treated as none, and from there on keys are judged by
        // the structure alone.
        KeyWalker walker(sent, shown && shown->IsObject() ? shown : nullptr, path, unknown);
        S::members(document, walker);
    }

    // Takes the members that are neither a section nor a list of structures. A plain value the
    // structure knows is therefore never reported, even if the document shown lacks it.
    template <class T>
    void operator()(const char*, T&) {}
    template <class S>
    void operator()(const char* key, std::shared_ptr<S>&) {
        const rapidjson::Value* value = find(sent, key);
        if (!value) return;
        const rapidjson::Value* there = shown ? find(*shown, key) : nullptr;
        // The missing section is reported once, by its own path, and the walk does not enter it;
        // listed() later relies on such a path standing for everything beneath.
        if (shown && !there) {
            unknown.push_back(join(path, key));
            return;
        }
        walk<S>(*value, there, join(path, key), unknown);
    }
    template <class S>
    void operator()(const char* key, std::vector<std::shared_ptr<S>>& ) {
        const rapidjson::Value* value = find(sent, key);
        if (!value || !value->IsArray()) return;
        const rapidjson::Value* there = shown ? find(*shown, key) : nullptr;
        for (rapidjson::SizeType i = 0; i < value->Size(); ++i) {
            // An element beyond the shown list is walked without a counterpart, so only its key
            // names are judged. Too many entries are a matter for compare().
            const rapidjson::Value* element = there && there->IsArray() && i < there->Size() ? &(*there)[i] : nullptr;
            walk<S>((*value)[i], element, at(join(path, key), i), unknown);
        }
    }

private:
    static const rapidjson::Value* find(const rapidjson::Value& object, const char* key) {
        const auto it = object.FindMember(key);
        return it == object.MemberEnd() ? nullptr : &it->value;
    }

    const rapidjson::Value& sent;
    // Null means there is no shown counterpart, which is not the same as a shown object that lacks
    // the key.
    const rapidjson::Value* const shown;
    const std::string path;
    std::vector<std::string>& unknown;
};

// Goes through the JSON text, so the result has the form a client is shown. Returns null if there
// is no configuration or its text does not parse, which callers must test.
std::shared_ptr<rapidjson::Document> shownDocument(const std::shared_ptr<INTERFACES::IContext>& context,
                                                   const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    const auto configuration = contextToConfiguration(context, capabilities);
    auto document = std::make_shared<rapidjson::Document>();
    if (!configuration || !JsonModel::parse(*document, configuration->toJson())) return nullptr;
    return document;
}

// Whether `path`, or a section or element it lies in, is one of `paths`: a document that
// lacks "rfid_settings.expert" lacks every key under it.
bool listed(const std::vector<std::string>& paths, const std::string& path) {
    for (const std::string& each : paths) {
        // The character after the prefix must end a name: "rfid_settings.expert" covers
        // "rfid_settings.expert.period" but not "rfid_settings.expert2". Once the prefix matches
        // and the sizes differ, the path is the longer one, so reading that character stays in
        // range.
        if (path.compare(0, each.size(), each) == 0 &&
            (path.size() == each.size() || path[each.size()] == '.' || path[each.size()] == '[')) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::size_t maxTextLength(const std::string& path) {
    for (const LengthRule& rule : LENGTH_RULES) {
        if (path == rule.path) return rule.length;
    }
    return MAX_TEXT_LENGTH;
}

DocumentFault checkConfigurationKinds(const rapidjson::Value& sent) {
    DocumentFault fault;
    KindChecker::check<Configuration>(sent, "", fault);
    // The root's path is empty, so a document that is no object gets a name here that can be
    // shown.
    if (fault.found() && fault.field.empty()) fault.field = "(document)";
    return fault;
}

DocumentFault checkConfigurationTaken(const rapidjson::Value& sent, const rapidjson::Value& applied,
                                      const rapidjson::Value* before) {
    DocumentFault fault;
    // With a null `before`, elements of object lists are compared only by the members that were
    // sent.
    compare(sent, applied, before, "", "", fault);
    return fault;
}

std::vector<std::string> keysNotShown(const rapidjson::Value& sent, const rapidjson::Value& shown) {
    std::vector<std::string> unknown;
    KeyWalker::walk<Configuration>(sent, &shown, "", unknown);
    return unknown;
}

std::vector<DocumentFault> keysNotTaken(const rapidjson::Value& sent, const std::shared_ptr<INTERFACES::IContext>& context,
                                        const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    const auto shown = context ? shownDocument(context, capabilities) : nullptr;
    // Without a context or a readable document there is nothing to judge the keys by, and no key
    // is reported.
    if (!shown) return {};
    const std::vector<std::string> unknown = keysNotShown(sent, *shown);
    // Returns early in the usual case, before a context and a document are built for every other
    // mode.
    if (unknown.empty()) return {};
    const int inForce = context->getOperationMode();
    const std::string modeName = GLOBAL::modeRowOrExpert(inForce).name;
    // What each other mode's document lacks of it: a key one of them has is that mode's.
    std::vector<std::pair<const GLOBAL::ModeRow*, std::vector<std::string>>> others;
    for (const GLOBAL::ModeRow& row : GLOBAL::modeTable()) {
        if (row.mode == inForce) continue;
        const auto other = shownDocument(GLOBAL::createContext(capabilities, row.mode), capabilities);
        if (other) others.emplace_back(&row, keysNotShown(sent, *other));
    }
    std::vector<DocumentFault> faults;
    for (const std::string& path : unknown) {
        DocumentFault fault{path, "not a setting of the configuration document (mode " + modeName + ")"};
        // The first mode in table order that does not lack the path is named. A key unknown to the
        // structure itself is lacking in every mode, so it keeps the general text above.
        for (const auto& [row, lacks] : others) {
            if (!listed(lacks, path)) {
                fault.error = std::string("not a setting of the mode in force (") + modeName + "); the " + row->name +
                              " mode's configuration has it (switch modes with /api/v1/operating/mode)";
                break;
            }
        }
        faults.push_back(std::move(fault));
    }
    return faults;
}

DocumentFault checkConfigurationKeys(const rapidjson::Value& sent, const std::shared_ptr<INTERFACES::IContext>& context,
                                     const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    const std::vector<DocumentFault> faults = keysNotTaken(sent, context, capabilities);
    // Only the first fault is passed on; keysNotTaken is the one to call for the whole list.
    return faults.empty() ? DocumentFault{} : faults.front();
}

DocumentFault applyCheckedConfiguration(const rapidjson::Value& sent, const std::shared_ptr<INTERFACES::IContext>& context,
                                        const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    // Must come first: the later steps read the values as the types this check has established.
    DocumentFault fault = checkConfigurationKinds(sent);
    if (fault.found()) {
        return fault;
    }
    if (!context) {
        // The empty field makes describe() give the text alone.
        return {"", "no configuration to apply onto"};
    }
    // Runs before the apply, so a number refused here leaves the context as it was.
    fault = SetLists::checkNumbers(sent, capabilities, context->getOperationMode());
    if (fault.found()) {
        return fault;
    }
    rapidjson::Document before;
    // Taken before the next step changes the context; it later supplies what the sender left out
    // of list entries.
    JsonModel::parse(before, contextToConfiguration(context, capabilities)->toJson());
    // Changes the context in place. A fault found after this line is returned with the change
    // still there, so the caller decides what becomes of the context.
    configurationToContext(std::make_shared<Configuration>(Configuration::fromJson(sent)), context, capabilities);
    rapidjson::Document applied;
    // Read back from the context rather than from the request, so that a value which was dropped
    // or altered shows up as a difference.
    JsonModel::parse(applied, contextToConfiguration(context, capabilities)->toJson());
    // Comes before the general comparison so that its own fault is the one reported.
    fault = SetLists::checkRofAntennas(sent, applied);
    if (fault.found()) {
        return fault;
    }
    // The web API refuses keys the mode's document lacks before it comes here; the cloud's
    // configurations are taken as ever, and its acknowledgement names what was not taken.
    return checkConfigurationTaken(sent, applied, &before);
}

// Puts what a context already holds through the kind and number checks of a received document.
// Nothing was sent, so there are no keys or applied values to compare.
DocumentFault checkLoadedConfiguration(const std::shared_ptr<INTERFACES::IContext>& context,
                                       const std::shared_ptr<GLOBAL::ContextCapabilities>& capabilities) {
    const auto document = contextToConfiguration(context, capabilities);
    if (!document) {
        return {"(document)", "no configuration"};
    }
    rapidjson::Document loaded;
    if (!JsonModel::parse(loaded, JsonModel::toTextKeepingBytes(*document))) {
        return {"(document)", "not readable"};
    }
    // The number check follows only when the kinds are right, the same order as for a received
    // document.
    const DocumentFault kinds = checkConfigurationKinds(loaded);
    if (kinds.found()) {
        return kinds;
    }
    return SetLists::checkNumbers(loaded, capabilities, context->getOperationMode());
}

// Gives the section's top-level key, so a fault of a whole section begins like the path of a
// single value in it. An unknown section gives an empty path.
std::string sectionPath(int section) {
    switch (section) {
        case GLOBAL::SECTION_RFID: return "rfid_settings";
        case GLOBAL::SECTION_DATA_FILTER: return "data_filtering";
        case GLOBAL::SECTION_DATA_OUTPUT: return "data_output";
        case GLOBAL::SECTION_COMBO: return "combo";
        case GLOBAL::SECTION_GPO: return "gpo";
        case GLOBAL::SECTION_NETWORK: return "network";
        case GLOBAL::SECTION_SYSTEM: return "system";
        default: return "";
    }
}

DocumentFault settingsFault(int section, const std::string& error) { return {sectionPath(section), error}; }

std::string describe(const DocumentFault& fault) {
    // For example, "network.hostname" with "expected a text" becomes "network.hostname: expected a
    // text".
    return fault.field.empty() ? fault.error : fault.field + ": " + fault.error;
}
