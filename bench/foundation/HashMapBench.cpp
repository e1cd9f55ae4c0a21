// HashMap inserts and look-ups of 10^6 20-byte keys against std::unordered_map.
#include "foundation/containers/HashMap.h"
#include "foundation/core/VantrelObject.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Fills a HashMap and a std::unordered_map with the same seeded random keys, each mapped to a
// heap-allocated VantrelInt, and times filling and finding separately. The keys are built once and
// shared by all four benchmarks. The insert runs build a new map in each pass and destroy it with
// the clock stopped; the look-up runs fill theirs before the loop.
constexpr int kKeys = 1000000;
// A prime near the key count, so that chains stay short as a caller sizing the table would.
constexpr uint32_t kBuckets = 1000003;

const std::vector<std::string> &keys() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> k;
        k.reserve(kKeys);
        // The fixed seed gives both maps the same keys in every run. With 36^20 possible keys,
        // duplicates are not a practical concern.
        std::mt19937 rng(20);
        static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        for (int i = 0; i < kKeys; ++i) {
            std::string s(20, ' ');
            for (char &c : s)
                c = alphabet[rng() % 36];
            k.push_back(std::move(s));
        }
        return k;
    }();
    return all;
}

std::unique_ptr<vantrel::HashMap> filledMap() {
    // The table gets its bucket count at once, about one key per bucket, whereas the standard map
    // below starts empty and pays for rehashing as it grows.
    auto map = std::make_unique<vantrel::HashMap>(kBuckets);
    int i = 0;
    for (const auto &k : keys())
        map->insert(k.c_str(), new vantrel::VantrelInt(i++));
    return map;
}

std::unordered_map<std::string, std::unique_ptr<vantrel::VantrelInt>> filledStdMap() {
    std::unordered_map<std::string, std::unique_ptr<vantrel::VantrelInt>> map;
    int i = 0;
    for (const auto &k : keys())
        map[k] = std::make_unique<vantrel::VantrelInt>(i++);
    return map;
}

void HashMapInsert_vantrel(benchmark::State &state) {
    // Builds the keys before the loop; otherwise the first pass would be timed with their making.
    keys();
    for (auto _ : state) {
        auto map = filledMap();
        benchmark::DoNotOptimize(map.get());
        // Destroying a million entries would blur the cost of inserting them.
        state.PauseTiming();
        map.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kKeys);
}

void HashMapInsert_std(benchmark::State &state) {
    keys();
    for (auto _ : state) {
        auto map = filledStdMap();
        benchmark::DoNotOptimize(map.size());
        state.PauseTiming();
        map.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kKeys);
}

void HashMapLookup_vantrel(benchmark::State &state) {
    auto map = filledMap();
    for (auto _ : state) {
        int64_t sum = 0;
        // Every key is present, so the result is used without a null check. Summing the values
        // makes each look-up count: with distinct keys the sum is 0 + 1 + ... + 999999 =
        // 499999500000.
        for (const auto &k : keys())
            sum += static_cast<vantrel::VantrelInt *>(map->lookup(k.c_str()))->m_value;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kKeys);
}

void HashMapLookup_std(benchmark::State &state) {
    auto map = filledStdMap();
    for (auto _ : state) {
        // The same keys in the same order as above, so both maps are probed alike.
        int64_t sum = 0;
        for (const auto &k : keys())
            sum += map.find(k)->second->m_value;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kKeys);
}

} // namespace

// One pass each: a pass already covers 10^6 operations.
BENCHMARK(HashMapInsert_vantrel)
    ->Name("HashMapInsert/vantrel")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(HashMapInsert_std)
    ->Name("HashMapInsert/std_unordered_map")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(HashMapLookup_vantrel)
    ->Name("HashMapLookup/vantrel")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(HashMapLookup_std)
    ->Name("HashMapLookup/std_unordered_map")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
