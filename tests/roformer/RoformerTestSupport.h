#pragma once

#include <torch/torch.h>
#include <yaml-cpp/yaml.h>

#include <vector>

#include "models/roformer/BandMaskEstimator.h"

namespace roformer_test
{
// Sets every mask head so that, whatever the tokens, it outputs the complex
// mask value for (stem, channel) = `value(stem, channel)` on every bin.
// Head layout per band: bins x channels x (re, im).
template <typename ValueOf>
void forceMasks(const std::vector<std::shared_ptr<torch::nn::Module>>& estimators, int64_t channels, ValueOf value)
{
    torch::NoGradGuard noGrad;
    for (size_t stem = 0; stem < estimators.size(); ++stem)
    {
        auto* estimator = dynamic_cast<pexora::BandMaskEstimator*>(estimators[stem].get());
        for (size_t k = 0; k < estimator->band_input_sizes.size(); ++k)
        {
            const auto size = estimator->band_input_sizes[k];
            // The last linear layer of the head's perceptron.
            torch::Tensor weight, bias;
            for (auto& p : estimator->band_heads[k]->named_parameters())
            {
                if (p.key().find("weight") != std::string::npos)
                    weight = p.value();
                else
                    bias = p.value();
            }
            weight.zero_();
            auto b = bias.view({ 2, size / (2 * channels), channels, 2 });
            for (int64_t c = 0; c < channels; ++c)
            {
                b[0].select(1, c).select(-1, 0).fill_(value(static_cast<int64_t>(stem), c));
                b[0].select(1, c).select(-1, 1).fill_(0.0);
            }
            b[1].fill_(100.0); // gate fully open
        }
    }
}

inline YAML::Node yaml(const char* text)
{
    return YAML::Load(text);
}
}
