/*
 * Shared helpers that shrink RoFormer options, build small mask estimators and check the path from
 * masks to audio. The main check overwrites the last layer of each mask head with a known
 * constant, runs the caller's forward function on noise and expects scaled copies of the input.
 * Because the network is passed as a function and a list of estimators, one check can serve
 * different models.
 */
#include "RoformerTestSupport.h"

#include <gtest/gtest.h>

#include "models/roformer/BandMaskEstimator.h"

namespace roformer_test
{
namespace
{
// Sets every mask head so that, whatever the tokens, it outputs the complex
// mask value for (stem, channel) = `value(stem, channel)` on every bin.
// Head layout per band: bins x channels x (re, im).
void forceMasks(torch::nn::ModuleList estimators, int64_t channels, const MaskValue& value)
{
    // Writing in place to parameters that require gradients is an error while autograd records.
    torch::NoGradGuard noGrad;
    for (size_t stem = 0; stem < estimators->size(); ++stem)
    {
        auto* estimator = dynamic_cast<pexora::BandMaskEstimator*>(estimators->ptr(stem).get());
        for (size_t k = 0; k < estimator->band_input_sizes.size(); ++k)
        {
            const auto size = estimator->band_input_sizes[k];
            // The last linear layer of the head's perceptron.
            torch::Tensor weight, bias;
            // Parameters come in registration order and later ones overwrite earlier ones, which
            // leaves the last layer's weight and bias. The tensors share storage with the module,
            // so the writes below change the network itself.
            for (auto& p : estimator->band_heads[k]->named_parameters())
            {
                if (p.key().find("weight") != std::string::npos)
                    weight = p.value();
                else
                    bias = p.value();
            }
            // With zero weights the layer returns its bias, whatever the earlier layers compute.
            weight.zero_();
            // The bias holds mask values in its first half and gate inputs in its second. For 5
            // stereo bins the size is 20, and the 40 entries are viewed as 2 x 5 x 2 x 2.
            auto b = bias.view({ 2, size / (2 * channels), channels, 2 });
            for (int64_t c = 0; c < channels; ++c)
            {
                b[0].select(1, c).select(-1, 0).fill_(value(static_cast<int64_t>(stem), c));
                // A zero imaginary part makes the mask a plain gain that does not shift the phase.
                b[0].select(1, c).select(-1, 1).fill_(0.0);
            }
            // The sigmoid of 100 is 1 in float precision, so the values pass unchanged.
            b[1].fill_(100.0); // gate fully open
        }
    }
}
}

// Overwrites these fields, so callers set their own group count or depths afterwards. The hop uses
// integer division: 32 gives 8, 128 gives 32.
void shrinkForTests(pexora::RoformerSharedOptions& o, int64_t width, int64_t headWidth, int64_t fftSize)
{
    o.width = width;
    o.group_count = 1;
    o.time_depth = 1;
    o.band_depth = 1;
    o.head_width = headWidth;
    o.head_count = 2;
    o.fft_size = fftSize;
    o.hop_size = fftSize / 4;
    o.window_length = fftSize;
}

void expectForcedMasksScaleTheInput(torch::nn::ModuleList estimators,
                                    const std::function<torch::Tensor(const torch::Tensor&)>& forward, MaskCase layout,
                                    const ForcedMaskRun& run)
{
    const auto [stereo, stems] = layout;
    const int64_t channels = stereo ? 2 : 1;
    // The estimators keep the forced values after the check.
    forceMasks(estimators, channels, run.value);

    torch::manual_seed(run.seed);
    auto mixture = torch::randn({ run.batch, channels, run.samples });
    torch::NoGradGuard noGrad;
    auto out = forward(mixture);
    // A single-stem network returns no stem axis; one is inserted so that the loop below handles
    // both layouts.
    if (stems == 1)
    {
        ASSERT_EQ(out.sizes(), (std::vector<int64_t> { run.batch, channels, run.samples }));
        out = out.unsqueeze(1);
    }
    ASSERT_EQ(out.sizes(), (std::vector<int64_t> { run.batch, stems, channels, run.samples }));
    // The transform is linear, so a constant real mask of 0.5 on all bins must give back half the
    // mixture. The tolerance covers rounding in the transform and its inverse.
    for (int64_t s = 0; s < stems; ++s)
        for (int64_t c = 0; c < channels; ++c)
            EXPECT_TRUE(
                torch::allclose(out.select(1, s).select(1, c), mixture.select(1, c) * run.value(s, c), 1e-4, 1e-4))
                << "stem " << s << " channel " << c;
}

// Two channels with bins {5, 6} give sizes {20, 24} and 11 bins in total.
MaskBands maskBands(int64_t channels, const std::vector<int64_t>& bins)
{
    MaskBands bands;
    for (auto w : bins)
    {
        bands.sizes.push_back(2 * channels * w);
        bands.bins += w;
    }
    return bands;
}

std::vector<std::shared_ptr<pexora::BandMaskEstimator>> randomMaskEstimators(int count, int64_t width,
                                                                             const std::vector<int64_t>& sizes)
{
    std::vector<std::shared_ptr<pexora::BandMaskEstimator>> estimators;
    for (int s = 0; s < count; ++s)
    {
        estimators.push_back(std::make_shared<pexora::BandMaskEstimator>(width, sizes, 1, 1));
        // Biases are redrawn along with the weights. No seed is set here, so a caller that needs
        // repeatable numbers seeds torch first.
        for (auto& p : estimators.back()->parameters())
            p.data().normal_(0.0, 0.5);
    }
    return estimators;
}
}
