// Rate of the data path: a tag read pushed into data processing until its output line
// reaches the output hub, with the default data-output settings. The reads are made and
// pushed on the benchmark thread (as the LLRP receive thread would), lines are built on
// "DMThread". Allocations are counted for the whole path, record included.

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "core/ResponseEPC.h"
#include "dm/DM_Dispatcher.h"
#include "modes/IContext.h"
#include "outputs/CIM_Dispatcher.h"
#include "settings/BasicDataOutputSettings.h"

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
    std::shared_ptr<INTERFACES::IContext> clone() const override { return nullptr; }
    int load(const tinyxml2::XMLDocument*) override { return 0; }
    std::string toXML() override { return std::string(); }
};

// The output hub, counting what arrives and checking the line of the last read.
class CountingHub : public CIM_Subsystem::CIM_Dispatcher {
public:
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

}  // namespace
