#pragma once

#include <memory>
#include <string>
#include <vector>

#include "web/json/Configuration.h"
#include "web/json/ConfigurationSections.h"
#include "web/json/JsonModel.h"

// The small documents that carry the system's state to the web user interface.

// A URL as it may be shown without a login: its scheme, host, port and path, without the
// user-info, query and fragment, which may carry a password or a key ("https://user:pw@host/
// in?key=k" becomes "https://host/in").
std::string urlWithoutSecrets(const std::string& url);
// The configuration as the status socket pushes it to any client: its URLs as above (the
// password, token and key fields are empty in every document already). GET with a login
// shows them whole.
void hideSecretsOfUrls(Configuration& configuration);

// One push over the status websocket: each push sets one member. The texts are always
// written (empty when not set), "network" and "configuration" only when present.
struct Status {
    std::shared_ptr<Network> network;
    std::string error;
    std::string status;
    std::shared_ptr<Configuration> configuration;
    std::string communication_status;
    std::string mqttStatus;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("network", s.network);
        v("error", s.error);
        v("status", s.status);
        v("configuration", s.configuration);
        v("communication_status", s.communication_status);
        v("mqttStatus", s.mqttStatus);
    }
    TAVELIN_JSON_DOCUMENT(Status);
};

// The reading state, the body of GET /api/v1/status.
// "communication_error" is set while the reader link is down; "configuration_stored" is
// false while the configuration in force could not be written to the configuration files;
// "reader_system_differs" names, by the field each sets first, the parts of the reader's own
// system that may not hold what the configuration in force says (empty: none);
// "reader_system_not_read" the network fields the reader shell has not reported yet, which
// GET /api/v1/config shows as null (empty: all read).
struct CommunicationStatus {
    bool reading = false;
    std::vector<bool> gpi;
    bool communication_error = false;
    bool configuration_stored = true;
    std::vector<std::string> reader_system_differs;
    std::vector<std::string> reader_system_not_read;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("reading", s.reading);
        v("gpi", s.gpi);
        v("communication_error", s.communication_error);
        v("configuration_stored", s.configuration_stored);
        v("reader_system_differs", s.reader_system_differs);
        v("reader_system_not_read", s.reader_system_not_read);
    }
    TAVELIN_JSON_DOCUMENT(CommunicationStatus);
};

// The latest cloud connection text, the body of GET /api/v1/mqtt-status.
struct ConnectionStatus {
    std::string connectionStatus;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("connectionStatus", s.connectionStatus);
    }
    TAVELIN_JSON_DOCUMENT(ConnectionStatus);
};

// Why a change or request was refused: the key that holds the refused value (a dotted
// path; a section's key for a refusal of the settings checks; empty when no key is to
// blame) and the reason.
struct Refusal {
    std::string field;
    std::string error;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("field", s.field);
        v("error", s.error);
    }
    TAVELIN_JSON_DOCUMENT(Refusal);
};

// The answer of the command routes.
struct CommandResult {
    bool success = false;

    template <class Self, class Visitor>
    static void members(Self& s, Visitor& v) {
        v("success", s.success);
    }
    TAVELIN_JSON_DOCUMENT(CommandResult);
};

