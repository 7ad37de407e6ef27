/*
 * Defines the JSON support that Gpo and Configuration declare in their class bodies.
 */
#include "web/json/Configuration.h"

TAVELIN_JSON_DEFINE(Gpo)
TAVELIN_JSON_DEFINE(Configuration)
