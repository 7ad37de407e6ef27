#include "web/json/StatusDocuments.h"

#include <algorithm>

TAVELIN_JSON_DEFINE(Status)
TAVELIN_JSON_DEFINE(CommunicationStatus)
TAVELIN_JSON_DEFINE(ConnectionStatus)
TAVELIN_JSON_DEFINE(CommandResult)
TAVELIN_JSON_DEFINE(Refusal)

std::string urlWithoutSecrets(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    std::string rest = url.substr(start);
    // User-info ends at the last '@' before the path. A '?' or '#' before that '@' is no
    // query: it belongs to the password, which goes with the rest of it.
    const std::size_t path = std::min(rest.find('/'), rest.size());
    const std::size_t at = path == 0 ? std::string::npos : rest.rfind('@', path - 1);
    if (at != std::string::npos) {
        rest.erase(0, at + 1);
    }
    rest.erase(std::min(rest.find_first_of("?#"), rest.size()));
    return url.substr(0, start) + rest;
}

void hideSecretsOfUrls(Configuration& configuration) {
    if (const auto& output = configuration.data_output) {
        if (output->http_post) output->http_post->url = urlWithoutSecrets(output->http_post->url);
        if (output->websocket) output->websocket->url = urlWithoutSecrets(output->websocket->url);
    }
}
