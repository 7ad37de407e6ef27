#pragma once

#include <bitset>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "core/JsonInput.h"
#include "core/TextRules.h"

// The machinery shared by every JSON document of the web API, the outputs and the cloud.
//
// A document is a plain structure: public members in the order the writer emits them, and
// one static template `members(self, visitor)` that names each member with its JSON key, in
// that order. From that one list, this header derives the three operations every document
// has (TAVELIN_JSON_DOCUMENT declares them, TAVELIN_JSON_DEFINE defines them):
//
//   S S::fromJson(const rapidjson::Value&)   lenient reading, never fails
//   void S::write(JsonModel::Writer&) const  one compact object at the writer's position
//   std::string S::toJson() const            the compact text
//
// and the presence question `doc.has(&S::member)`: whether the document names the member.
// A document read from JSON names only the members whose key held a value of the member's
// kind (so a receiver can apply what was sent and keep everything else); a document built
// in code names all of its members, exactly as its text would. For a nested object, `has`
// tells that the key held an object; the pointer is set then too.
//
// Member kinds: int, double, bool, std::string, std::vector<int>, std::vector<bool>,
// std::vector<std::string>,
// std::shared_ptr<S> (written only when set) and std::vector<std::shared_ptr<S>>.
namespace JsonModel {

// The writer of every document the device sends or shows: a text that is not valid UTF-8
// (one kept before the checks of received texts held, or bytes from a peer) is written with
// U+FFFD in place of each bad byte, so that what goes out is always JSON a strict parser
// takes. `keepBytes` writes texts as they are, for checking a document the program made.
class Writer : public rapidjson::Writer<rapidjson::StringBuffer> {
public:
    using Base = rapidjson::Writer<rapidjson::StringBuffer>;

    explicit Writer(rapidjson::StringBuffer& buffer, bool keepBytes = false) : Base(buffer), keepBytes(keepBytes) {}

    bool String(const Ch* text, rapidjson::SizeType length, bool copy = false) {
        if (keepBytes || GLOBAL::isValidUtf8(text, length)) return Base::String(text, length, copy);
        const std::string valid = GLOBAL::asValidUtf8(std::string(text, length));
        return Base::String(valid.data(), static_cast<rapidjson::SizeType>(valid.size()), true);
    }
    bool String(const Ch* text) { return String(text, static_cast<rapidjson::SizeType>(std::strlen(text))); }
    bool Key(const Ch* text, rapidjson::SizeType length, bool copy = false) {
        if (keepBytes || GLOBAL::isValidUtf8(text, length)) return Base::Key(text, length, copy);
        const std::string valid = GLOBAL::asValidUtf8(std::string(text, length));
        return Base::Key(valid.data(), static_cast<rapidjson::SizeType>(valid.size()), true);
    }
    bool Key(const Ch* text) { return Key(text, static_cast<rapidjson::SizeType>(std::strlen(text))); }

private:
    const bool keepBytes;
};

// Which members a document read from JSON named, by position in the member list.
class Presence {
public:
    // The largest document has 42 members.
    static constexpr std::size_t MAX_MEMBERS = 64;

    bool isFromJson() const { return fromJson; }
    bool test(std::size_t position) const { return !fromJson || (position < MAX_MEMBERS && named.test(position)); }

    void startReading() {
        fromJson = true;
        named.reset();
    }
    void mark(std::size_t position) {
        if (position < MAX_MEMBERS) named.set(position);
    }

private:
    bool fromJson = false;
    std::bitset<MAX_MEMBERS> named;
};

// Parses a text from outside by the rules of GLOBAL::parseJson (strict grammar, nesting on
// the heap and at most GLOBAL::JSON_MAX_DEPTH deep). A text that does not parse leaves the
// document's root null; the result tells too.
inline bool parse(rapidjson::Document& document, const std::string& text) {
    return GLOBAL::parseJson(document, text);
}

namespace detail {

class MemberReader {
public:
    MemberReader(const rapidjson::Value& object, Presence& presence) : object(object), presence(presence) {}

    void operator()(const char* key, int& member) {
        if (const rapidjson::Value* v = find(key); v && v->IsInt()) {
            member = v->GetInt();
            taken();
        }
        ++position;
    }
    void operator()(const char* key, double& member) {
        if (const rapidjson::Value* v = find(key); v && v->IsNumber()) {
            member = v->GetDouble();
            taken();
        }
        ++position;
    }
    void operator()(const char* key, bool& member) {
        if (const rapidjson::Value* v = find(key); v && v->IsBool()) {
            member = v->GetBool();
            taken();
        }
        ++position;
    }
    void operator()(const char* key, std::string& member) {
        if (const rapidjson::Value* v = find(key); v && v->IsString()) {
            // Up to the first NUL, as the text is handed on as a C string further down.
            member = std::string(v->GetString());
            taken();
        }
        ++position;
    }
    void operator()(const char* key, std::vector<int>& member) {
        if (const rapidjson::Value* v = find(key); v && v->IsArray()) {
            member.clear();
            for (const auto& element : v->GetArray()) {
                if (element.IsInt()) member.push_back(element.GetInt());
            }
            taken();
        }
        ++position;
    }
    void operator()(const char* key, std::vector<bool>& member) {
        if (const rapidjson::Value* v = find(key); v && v->IsArray()) {
            member.clear();
            for (const auto& element : v->GetArray()) {
                if (element.IsBool()) member.push_back(element.GetBool());
            }
            taken();
        }
        ++position;
    }
    void operator()(const char* key, std::vector<std::string>& member) {
        if (const rapidjson::Value* v = find(key); v && v->IsArray()) {
            member.clear();
            for (const auto& element : v->GetArray()) {
                if (element.IsString()) member.emplace_back(element.GetString());
            }
            taken();
        }
        ++position;
    }
    template <class S>
    void operator()(const char* key, std::shared_ptr<S>& member) {
        if (const rapidjson::Value* v = find(key); v && v->IsObject()) {
            member = std::make_shared<S>(S::fromJson(*v));
            taken();
        }
        ++position;
    }
    template <class S>
    void operator()(const char* key, std::vector<std::shared_ptr<S>>& member) {
        if (const rapidjson::Value* v = find(key); v && v->IsArray()) {
            member.clear();
            for (const auto& element : v->GetArray()) {
                if (element.IsObject()) member.push_back(std::make_shared<S>(S::fromJson(element)));
            }
            taken();
        }
        ++position;
    }

private:
    // The first member of that name, byte for byte: a repeated key counts once, as sent first.
    const rapidjson::Value* find(const char* key) const {
        const auto it = object.FindMember(key);
        return it == object.MemberEnd() ? nullptr : &it->value;
    }
    void taken() { presence.mark(position); }

