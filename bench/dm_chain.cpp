// Rate of the data path: a tag read pushed into data processing until its output line
// reaches the output hub, with the default data-output settings. The reads are made and
// pushed on the benchmark thread (as the LLRP receive thread would), lines are built on
// "DMThread". Allocations are counted for the whole path, record included.
//
// BM_TagReadToHubFiltered runs the same reads through every filter stage that lets a read
// through at once: EPC cut, lock-code time filter (pre and post, 1000 tags each read again
// after its lock ran out), software code masks and the combo mixer. BM_PeakWindows adds
// the peak filter and the combo analysis, which hold each window's reads until its stop:
// windows of 1000 reads, each closed by a stop whose marker reaches the hub.

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/ResponseEPC.h"
#include "dm/DM_Dispatcher.h"
#include "modes/IContext.h"
#include "outputs/CIM_Dispatcher.h"
#include "settings/BasicComboSettings.h"
#include "settings/BasicDataFilterSettings.h"
#include "settings/BasicDataOutputSettings.h"
#include "settings/DualDataFilterSettings.h"

namespace {

std::atomic<std::uint64_t> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

// Both sides of the pair are replaced, so free is the right release here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

class BenchContext : public INTERFACES::IContext {
public:
    explicit BenchContext(int mode = 0) : mode(mode) {}
    std::shared_ptr<INTERFACES::IContext> clone() const override { return nullptr; }
    int load(const tinyxml2::XMLDocument*) override { return 0; }
    std::string toXML() override { return std::string(); }
    int getOperationMode() const override { return mode; }

private:
    int mode;
};

// Expert mode with every stage of the chain but ROF and Tunnel2; the peak filter and the
// combo analysis (combo mode 2) only when `holding`, otherwise the combo mixer.
std::shared_ptr<BenchContext> filteringContext(INTERFACES::Dispatcher* bus, bool holding) {
    auto context = std::make_shared<BenchContext>(1);
    auto output = std::make_shared<GLOBAL::BasicDataOutputSettings>();
    output->setEpcPointer(0);
    output->setEpcLength(24);
    context->setDataOutputSettings(output);
    auto filter = std::make_shared<GLOBAL::DualDataFilterSettings>(std::make_shared<GLOBAL::BasicDataFilterSettings>());
    filter->setLockCodeMode(1);
    filter->setTimeWindowDuration(1);
    filter->setPeakFilter(holding ? 1 : 0);
    filter->clearSwCodemasks();
    filter->addSwCodemask({true, 0, "e2801160600002??????ffff", {true, true, true, true}});
    filter->addSwCodemask({true, 1, "e28011", {true, false, false, false}});
    context->setDataFilterSettings(filter);
    auto combo = std::make_shared<GLOBAL::BasicComboSettings>();
    combo->setComboMode(holding ? 2 : 1);
    combo->setComboCodesTimeout(0);
    context->setComboSettings(combo);
    context->setDispatcher(bus);
    return context;
}

// 1000 distinct 96-bit EPCs that pass the code masks.
std::vector<std::string> benchTags() {
    std::vector<std::string> tags;
    for (int i = 0; i < 1000; ++i) {
        char suffix[9];
        std::snprintf(suffix, sizeof suffix, "%08x", i);
        tags.push_back(std::string("e2801160600002c5") + suffix);
    }
    return tags;
}

// The output hub, counting what arrives and checking the line of the last read.
class CountingHub : public CIM_Subsystem::CIM_Dispatcher {
public:
    void updateAll(const std::vector<std::shared_ptr<GLOBAL::Object>>& batch) override {
        for (const auto& message : batch) update(message);
    }
    void update(const std::shared_ptr<GLOBAL::Object>& message) override {
        if (message->getType() == GLOBAL::RESPONSE_EPC) {
            lastLineLength.store(static_cast<const GLOBAL::ResponseEPC&>(*message).textRef().size(),
                                 std::memory_order_relaxed);
            received.fetch_add(1, std::memory_order_release);
        }
    }
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::size_t> lastLineLength{0};
};

// Also counts the stop markers.
class WindowHub : public CountingHub {
public:
    void update(const std::shared_ptr<GLOBAL::Object>& message) override {
        CountingHub::update(message);
        if (message->getType() == GLOBAL::RESPONSE_STATUS) {
            stops.fetch_add(1, std::memory_order_release);
        }
    }
    std::atomic<std::uint64_t> stops{0};
};

void pinToOneCore() {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(sched_getcpu(), &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// range(0): 1 = the producer and DMThread share one core; 0 = the scheduler decides.
void BM_TagReadToHub(benchmark::State& state) {
    if (state.range(0) == 1) {
        pinToOneCore();  // DMThread inherits the mask when the dispatcher starts it
    }
    constexpr std::uint64_t READS = 200000;
    // The producer never lets more than this many wait, so no read meets the admission limit.
    constexpr std::uint64_t BACKLOG = 1500;
    const std::string epc = "e28011606000020c5f1d2a3b";  // 96-bit EPC, as the reader reports it

    INTERFACES::Dispatcher bus;
    CountingHub hub;
    {
        DM_Subsystem::DM_Dispatcher dm;
        bus.attach(&dm);
        dm.attach(&hub);
        auto context = std::make_shared<BenchContext>();
        context->setDataOutputSettings(std::make_shared<GLOBAL::BasicDataOutputSettings>());
        context->setDispatcher(&bus);
        dm.update(context);

        std::uint64_t sent = 0;
        std::uint64_t allocationsInLoop = 0;
        for (auto _ : state) {
            const std::uint64_t before = allocations.load();
            const std::uint64_t target = sent + READS;
            while (sent < target) {
                while (sent - hub.received.load(std::memory_order_acquire) >= BACKLOG) {
                    std::this_thread::yield();
                }
                auto read = std::make_shared<GLOBAL::ResponseEPC>();
                read->setEpc(epc);
                read->setAntenna(1);
                read->setPeakRssi(-55);
                dm.update(read);
                ++sent;
            }
            while (hub.received.load(std::memory_order_acquire) < target) {
                std::this_thread::yield();
            }
            allocationsInLoop += allocations.load() - before;
        }
        state.SetItemsProcessed(static_cast<std::int64_t>(sent));
        state.counters["allocs_per_read"] =
            benchmark::Counter(static_cast<double>(allocationsInLoop) / static_cast<double>(sent));
        state.counters["line_bytes"] = benchmark::Counter(static_cast<double>(hub.lastLineLength.load()));
        if (hub.lastLineLength.load() != epc.size() + 2) {
            state.SkipWithError("the default line is not the EPC and its line end");
        }
    }
}

BENCHMARK(BM_TagReadToHub)->Arg(0)->Arg(1)->ArgName("one_core")->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TagReadToHubFiltered(benchmark::State& state) {
    constexpr std::uint64_t READS = 200000;
    constexpr std::uint64_t BACKLOG = 1500;
    const std::vector<std::string> tags = benchTags();

    INTERFACES::Dispatcher bus;
    CountingHub hub;
    {
        DM_Subsystem::DM_Dispatcher dm;
        bus.attach(&dm);
        dm.attach(&hub);
        dm.update(filteringContext(&bus, false));

        std::uint64_t sent = 0;
        std::uint64_t allocationsInLoop = 0;
        for (auto _ : state) {
            const std::uint64_t before = allocations.load();
            const std::uint64_t target = sent + READS;
            while (sent < target) {
                while (sent - hub.received.load(std::memory_order_acquire) >= BACKLOG) {
                    std::this_thread::yield();
                }
                auto read = std::make_shared<GLOBAL::ResponseEPC>();
                read->setEpc(tags[sent % tags.size()]);
                read->setAntenna(1);
                read->setPeakRssi(-55);
                // 2 ms apart: a tag comes again after 2 s, when its 1 s lock has run out.
                read->setTimestamp(sent * 2000);
                dm.update(read);
                ++sent;
            }
            while (hub.received.load(std::memory_order_acquire) < target) {
                std::this_thread::yield();
            }
            allocationsInLoop += allocations.load() - before;
        }
        state.SetItemsProcessed(static_cast<std::int64_t>(sent));
        state.counters["allocs_per_read"] =
            benchmark::Counter(static_cast<double>(allocationsInLoop) / static_cast<double>(sent));
    }
}

BENCHMARK(BM_TagReadToHubFiltered)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PeakWindows(benchmark::State& state) {
    constexpr std::uint64_t WINDOWS = 200;
    constexpr std::uint64_t WINDOW_READS = 1000;
    const std::vector<std::string> tags = benchTags();

    INTERFACES::Dispatcher bus;
    WindowHub hub;
    {
        DM_Subsystem::DM_Dispatcher dm;
        bus.attach(&dm);
        dm.attach(&hub);
        dm.update(filteringContext(&bus, true));

        std::uint64_t sent = 0;
        std::uint64_t windows = 0;
        std::uint64_t allocationsInLoop = 0;
        for (auto _ : state) {
            const std::uint64_t before = allocations.load();
            for (std::uint64_t w = 0; w < WINDOWS; ++w) {
                dm.startReading();
                for (std::uint64_t r = 0; r < WINDOW_READS; ++r) {
                    auto read = std::make_shared<GLOBAL::ResponseEPC>();
                    read->setEpc(tags[sent % tags.size()]);
                    read->setAntenna(1);
                    read->setPeakRssi(-40 - static_cast<int>(sent % 30));
                    read->setTimestamp(sent * 2000);
                    dm.update(read);
                    ++sent;
                }
                dm.stopReading();
                ++windows;
                // Start and stop markers both count.
                while (hub.stops.load(std::memory_order_acquire) < 2 * windows) {
                    std::this_thread::yield();
                }
            }
            allocationsInLoop += allocations.load() - before;
        }
        state.SetItemsProcessed(static_cast<std::int64_t>(sent));
        state.counters["allocs_per_read"] =
            benchmark::Counter(static_cast<double>(allocationsInLoop) / static_cast<double>(sent));
        state.counters["released"] = benchmark::Counter(static_cast<double>(hub.received.load()));
    }
}

BENCHMARK(BM_PeakWindows)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
