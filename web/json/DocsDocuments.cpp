/*
 * Expands the JSON definition macro once for each Docs structure.
 */
#include "web/json/DocsDocuments.h"

TAVELIN_JSON_DEFINE(Docs_definition)
TAVELIN_JSON_DEFINE(Docs_field)
TAVELIN_JSON_DEFINE(Docs_chapter)
TAVELIN_JSON_DEFINE(Docs_sections)
TAVELIN_JSON_DEFINE(Docs)
