/*
 * Applies the JSON definition macro to the tag report document types.
 */
#include "web/json/TagReportDocuments.h"

TAVELIN_JSON_DEFINE(ResponseEPC)
TAVELIN_JSON_DEFINE(ResponseKeepalive)
TAVELIN_JSON_DEFINE(TagReport)
