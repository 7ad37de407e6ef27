#pragma once

// What the end-to-end tests of the program with its cloud link share: the device's identity
// for the test broker under the build's root prefix, and a stored configuration with the
// cloud link on.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/Constants.h"
#include "core/FileUtils.h"
#include "tests/app/StoredConfiguration.h"
#include "tests/support/EndToEndHarness.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/Waiting.h"

namespace e2e {

inline void copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from);
    std::ofstream out(to);
    out << in.rdbuf();
}

// The device's identity where the program looks for it; the broker's port is in the URL.
inline void installCloudIdentity(const test_support::MosquittoBroker& broker) {
    std::filesystem::create_directories(std::filesystem::path(GLOBAL::BROKER_URL_PATH).parent_path());
    copyFile(broker.caFile(), GLOBAL::MAIN_CA_CERT_PATH);
    copyFile(broker.clientCertFile(), GLOBAL::MAIN_CLIENT_CERT_PATH);
    copyFile(broker.clientKeyFile(), GLOBAL::MAIN_CLIENT_KEY_PATH);
    std::ofstream(GLOBAL::BROKER_URL_PATH) << "mqtts://127.0.0.1:" << broker.getPort() << "\n";
    std::remove(GLOBAL::PROVISIONED_MARKER_PATH.c_str());
}

inline void removeCloudIdentity() {
    for (const std::string* path : {&GLOBAL::MAIN_CA_CERT_PATH, &GLOBAL::MAIN_CLIENT_CERT_PATH,
                                    &GLOBAL::MAIN_CLIENT_KEY_PATH, &GLOBAL::BROKER_URL_PATH}) {
        std::remove(path->c_str());
    }
}

// The stored configuration of a first start, with the cloud link on and every log line
// (level 7) going to the cloud only (not to the host's system log).
inline void storeCloudConfiguration(const std::string& program) {
    storeConfiguration(program, {{"enable_nimbara", "1"}, {"syslog_level", "7"}, {"enable_syslog", "0"}});
}

}  // namespace e2e
