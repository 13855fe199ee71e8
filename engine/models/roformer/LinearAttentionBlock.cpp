/*
 * Attends over the feature axis rather than the token axis: the normalised input is projected to
 * queries, keys and values laid out as (b, h, d, n), queries and keys are normalised, and the
 * kernel's result is merged back to the input width. The input is not added to the result here, so
 * a residual sum is up to the caller.
 */
#include "models/roformer/LinearAttentionBlock.h"

namespace pexora
{
namespace
{
// (b, n, (qkv h d)) -> (qkv, b, h, d, n): each head's features become the
// attended positions.
class SplitHeadsByFeature : public torch::nn::Module
{
public:
    explicit SplitHeadsByFeature(int64_t heads_) : heads(heads_) {}
    torch::Tensor forward(const torch::Tensor& x)
    {
        // The -1 resolves to the head width: a row of 768 with 8 heads becomes 3 x 8 x 32.
        return x.view({ x.size(0), x.size(1), 3, heads, -1 }).permute({ 2, 0, 3, 4, 1 });
    }

private:
    int64_t heads;
};

// (b, h, d, n) -> (b, n, (h d))
class MergeHeadsByFeature : public torch::nn::Module
{
public:
    torch::Tensor forward(const torch::Tensor& x)
    {
        return x.permute({ 0, 3, 1, 2 }).reshape({ x.size(0), x.size(3), -1 });
    }
};
}

LinearAttentionBlock::LinearAttentionBlock(int64_t width, int64_t head_width, int64_t head_count, double scale,
                                           bool use_flash, double dropout_prob)
{
    const auto inner = head_count * head_width;
    norm = register_module("norm", std::make_shared<ScaledL2Norm>(width));
    qkv_projection = std::make_shared<LayerSequence>();
    qkv_projection->appendHolder(torch::nn::Linear(torch::nn::LinearOptions(width, 3 * inner).bias(false)));
    qkv_projection->append(std::make_shared<SplitHeadsByFeature>(head_count));
    register_module("qkv_projection", qkv_projection);
    temperature = register_parameter("temperature", torch::ones({ head_count, 1, 1 }));
    kernel = register_module("kernel", std::make_shared<AttentionKernel>(dropout_prob, use_flash, scale));
    output_projection = std::make_shared<LayerSequence>();
    output_projection->append(std::make_shared<MergeHeadsByFeature>());
    output_projection->appendHolder(torch::nn::Linear(torch::nn::LinearOptions(inner, width).bias(false)));
    register_module("output_projection", output_projection);
}

torch::Tensor LinearAttentionBlock::forward(const torch::Tensor& x)
{
    auto qkv = qkv_projection->forward(norm->forward(x));
    auto q = l2norm(qkv[0]);
    auto k = l2norm(qkv[1]);
    auto v = qkv[2];
    // exp keeps the factor positive whatever value the parameter takes; its initial 1 gives e,
    // about 2.718. Scaling the queries alone scales every query-key product of the head.
    q = q * temperature.exp();
    return output_projection->forward(kernel->forward(q, k, v));
}
}