    const rapidjson::Value& object;
    Presence& presence;
    std::size_t position = 0;
};

class MemberWriter {
public:
    explicit MemberWriter(Writer& writer) : writer(writer) {}

    void operator()(const char* key, int member) {
        writer.Key(key);
        writer.Int(member);
    }
    void operator()(const char* key, double member) {
        writer.Key(key);
        writeDouble(member);
    }
    void operator()(const char* key, bool member) {
        writer.Key(key);
        writer.Bool(member);
    }
    void operator()(const char* key, const std::string& member) {
        writer.Key(key);
        writer.String(member.c_str());
    }
    void operator()(const char* key, const std::vector<int>& member) {
        writer.Key(key);
        writer.StartArray();
        for (int value : member) writer.Int(value);
        writer.EndArray();
    }
    void operator()(const char* key, const std::vector<bool>& member) {
        writer.Key(key);
        writer.StartArray();
        for (bool value : member) writer.Bool(value);
        writer.EndArray();
    }
    void operator()(const char* key, const std::vector<std::string>& member) {
        writer.Key(key);
        writer.StartArray();
        for (const std::string& value : member) writer.String(value.c_str());
        writer.EndArray();
    }
    template <class S>
    void operator()(const char* key, const std::shared_ptr<S>& member) {
        if (!member) return;
        writer.Key(key);
        member->write(writer);
    }
    template <class S>
    void operator()(const char* key, const std::vector<std::shared_ptr<S>>& member) {
        writer.Key(key);
        writer.StartArray();
        for (const auto& element : member) {
            // An empty element still stands for one entry: it is written as a default one.
            if (element) {
                element->write(writer);
            } else {
                S().write(writer);
            }
        }
        writer.EndArray();
    }

private:
    // JSON has no NaN or infinity, and the writer would put out a key without a value;
    // such a value is written as 0.0 so that the document stays readable.
    void writeDouble(double value) { writer.Double(std::isfinite(value) ? value : 0.0); }

    Writer& writer;
};

// Finds the position of one member in the member list by its address.
class MemberLocator {
public:
    explicit MemberLocator(const void* target) : target(target) {}
    template <class T>
    void operator()(const char*, const T& member) {
        if (static_cast<const void*>(&member) == target) found = position;
        ++position;
    }
    static constexpr std::size_t NOT_FOUND = static_cast<std::size_t>(-1);
    std::size_t found = NOT_FOUND;

private:
    const void* target;
    std::size_t position = 0;
};

}  // namespace detail

template <class S>
S read(const rapidjson::Value& value) {
    S document;
    document.presence.startReading();
    // Anything but an object (null included) reads like an empty object.
    if (value.IsObject()) {
        detail::MemberReader reader(value, document.presence);
        S::members(document, reader);
    }
    return document;
}

template <class S>
void write(const S& document, Writer& writer) {
    writer.StartObject();
    detail::MemberWriter members(writer);
    S::members(document, members);
    writer.EndObject();
}

template <class S>
std::string toText(const S& document) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    document.write(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The compact text with every text's bytes as they are (not for sending: see Writer).
template <class S>
std::string toTextKeepingBytes(const S& document) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer, true);
    document.write(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

template <class S, class M>
bool isPresent(const S& document, M S::*member) {
    detail::MemberLocator locator(&(document.*member));
    S::members(document, locator);
    return locator.found != detail::MemberLocator::NOT_FOUND && document.presence.test(locator.found);
}

}  // namespace JsonModel

// Inside a document structure: the three operations, the presence question and the record
// of what a read named (not a JSON member).
#define TAVELIN_JSON_DOCUMENT(S)                                                                \
    static S fromJson(const rapidjson::Value& value);                                          \
    void write(JsonModel::Writer& writer) const;                                                \
    std::string toJson() const;                                                                 \
    template <class M>                                                                          \
    bool has(M S::*member) const {                                                              \
        return JsonModel::isPresent(*this, member);                                             \
    }                                                                                           \
    JsonModel::Presence presence

// In one source file: the definitions of the three operations.
#define TAVELIN_JSON_DEFINE(S)                                                                  \
    S S::fromJson(const rapidjson::Value& value) { return JsonModel::read<S>(value); }          \
    void S::write(JsonModel::Writer& writer) const { JsonModel::write(*this, writer); }          \
    std::string S::toJson() const { return JsonModel::toText(*this); }
