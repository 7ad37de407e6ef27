#include "web/json/StatusDocuments.h"

TAVELIN_JSON_DEFINE(Status)
TAVELIN_JSON_DEFINE(CommunicationStatus)
TAVELIN_JSON_DEFINE(ConnectionStatus)
TAVELIN_JSON_DEFINE(CommandResult)
TAVELIN_JSON_DEFINE(Refusal)
