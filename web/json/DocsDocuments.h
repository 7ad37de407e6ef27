#pragma once

#include <memory>
#include <string>
#include <vector>

#include "web/json/JsonModel.h"

// The form of the API description that /api/v1/docs serves. The file is made outside the
// program and served as it is; these structures only describe it.

// One definition of a field description.
struct Docs_definition {
    std::string title;
    std::string definition;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("title", s.title);
        v("definition", s.definition);
    }
    TAVELIN_JSON_DOCUMENT(Docs_definition);
};

// One field description of a chapter.
struct Docs_field {
    std::string title;
    std::vector<std::shared_ptr<Docs_definition>> definitions;
    std::string body;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("title", s.title);
        v("definitions", s.definitions);
        v("body", s.body);
    }
    TAVELIN_JSON_DOCUMENT(Docs_field);
};

// One chapter of a section.
struct Docs_chapter {
    std::string title;
    std::vector<std::shared_ptr<Docs_field>> fields;
    std::string body;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("title", s.title);
        v("fields", s.fields);
        v("body", s.body);
    }
    TAVELIN_JSON_DOCUMENT(Docs_chapter);
};

// One section.
struct Docs_sections {
    std::string id;
    std::vector<std::shared_ptr<Docs_chapter>> chapters;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("id", s.id);
        v("chapters", s.chapters);
    }
    TAVELIN_JSON_DOCUMENT(Docs_sections);
};

// The root of the API description.
struct Docs {
    std::vector<std::shared_ptr<Docs_sections>> sections;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("sections", s.sections);
    }
    TAVELIN_JSON_DOCUMENT(Docs);
};

