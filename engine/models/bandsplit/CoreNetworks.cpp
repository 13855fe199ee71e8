/*
 * Assembles networks that estimate masks for a spectrogram and apply them to it. A network runs on
 * three children: a band split, a sequence stack and the mask estimation; both forward passes
 * refuse to start while one is not set. The multi-stem forward folds channels into the batch,
 * computes one shared representation and lets each stem's estimator turn it into a mask, while the
 * single-stem one passes x through unfolded. The virtual mask method decides how a mask meets the
 * spectrogram, so a subclass can change that step alone.
 */
#include "models/bandsplit/CoreNetworks.h"

#include <set>
#include <stdexcept>

#include "models/bandsplit/AttentionTfStack.h"
#include "models/bandsplit/BandChecks.h"
#include "models/bandsplit/ConvTfStack.h"
#include "models/bandsplit/RnnTfStack.h"

namespace pexora
{
namespace
{
// Registers a child, or swaps it if the name is taken, because register_module throws on a name
// already in use. Callers store the returned pointer, so the field and the registered child stay
// the same object.
template <typename Layer>
std::shared_ptr<Layer> setChild(torch::nn::Module& owner, const std::string& name, std::shared_ptr<Layer> layer)
{
    for (const auto& child : owner.named_children())
        if (child.key() == name)
            return owner.replace_module(name, layer);
    return owner.register_module(name, layer);
}

std::shared_ptr<BandSplitEmbedding> makeBandSplit(const CoreNetworkOptions& o)
{
    return std::make_shared<BandSplitEmbedding>(o.band_specs, o.embedding_width, o.channels, o.require_no_overlap,
                                                o.require_no_gap, o.unsupported_flag, o.joint_channel_projection);
}

// Copies only the options common to both estimator kinds; instantiate_mask_estim adds the overlap
// fields. Unset activation options become empty ones here, which SingleStemCoreBase::build undoes.
MaskEstimatorOptions estimatorOptions(const CoreNetworkOptions& o)
{
    MaskEstimatorOptions e;
    e.band_specs = o.band_specs;
    e.feature_width = o.embedding_width;
    e.hidden_width = o.hidden_width;
    e.channels = o.channels;
    e.activation_name = o.activation_name;
    e.activation_options = o.activation_options.value_or(NamedOptions {});
    e.complex_output = o.complex_output;
    e.condition_width = o.condition_width;
    return e;
}

std::shared_ptr<TfModelBase> recurrentStack(const CoreNetworkOptions& o)
{
    return std::make_shared<RnnTfStack>(o.sequence_depth, o.embedding_width, o.sequence_hidden_width, o.sequence_flag,
                                        o.sequence_kind);
}

// The masking cores fold channels into the batch before the band split.
void checkFoldedChannels(const CoreNetworkOptions& o, const std::string& owner)
{
    if (o.channels != MaskingCoreNetwork::folded_channels)
        throw std::invalid_argument(owner + ": in_channels must be 1 (channels are separated one by one), not "
                                    + std::to_string(o.channels));
}

// Both fail before any estimator is built.
void checkOverlapInputs(const CoreNetworkOptions& o, const std::string& owner)
{
    if (!o.band_weights)
        throw std::invalid_argument(owner + ": overlapping bands need band weights (freq_weights)");
    if (!o.freq_bins)
        throw std::invalid_argument(owner + ": overlapping bands need the bin count (freq_bin_count)");
}
}

void CoreNetworkBase::setBandSplitLayer(std::shared_ptr<BandSplitEmbedding> layer)
{
    band_split_layer = setChild(*this, "band_split_layer", std::move(layer));
}

void CoreNetworkBase::setSequenceLayer(std::shared_ptr<TfModelBase> layer)
{
    sequence_layer = setChild(*this, "sequence_layer", std::move(layer));
}

// Stem names become keys of the module dictionary, where a repeated key would overwrite the
// earlier estimator while the estimators list kept both.
void checkStemNames(const std::vector<std::string>& stem_names, const std::string& owner)
{
    std::set<std::string> seen;
    for (const auto& name : stem_names)
    {
        if (name.empty())
            throw std::invalid_argument(owner + ": a stem name is empty");
        if (name == MaskingCoreNetwork::reserved_stem_name)
            throw std::invalid_argument(owner + ": '" + name + "' is reserved for the mixture, not a stem name");
        if (!seen.insert(name).second)
            throw std::invalid_argument(owner + ": stem '" + name + "' is listed twice");
    }
}

CoreNetworkResult MaskingCoreNetwork::forward(const torch::Tensor& x, const c10::optional<torch::Tensor>& condition,
                                              bool)
{
    TORCH_CHECK(x.dim() == 4, "core network: expected batch x channels x bins x frames, got ", x.sizes());
    TORCH_CHECK(band_split_layer && sequence_layer && !mask_estimators.is_empty(),
                "core network: its layers were never built");
    const auto sizes = x.sizes().vec();
    // A batch of 2 stereo spectrograms, 2 x 2 x 1025 x 100, becomes 4 x 1 x 1025 x 100; the saved
    // sizes undo this after masking.
    auto xr = x.reshape({ folded_size, folded_channels, x.size(2), x.size(3) });
    auto q = sequence_layer->forward(band_split_layer->forward(xr));
    CoreNetworkResult result;
    for (auto& [stem, estimator] : estimators)
        result.spectrogram.emplace_back(stem, mask(xr, estimator->forward(q, condition)).reshape(sizes));
    return result;
}

void MaskingCoreNetwork::instantiate_bandsplit(const CoreNetworkOptions& o)
{
    checkFoldedChannels(o, "core network");
    setBandSplitLayer(makeBandSplit(o));
}

// The new estimators are installed only at the end, so a refused call leaves the current ones in
// place.
void MaskingCoreNetwork::instantiate_mask_estim(const CoreNetworkOptions& o)
{
    checkStemNames(o.stem_names, "core network");
    auto e = estimatorOptions(o);
    std::vector<std::pair<std::string, std::shared_ptr<OverlappingMaskEstimator>>> built;
    if (o.overlapping_bands)
    {
        checkOverlapInputs(o, "core network");
        if (o.mult_add_masks)
            throw std::invalid_argument(
                "core network: mult_add_masks (mask_switch_3) needs masks with a multiplicative "
                "and an additive part, which no mask estimator delivers");
        e.band_weights = o.band_weights;
        e.freq_bins = o.freq_bins;
        e.use_band_weights = o.use_band_weights;
        for (const auto& stem : o.stem_names)
            built.emplace_back(stem, std::make_shared<OverlappingMaskEstimator>(e));
    }
    else
    {
        // Band masks joined side by side must cover the spectrum exactly.
        if (o.freq_bins)
            check_side_by_side(o.band_specs, *o.freq_bins);
        for (const auto& stem : o.stem_names)
            built.emplace_back(stem, std::make_shared<NonOverlappingMaskEstimator>(e));
    }
    setMaskEstimators(std::move(built));
}

// Keeps the estimators in two places that must change together: the registered dictionary makes
// their parameters part of the network, and the typed list gives forward the stem order and a
// callable pointer. The list is moved last because the loop reads it. A fresh dictionary replaces
// the earlier one whole, so old stems do not linger.
void MaskingCoreNetwork::setMaskEstimators(
    std::vector<std::pair<std::string, std::shared_ptr<OverlappingMaskEstimator>>> built)
{
    torch::nn::ModuleDict dict;
    for (const auto& [stem, estimator] : built)
        dict->update({ { stem, estimator } });
    mask_estimators = torch::nn::ModuleDict(setChild(*this, "mask_estimators", dict.ptr()));
    estimators = std::move(built);
}

MultiStemCoreA::MultiStemCoreA(const CoreNetworkOptions& o)
{
    instantiate_bandsplit(o);
    setSequenceLayer(recurrentStack(o));
    if (o.mult_add_masks)
        throw std::invalid_argument("MultiStemCoreA: mult_add_masks (mask_switch_3) needs masks with a multiplicative "
                                    "and an additive part, which no mask estimator delivers");
    mult_add_masks = o.mult_add_masks;
    instantiate_mask_estim(o);
}

torch::Tensor MultiStemCoreA::mask(const torch::Tensor& x, const torch::Tensor& m)
{
    return mult_add_masks ? _mult_add_mask(x, m) : MaskingCoreNetwork::mask(x, m);
}

// select drops the last axis, so both parts have four axes like x. A bin of 2 with parts 0.5 and
// 0.1 gives 2 x 0.5 + 0.1 = 1.1.
torch::Tensor MultiStemCoreA::_mult_add_mask(const torch::Tensor& x, const torch::Tensor& m)
{
    TORCH_CHECK(m.dim() == 5, "mult-add mask: expected five axes, the last holding the two parts, got ", m.sizes());
    return x * m.select(-1, 0) + m.select(-1, 1);
}

MultiStemCoreB::MultiStemCoreB(const CoreNetworkOptions& o)
{
    instantiate_bandsplit(o);
    setSequenceLayer(std::make_shared<AttentionTfStack>(o.sequence_depth, o.embedding_width, o.sequence_hidden_width,
                                                        o.sequence_flag, o.sequence_real_option));
    instantiate_mask_estim(o);
}

MultiStemCoreC::MultiStemCoreC(const CoreNetworkOptions& o)
{
    instantiate_bandsplit(o);
    setSequenceLayer(std::make_shared<ConvTfStack>(o.sequence_depth, o.embedding_width, o.sequence_hidden_width,
                                                   o.sequence_flag, o.sequence_real_option));
    instantiate_mask_estim(o);
}

namespace
{
// Sliding windows and their overlap-add, one per bin (stride 1, half-kernel
// padding), on real or complex tensors.
torch::Tensor windows(const torch::Tensor& x, int64_t kf, int64_t kt)
{
    namespace F = torch::nn::functional;
    // For an odd kernel this padding yields one window per bin: with kf = 3 and 10 bins, 10 + 2 -
    // 3 + 1 = 10. The result has the axes batch, C x kf x kt and f x t.
    const auto options = F::UnfoldFuncOptions({ kf, kt }).padding({ (kf - 1) / 2, (kt - 1) / 2 }).stride(1);
    if (x.is_complex())
        return torch::complex(F::unfold(torch::real(x), options), F::unfold(torch::imag(x), options));
    return F::unfold(x, options);
}

torch::Tensor overlapAdd(const torch::Tensor& y, int64_t f, int64_t t, int64_t kf, int64_t kt)
{
    namespace F = torch::nn::functional;
    const auto options = F::FoldFuncOptions({ f, t }, { kf, kt }).padding({ (kf - 1) / 2, (kt - 1) / 2 }).stride(1);
    // fold only sums, so folding the real and imaginary parts apart equals folding the complex
    // values.
    if (y.is_complex())
        return torch::complex(F::fold(torch::real(y), options), F::fold(torch::imag(y), options));
    return F::fold(y, options);
}
}

// Each window is weighted by the kernel stored at its centre bin and added back where it came
// from. An output bin is therefore its own x value times the sum of the weights its covering
// windows give it; no neighbour's value mixes in. The sum is not divided by the window count: a 3
// x 3 kernel of ones turns an inner bin into 9x and a corner bin into 4x.
torch::Tensor KernelMaskCoreBase::mask(const torch::Tensor& x, const torch::Tensor& m)
{
    TORCH_CHECK(m.dim() == 6, "kernel mask: expected (M0, C, KF, KT, F, T), got ", m.sizes());
    const auto c = m.size(1), kf = m.size(2), kt = m.size(3), f = m.size(4), t = m.size(5);
    // An even size breaks the one-window-per-bin count: kf = 2 pads by 0 and yields f - 1 rows,
    // which do not fit the reshape to f.
    TORCH_CHECK(kf % 2 == 1 && kt % 2 == 1, "kernel mask: kernel sizes must be odd, got ", kf, " x ", kt);
    // unfold orders its second axis as channel, kernel row, kernel column, which lets a plain
    // reshape separate them.
    auto y = windows(x, kf, kt).reshape({ folded_size, c, kf, kt, f, t }) * m;
    y = y.reshape({ folded_size, c * kf * kt, f * t });
    return overlapAdd(y, f, t, kf, kt).reshape({ folded_size, c, f, t });
}

// Gathers the neighbours of each bin, weighted by the kernel stored at the output bin: along the
// bins, out[r] sums m[i] times x[r + i - pf], and likewise along the frames. Unlike mask, it mixes
// values of different bins.
torch::Tensor KernelMaskCoreBase::old_mask(const torch::Tensor& x, const torch::Tensor& m)
{
    TORCH_CHECK(x.dim() == 4 && m.dim() == 6, "kernel mask: expected x of four axes and m of six, got ", x.sizes(),
                " and ", m.sizes());
    // A complex mask on a real x needs a complex sum, hence the promoted type.
    auto out = torch::zeros_like(x, x.options().dtype(torch::promote_types(x.scalar_type(), m.scalar_type())));
    const auto f = x.size(2), t = x.size(3), kf = m.size(0), kt = m.size(1);
    const auto pf = (kf - 1) / 2, pt = (kt - 1) / 2;
    using torch::indexing::Slice;
    for (int64_t i = 0; i < kf; ++i)
        for (int64_t j = 0; j < kt; ++j)
        {
            // For kf = 3 and i = 0, di is 1: after the roll, row r holds x[r - 1]. Row 0 would
            // hold the last bin wrapped round, so rows starts at 1. For i = 2, di is -1 and the
            // last row is left out instead.
            const auto di = pf - i, dj = pt - j;
            auto shifted = torch::roll(x, { di, dj }, { 2, 3 });
            const auto rows = Slice(std::max<int64_t>(0, di), std::min(f, f + di));
            const auto cols = Slice(std::max<int64_t>(0, dj), std::min(t, t + dj));
            auto term =
                shifted.index({ Slice(), Slice(), rows, cols }) * m[i][j].index({ Slice(), Slice(), rows, cols });
            // Indexing with slices gives a view, so the addition writes into out itself.
            out.index({ Slice(), Slice(), rows, cols }) += term;
        }
    return out;
}

KernelMaskCoreA::KernelMaskCoreA(const CoreNetworkOptions& o)
{
    checkFoldedChannels(o, "KernelMaskCoreA");
    setBandSplitLayer(makeBandSplit(o));
    setSequenceLayer(recurrentStack(o));
    checkStemNames(o.stem_names, "KernelMaskCoreA");
    if (!o.overlapping_bands)
        throw std::invalid_argument("KernelMaskCoreA: needs overlapping bands");
    checkOverlapInputs(o, "KernelMaskCoreA");
    throw std::invalid_argument("KernelMaskCoreA: its kernel-mask estimator (KernelMaskEstimator) has no defined "
                                "form, so this network cannot be built");
}

torch::Tensor SingleStemCoreBase::forward(const torch::Tensor& x)
{
    TORCH_CHECK(band_split_layer && sequence_layer && mask_estimators, "core network: its layers were never built");
    return mask(x, mask_estimators->forward(sequence_layer->forward(band_split_layer->forward(x))));
}

void SingleStemCoreBase::build(const CoreNetworkOptions& o, std::shared_ptr<TfModelBase> stack)
{
    setBandSplitLayer(makeBandSplit(o));
    setSequenceLayer(std::move(stack));
    auto e = estimatorOptions(o);
    // Passes unset options on as unset, where estimatorOptions had put empty ones, so the
    // estimator receives exactly what the caller gave.
    e.activation_options = o.activation_options;
    mask_estimators = setChild(*this, "mask_estimators", std::make_shared<NonOverlappingMaskEstimator>(e));
}

SingleStemCoreA::SingleStemCoreA(const CoreNetworkOptions& o)
{
    build(o, recurrentStack(o));
}

SingleStemCoreB::SingleStemCoreB(const CoreNetworkOptions& o)
{
    build(o, std::make_shared<AttentionTfStack>(o.sequence_depth, o.embedding_width, o.sequence_hidden_width,
                                                o.sequence_flag, o.sequence_real_option));
}
}
