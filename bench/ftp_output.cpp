// Files per second the FTP output's runner uploads to a real server on loopback, one file
// after another as the output sends them: plain FTP, FTPS with implicit and explicit TLS
// (a control connection of its own per file, its data connection resuming the TLS
// session), and SFTP. The servers are the tests' own (vsftpd, sshd), so the test account
// of scripts/setup-file-servers.sh is needed, and root.
//
// Arguments in the name: `transport` (0 FTP, 1 implicit FTPS, 2 explicit FTPS, 3 SFTP) and
// `busy`, threads spinning beside the upload for the length of the run, to see what a
// loaded machine does to the round trips each file takes.
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "outputs/FTPRunner.h"
#include "tests/outputs/FileServers.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using outputs_test::FtpServer;
using outputs_test::SftpServer;

constexpr int kFilesPerIteration = 20;

// Threads that spin until the object goes: load that competes for every core.
class BusyThreads {
public:
    explicit BusyThreads(int count) {
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([this] {
                volatile std::uint64_t sink = 0;
                while (running.load(std::memory_order_relaxed)) sink = sink + 1;
            });
        }
    }
    ~BusyThreads() {
        running = false;
        for (auto& thread : threads) thread.join();
    }

private:
    std::atomic<bool> running{true};
    std::vector<std::thread> threads;
};

void FtpUploads(benchmark::State& state) {
    const int transport = static_cast<int>(state.range(0));
    const outputs_test::TestAccount account = outputs_test::testAccount();
    if (!account.problem.empty()) {
        state.SkipWithError(account.problem.c_str());
        return;
    }
    outputs_test::TestCertificates certificates;
    if (!certificates.ok) {
        state.SkipWithError(certificates.problem.c_str());
        return;
    }
    test_support::TempFolder local("tavelin-bench-ftp");
    const std::string caBundle = local.file("ca-bundle.pem");
    fs::copy_file(certificates.certificate("local"), caBundle);

    std::unique_ptr<outputs_test::ServerFolder> server;
    std::uint16_t port = 0;
    if (transport == 3) {
        auto sftp = std::make_unique<SftpServer>(account);
        port = sftp->port;
        if (!sftp->running) state.SkipWithError("sshd did not start");
        server = std::move(sftp);
    } else {
        const FtpServer::Tls tls = transport == 0   ? FtpServer::Tls::None
                                   : transport == 1 ? FtpServer::Tls::Implicit
                                                    : FtpServer::Tls::Explicit;
        auto ftp = std::make_unique<FtpServer>(account, tls, certificates.certificate("local"), certificates.key("local"));
        port = ftp->port;
        if (!ftp->running) state.SkipWithError("vsftpd did not start");
        server = std::move(ftp);
    }
    if (state.error_occurred()) return;
    server->makeFolder("reports");
    const std::string folder = transport == 3 ? server->dataRoot() + "/reports" : "/reports";

    FTP_Subsystem::FTPRunner runner(caBundle, local.file("known_hosts"));
    std::atomic<std::uint64_t> sent{0}, failed{0};
    runner.setCallbacks([&] { ++sent; }, [&] { ++failed; });
    runner.configure(transport == 3 ? 1 : 0, transport == 3 ? 0 : transport, "127.0.0.1", port, folder);
    runner.setCredentials(account.user, account.password);
    runner.start();

    BusyThreads busy(static_cast<int>(state.range(1)));
    std::uint64_t queued = 0;
    for (auto _ : state) {
        for (int i = 0; i < kFilesPerIteration; ++i, ++queued) {
            runner.addRequest("300833b2ddd9014000000001\r\n", "f" + std::to_string(queued) + ".csv", 1);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (sent + failed < queued && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (sent + failed < queued) {
            state.SkipWithError("the files were not uploaded within five minutes");
            break;
        }
    }
    runner.stop();
    if (failed != 0) state.SkipWithError("an upload failed");
    state.SetItemsProcessed(static_cast<std::int64_t>(sent.load()));
    // The run's time over the files: the rate, inverted.
    state.counters["per_file"] =
        benchmark::Counter(static_cast<double>(sent.load()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

class CurlOnce {
public:
    CurlOnce() { curl_global_init(CURL_GLOBAL_ALL); }
    ~CurlOnce() { curl_global_cleanup(); }
};
const CurlOnce curlOnce;

}  // namespace

BENCHMARK(FtpUploads)
    ->ArgNames({"transport", "busy"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 4, 8, 16}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
