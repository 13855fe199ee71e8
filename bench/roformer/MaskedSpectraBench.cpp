// The stems' masked spectra of one chunk batch of the shipped configuration
// (every stem's band products, gates and the product with the mixture) on
// two threads, with the products in float32 (argument 0) and in bfloat16 as
// the main job runs them where the CPU has the instructions (argument 1).
#include <benchmark/benchmark.h>
#include <torch/torch.h>
#include <yaml-cpp/yaml.h>

#include "models/common/DerivedTensors.h"
#include "models/common/MixedPrecision.h"
#include "models/roformer/StemMaskHeads.h"

namespace
{
void BM_MaskedStemSpectra(benchmark::State& state)
{
    const bool bfloat16 = state.range(0) != 0;
    if (bfloat16 && !pexora::cpuHasBfloat16Products())
    {
        state.SkipWithError("no bfloat16 products on this CPU");
        return;
    }
    const auto config = YAML::LoadFile(PEXORA_SHIPPED_CONFIG);
    const auto model = config["model"];
    const auto chunk = config["audio"]["chunk_size"].as<int64_t>();
    const auto batch = config["inference"]["batch_size"].as<int64_t>();
    const auto width = model["width"].as<int64_t>();
    const auto hop = model["hop_size"].as<int64_t>();
    const int64_t channels = model["is_stereo"].as<bool>(false) ? 2 : 1;
    const auto stems = model["stem_count"].as<int64_t>();
    std::vector<int64_t> sizes;
    int64_t bins = 0;
    for (const auto& w : model["band_widths"])
    {
        sizes.push_back(2 * channels * w.as<int64_t>());
        bins += w.as<int64_t>();
    }
    const auto frames = chunk / hop + 1;
    torch::set_num_threads(2);
    torch::manual_seed(0);
    std::vector<std::shared_ptr<pexora::BandMaskEstimator>> estimators;
    for (int64_t s = 0; s < stems; ++s)
    {
        estimators.push_back(std::make_shared<pexora::BandMaskEstimator>(width, sizes, 1, 1));
        if (bfloat16)
            pexora::convertLinearLayersToBfloat16(*estimators.back());
    }
    pexora::DerivedTensors weights;
    pexora::MixedPrecisionContext mixedPrecision(bfloat16);
    torch::InferenceMode inference;
    auto tokens = torch::randn({ batch, frames, static_cast<int64_t>(sizes.size()), width });
    auto spectrum = torch::randn({ batch, channels, bins, frames }, torch::kComplexFloat);
    benchmark::DoNotOptimize(pexora::maskedStemSpectra(estimators, tokens, spectrum, &weights));
    for (auto _ : state)
        benchmark::DoNotOptimize(pexora::maskedStemSpectra(estimators, tokens, spectrum, &weights));
}
BENCHMARK(BM_MaskedStemSpectra)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
}
