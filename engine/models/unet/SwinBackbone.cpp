/*
 * Turns an image into one feature map per stage with shifted-window attention. Tokens travel
 * between blocks as (B, H, W, C) and are cut into windows just around the attention call. Blocks
 * at odd positions roll the map first, mask the pairs that the roll brought together and roll it
 * back afterwards. The backbone drives the blocks of each stage itself, keeps a normalized copy as
 * that stage's feature and hands the unnormalized map to the patch merging. Blocks, stages and
 * norms sit both in a registered ModuleList and in a typed vector, which share the same modules.
 */
#include "models/unet/SwinBackbone.h"

#include <stdexcept>

namespace pexora
{
namespace
{
// (B, H, W, C) -> (B * H / w * W / w, w * w, C)
torch::Tensor partitionWindows(const torch::Tensor& x, int64_t w)
{
    const auto b = x.size(0), h = x.size(1), wd = x.size(2), c = x.size(3);
    // The view throws unless H and W are whole multiples of w. An 8x8 map with w = 4 becomes 4
    // windows of 16 tokens, and the windows of one image stay consecutive, row by row, which the
    // mask in WindowAttention relies on.
    return x.view({ b, h / w, w, wd / w, w, c }).permute({ 0, 1, 3, 2, 4, 5 }).reshape({ -1, w * w, c });
}

// Undoes partitionWindows: swapping axes 2 and 3 a second time puts the rows of each window back
// in place. The caller passes b, h and wd because the window count alone does not tell them.
torch::Tensor mergeWindows(const torch::Tensor& windows, int64_t w, int64_t b, int64_t h, int64_t wd)
{
    const auto c = windows.size(-1);
    return windows.view({ b, h / w, wd / w, w, w, c }).permute({ 0, 1, 3, 2, 4, 5 }).reshape({ b, h, wd, c });
}

// Windows of a shifted map hold pieces from opposite borders: scores between
// tokens of different pieces are pushed out of the softmax.
torch::Tensor shiftMask(int64_t h, int64_t wd, int64_t w, int64_t shift, const torch::TensorOptions& options)
{
    auto regions = torch::zeros({ 1, h, wd, 1 }, options);
    // Three spans per axis, as (from, to) offsets. For a size of 8, w = 4 and a shift of 2 they
    // are [0, 4), [4, 6) and [6, 8): the last window holds two pieces that were not neighbours
    // before the roll.
    const std::vector<std::pair<int64_t, int64_t>> spans { { 0, -w }, { -w, -shift }, { -shift, 0 } };
    int64_t id = 0;
    auto bounds = [](int64_t size, std::pair<int64_t, int64_t> s) {
        auto from = s.first < 0 ? size + s.first : s.first;
        // An end of 0 stands for the full size, while a start of 0 stays 0.
        auto to = s.second <= 0 ? size + s.second : s.second;
        return std::make_pair(from, to);
    };
    for (auto rows : spans)
        for (auto cols : spans)
        {
            auto [r0, r1] = bounds(h, rows);
            auto [c0, c1] = bounds(wd, cols);
            // When the map is a single window wide the first span is empty and is skipped. The id
            // still advances, which is harmless since ids need only differ.
            if (r1 > r0 && c1 > c0)
                regions.slice(1, r0, r1).slice(2, c0, c1).fill_(static_cast<double>(id));
            ++id;
        }
    auto ids = partitionWindows(regions, w).squeeze(-1); // (nW, N)
    // Broadcasting compares each token with each other one of its window, giving (nW, N, N); a
    // nonzero difference means different pieces. Adding -100 to a score leaves it a softmax weight
    // near zero.
    auto differs = ids.unsqueeze(1) - ids.unsqueeze(2);
    return torch::zeros_like(differs).masked_fill(differs != 0, -100.0);
}
}

WindowAttention::WindowAttention(int64_t dim, int64_t heads_, int64_t window_) : heads(heads_), window(window_)
{
    if (dim % heads != 0)
        throw std::invalid_argument("window attention: " + std::to_string(heads) + " heads cannot split "
                                    + std::to_string(dim) + " channels");
    // An offset along one axis runs from -(window - 1) to window - 1, which is 2 * window - 1
    // values; a window of 7 gives 13 * 13 = 169 rows.
    relative_position_bias_table = register_parameter(
        "relative_position_bias_table", torch::randn({ (2 * window - 1) * (2 * window - 1), heads }) * 0.02);
    qkv = register_module("qkv", torch::nn::Linear(dim, 3 * dim));
    proj = register_module("proj", torch::nn::Linear(dim, dim));
    auto coords = torch::stack(torch::meshgrid({ torch::arange(window), torch::arange(window) }, "ij")).flatten(1);
    // Adding window - 1 moves the offsets to start at 0, so row and column combine into one table
    // index. With a window of 2, token 0 against token 3 is (-1, -1), shifted to (0, 0), index 0;
    // the reverse pair is (2, 2), index 2 * 3 + 2 = 8.
    auto relative = (coords.unsqueeze(2) - coords.unsqueeze(1)).permute({ 1, 2, 0 }) + (window - 1); // (N, N, 2)
    relativePositionIndex = relative.select(2, 0) * (2 * window - 1) + relative.select(2, 1);
    kernel = std::make_shared<AttentionKernel>(0.0, /*use_flash=*/true);
}

torch::Tensor WindowAttention::forward(const torch::Tensor& tokens, const c10::optional<torch::Tensor>& mask)
{
    const auto windows = tokens.size(0), n = tokens.size(1), c = tokens.size(2);
    // Becomes (3, windows, heads, N, C / heads), so that parts[0], parts[1] and parts[2] are
    // query, key and value.
    auto parts = qkv(tokens).reshape({ windows, n, 3, heads, c / heads }).permute({ 2, 0, 3, 1, 4 });
    // The index is a plain member that does not move with the module, so it is brought to the
    // tokens' device here.
    auto bias = relative_position_bias_table.index_select(0, relativePositionIndex.to(tokens.device()).flatten())
                    .view({ n, n, heads })
                    .permute({ 2, 0, 1 })
                    .unsqueeze(0); // (1, heads, N, N)
    if (mask)
    {
        const auto perImage = mask->size(0);
        // The mask covers the windows of one image and is repeated for each image: 8 windows with
        // a mask for 4 means 2 images. Heads share the mask but have their own bias.
        bias = (bias + mask->unsqueeze(1))
                   .unsqueeze(0)
                   .expand({ windows / perImage, perImage, heads, n, n })
                   .reshape({ windows, heads, n, n });
    }
    bias = bias.expand({ windows, heads, n, n }).to(tokens.scalar_type());
    auto out = kernel->forward(parts[0], parts[1], parts[2], bias.contiguous());
    return proj(out.transpose(1, 2).reshape({ windows, n, c }));
}

SwinBlock::SwinBlock(int64_t dim, int64_t heads, int64_t window_, int64_t shift_, int64_t mlpRatio)
    : window(window_), shift(shift_)
{
    norm1 = register_module("norm1", torch::nn::LayerNorm(torch::nn::LayerNormOptions({ dim })));
    attention = register_module("attention", std::make_shared<WindowAttention>(dim, heads, window));
    norm2 = register_module("norm2", torch::nn::LayerNorm(torch::nn::LayerNormOptions({ dim })));
    mlp = register_module("mlp", std::make_shared<LayerSequence>());
    mlp->appendHolder(torch::nn::Linear(dim, dim * mlpRatio));
    mlp->appendHolder(torch::nn::GELU());
    mlp->appendHolder(torch::nn::Linear(dim * mlpRatio, dim));
}

torch::Tensor SwinBlock::forward(const torch::Tensor& x)
{
    const auto b = x.size(0), h = x.size(1), wd = x.size(2);
    auto y = norm1(x);
    c10::optional<torch::Tensor> mask;
    if (shift > 0)
    {
        // The first rows and columns wrap round to the far end, so a fixed window grid now
        // straddles the old window borders.
        y = torch::roll(y, { -shift, -shift }, { 1, 2 });
        mask = shiftMask(h, wd, window, shift, y.options());
    }
    y = mergeWindows(attention->forward(partitionWindows(y, window), mask), window, b, h, wd);
    if (shift > 0)
        y = torch::roll(y, { shift, shift }, { 1, 2 });
    auto out = x + y;
    return out + mlp->forward(norm2(out));
}

PatchMerging::PatchMerging(int64_t dim)
{
    norm = register_module("norm", torch::nn::LayerNorm(torch::nn::LayerNormOptions({ 4 * dim })));
    reduction = register_module("reduction", torch::nn::Linear(torch::nn::LinearOptions(4 * dim, 2 * dim).bias(false)));
}

torch::Tensor PatchMerging::forward(const torch::Tensor& x)
{
    using torch::indexing::Slice;
    auto at = [&](int64_t r, int64_t c) {
        return x.index({ Slice(), Slice(r, torch::indexing::None, 2), Slice(c, torch::indexing::None, 2) });
    };
    // The order of the four neighbours fixes which input channels each reduction weight sees, so
    // saved weights depend on it. H and W must be even, or the slices differ in size and cat
    // throws.
    return reduction(norm(torch::cat({ at(0, 0), at(1, 0), at(0, 1), at(1, 1) }, -1)));
}

PatchEmbedding::PatchEmbedding(int64_t in, int64_t dim, int64_t patch)
{
    projection =
        register_module("projection", torch::nn::Conv2d(torch::nn::Conv2dOptions(in, dim, patch).stride(patch)));
    norm = register_module("norm", torch::nn::LayerNorm(torch::nn::LayerNormOptions({ dim })));
}

torch::Tensor PatchEmbedding::forward(const torch::Tensor& x)
{
    return norm(projection(x).permute({ 0, 2, 3, 1 }));
}

SwinStage::SwinStage(int64_t dim, int64_t depth, int64_t heads, int64_t window, int64_t mlpRatio, bool merge)
{
    blocks = register_module("blocks", torch::nn::ModuleList());
    for (int64_t i = 0; i < depth; ++i)
    {
        // With a window of 7 the shifts alternate 0, 3, 0, 3.
        blockList.push_back(std::make_shared<SwinBlock>(dim, heads, window, i % 2 == 1 ? window / 2 : 0, mlpRatio));
        blocks->push_back(blockList.back());
    }
    if (merge)
        downsample = register_module("downsample", std::make_shared<PatchMerging>(dim));
}

SwinBackbone::SwinBackbone(const SwinVariant& variant_) : variant(variant_)
{
    patch_embed = register_module(
        "patch_embed", std::make_shared<PatchEmbedding>(variant.inputChannels, variant.embedding, variant.patch));
    stages = register_module("stages", torch::nn::ModuleList());
    norms = register_module("norms", torch::nn::ModuleList());
    int64_t dim = variant.embedding;
    for (size_t i = 0; i < variant.depths.size(); ++i)
    {
        const bool last = i + 1 == variant.depths.size();
        // The heads list needs an entry for each depth. The width doubles per stage to match what
        // PatchMerging puts out: an embedding of 96 gives 96, 192, 384, 768 over four stages.
        stageList.push_back(std::make_shared<SwinStage>(dim, variant.depths[i], variant.heads[i], variant.window,
                                                        variant.mlpRatio, !last));
        stages->push_back(stageList.back());
        normList.push_back(torch::nn::LayerNorm(torch::nn::LayerNormOptions({ dim })));
        norms->push_back(normList.back());
        widths.push_back(dim);
        dim *= 2;
    }
}

int64_t SwinBackbone::sizeMultiple() const
{
    // The last stage must still hold whole windows after all halvings: patch 4, four stages and
    // window 7 give 4 * 8 * 7 = 224.
    return variant.patch * (int64_t { 1 } << (variant.depths.size() - 1)) * variant.window;
}

std::vector<torch::Tensor> SwinBackbone::forward(const torch::Tensor& image)
{
    auto x = patch_embed->forward(image);
    std::vector<torch::Tensor> features;
    for (size_t i = 0; i < stageList.size(); ++i)
    {
        for (auto& block : stageList[i]->blockList)
            x = block->forward(x);
        features.push_back(normList[i](x).permute({ 0, 3, 1, 2 }).contiguous());
        if (stageList[i]->downsample)
            x = stageList[i]->downsample->forward(x);
    }
    return features;
}
}
