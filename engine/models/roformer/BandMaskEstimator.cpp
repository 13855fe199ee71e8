/*
 * Turns transformer tokens into mask values with one small network per band. For each band the
 * constructor builds a perceptron and a gate, and keeps the head both in the registered module
 * list and in the typed vector that forward calls. forward runs head k on token k and joins the
 * results along the last axis. The search for single-layer perceptrons comes last in the
 * constructor because it reads the finished heads.
 */
#include "models/roformer/BandMaskEstimator.h"

namespace pexora
{
std::shared_ptr<LayerSequence> MLP(int64_t input_width, int64_t output_width, std::optional<int64_t> hidden_width,
                                   int64_t depth, MlpDepthRule rule)
{
    const auto hidden = hidden_width.value_or(input_width);
    // With depth 2 the band-split rule gives the chain input, hidden, output (two linear layers)
    // and the mel-band rule input, hidden, hidden, output (three). A count of zero or less leaves
    // one linear layer.
    const auto repeats = rule == MlpDepthRule::BandSplit ? depth - 1 : depth;
    std::vector<int64_t> chain { input_width };
    for (int64_t i = 0; i < repeats; ++i)
        chain.push_back(hidden);
    chain.push_back(output_width);

    auto sequence = std::make_shared<LayerSequence>();
    for (size_t i = 0; i + 1 < chain.size(); ++i)
    {
        sequence->appendHolder(torch::nn::Linear(chain[i], chain[i + 1]));
        if (i + 2 < chain.size())
            sequence->appendHolder(torch::nn::Tanh());
    }
    return sequence;
}

BandMaskEstimator::BandMaskEstimator(int64_t width, std::vector<int64_t> sizes, int64_t depth, int64_t expansion,
                                     MlpDepthRule rule)
    : band_input_sizes(std::move(sizes))
{
    band_heads = register_module("band_heads", torch::nn::ModuleList());
    const auto hidden = width * expansion;
    for (auto size : band_input_sizes)
    {
        auto head = std::make_shared<LayerSequence>();
        head->append(MLP(width, 2 * size, hidden, depth, rule));
        // The gate halves the last axis, so a band of size 8 needs 16 perceptron outputs.
        head->appendHolder(torch::nn::GLU(torch::nn::GLUOptions(-1)));
        band_heads->push_back(head);
        heads.push_back(head);
    }
    singleLayers = findSingleLayerPerceptrons();
}

torch::Tensor BandMaskEstimator::forward(const torch::Tensor& x)
{
    auto bands = x.unbind(-2);
    std::vector<torch::Tensor> outputs;
    const auto count = std::min(bands.size(), heads.size());
    outputs.reserve(count);
    for (size_t k = 0; k < count; ++k)
        outputs.push_back(heads[k]->forward(bands[k]));
    return torch::cat(outputs, -1);
}

std::vector<std::shared_ptr<torch::nn::Module>> BandMaskEstimator::perceptronLayers(std::size_t band) const
{
    const auto parts = heads.at(band)->children(); // perceptron, gate
    return parts.empty() ? decltype(parts) {} : parts.front()->children();
}

std::vector<torch::nn::Linear> BandMaskEstimator::findSingleLayerPerceptrons() const
{
    std::vector<torch::nn::Linear> linears;
    for (std::size_t band = 0; band < heads.size(); ++band)
    {
        const auto layers = perceptronLayers(band);
        auto linear = layers.size() == 1 ? std::dynamic_pointer_cast<torch::nn::LinearImpl>(layers.front()) : nullptr;
        // One band with more layers, or another layer type, empties the whole list: a caller gets
        // an entry for every band or none.
        if (!linear)
            return {};
        linears.emplace_back(linear);
    }
    return linears;
}
}
