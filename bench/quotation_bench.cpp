// CalculateQuotation, ns per call: on the sample price list and on a table of 100 000 brands
// (where the seven look-ups leave the cache), for a full order (five place-setting pieces and
// a platter, quantity 4: both rules and both messages) and for a single piece.
//
//   quotation_bench [benchmark flags] --price-list=BRANDS:PATH ...

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "bench/BenchFiles.h"
#include "catalogue/PriceList.h"
#include "catalogue/Quotation.h"

namespace {

struct Case {
    const char* name;
    std::array<std::int16_t, 6> pieces;
    std::int16_t quantity;
};

constexpr Case kCases[] = {
    {"place_setting_and_platter_x4", {1, 1, 1, 1, 1, 1}, 4},
    {"one_cup_x2", {0, 0, 0, 1, 0, 0}, 2},
};

void Quote(benchmark::State& state, const dishmere::PriceList* list, const Case* order_case) {
    const dishmere::NumberSeparators separators;
    // Walk through the brands, as a counter does over a day, rather than pricing one brand
    // whose keys stay in the cache. The orders are made beforehand, outside the timing.
    std::vector<dishmere::Order> orders(std::min<std::size_t>(list->brands.size(), 4096));
    for (std::size_t i = 0; i < orders.size(); ++i) {
        dishmere::Order& order = orders[i];
        order.brand = list->brands[(i * 7919) % list->brands.size()];
        order.pieces = order_case->pieces;
        order.quantity = order_case->quantity;
        order.quantityOptions = {order.quantity == 1, order.quantity == 2, order.quantity == 4,
                                 order.quantity == 8};
    }
    std::size_t next = 0;
    for (auto _ : state) {
        dishmere::Quotation quotation = CalculateQuotation(orders[next], list->prices, separators);
        if (++next == orders.size()) next = 0;
        if (!quotation.priceCaption) {
            state.SkipWithError("the order gave no price");
            break;
        }
        benchmark::DoNotOptimize(quotation);
    }
}

void QuoteSameBrand(benchmark::State& state, const dishmere::PriceList* list,
                    const Case* order_case) {
    const dishmere::NumberSeparators separators;
    dishmere::Order order;
    order.brand = list->brands[0];
    order.pieces = order_case->pieces;
    order.quantity = order_case->quantity;
    order.quantityOptions = {order.quantity == 1, order.quantity == 2, order.quantity == 4,
                             order.quantity == 8};
    for (auto _ : state) {
        dishmere::Quotation quotation = CalculateQuotation(order, list->prices, separators);
        if (!quotation.priceCaption) {
            state.SkipWithError("the order gave no price");
            break;
        }
        benchmark::DoNotOptimize(quotation);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    benchmark::Initialize(&argc, argv);
    std::vector<dishmere::bench::PriceListFile> files;
    if (!dishmere::bench::TakePriceListArguments(argc, argv, files) || files.empty()) return 2;
    static std::vector<dishmere::PriceList> lists;
    lists.reserve(files.size());
    for (const auto& file : files) {
        dishmere::PriceListResult result = dishmere::ReadPriceListFile(file.path);
        if (!std::holds_alternative<dishmere::PriceList>(result)) {
            std::fprintf(stderr, "quotation_bench: %s cannot be read\n", file.path.c_str());
            return 1;
        }
        lists.push_back(std::move(std::get<dishmere::PriceList>(result)));
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (const Case& order_case : kCases) {
            const std::string suffix =
                std::string("/") + order_case.name + "/brands:" + std::to_string(files[i].brands);
            benchmark::RegisterBenchmark(("CalculateQuotation/same_brand" + suffix).c_str(),
                                         QuoteSameBrand, &lists[i], &order_case);
            benchmark::RegisterBenchmark(("CalculateQuotation/brand_walk" + suffix).c_str(), Quote,
                                         &lists[i], &order_case);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
