#pragma once

#include <torch/torch.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/roformer/AttentionKernel.h"

namespace pexora
{
// The cross-domain transformer's 31 construction values, in their order.
// Options marked "no meaning" are accepted and checked for type only: they
// steer training-time behaviour or attention variants this engine does not
// have (learned or shifted position tables, group normalisations, sparse
// attention masks).
struct CrossDomainTransformerOptions
{
    int64_t width = 512;                                // 1: channels of both branches
    std::string position_embedding = "sin";             // 2: "sin", the only kind
    double feed_forward_scale = 4.0;                    // 3: feed-forward width / width
    int64_t head_count = 8;                             // 4
    int64_t layer_count = 5;                            // 5: layers per branch
    bool cross_first = false;                           // 6: layer 0 is a cross-attention layer
    double dropout = 0.0;                               // 7: attention and feed-forward dropout
    int64_t max_positions = 10000;                      // 8: no meaning
    bool norm_in = true;                                // 9: layer norm of each branch's input
    bool norm_in_group = false;                         // 10: no meaning
    bool group_norm = false;                            // 11: no meaning
    bool norm_first = true;                             // 12: pre-norm layers (else post-norm)
    bool norm_out = true;                               // 13: layer norm of each branch's output
    double max_period = 10000.0;                        // 14: longest sinusoid period of the position code
    double weight_decay = 0.0;                          // 15: no meaning
    std::optional<double> learning_rate;                // 16: no meaning
    bool layer_scale = true;                            // 17: learned per-channel residual scales
    bool gelu = true;                                   // 18: GELU (else ReLU) in the feed-forward
    int64_t random_shift = 0;                           // 19: no meaning
    double position_weight = 1.0;                       // 20: scale of the position code
    bool option_21 = true;                              // 21: no meaning
    bool option_22 = true;                              // 22: no meaning
    std::vector<double> option_23 { 5000.0, 1.0, 1.4 }; // 23: no meaning
    bool option_24 = false;                             // 24: no meaning
    bool option_25 = false;                             // 25: no meaning
    std::string option_26 = "diag";                     // 26: no meaning
    int64_t option_27 = 42;                             // 27: no meaning
    int64_t option_28 = 500;                            // 28: no meaning
    int64_t option_29 = 50;                             // 29: no meaning
    bool option_30 = false;                             // 30: no meaning
    bool option_31 = false;                             // 31: no meaning
};

// One layer of one branch: self-attention over the branch's own tokens, or
// cross-attention from them to the other branch's. Tokens are (B, N, width).
// Members: norm1, norm_memory (cross only), query, key, value, out,
// attention_kernel, norm2, feed_forward.{0,2}, scale_1, scale_2 (layer_scale).
class CrossDomainLayer : public torch::nn::Module
{
public:
    CrossDomainLayer(const CrossDomainTransformerOptions& options, bool cross);
    torch::Tensor forward(torch::Tensor tokens, const torch::Tensor& memory);

    torch::nn::LayerNorm norm1 { nullptr };
    torch::nn::LayerNorm norm_memory { nullptr };
    torch::nn::Linear query { nullptr }, key { nullptr }, value { nullptr }, out { nullptr };
    std::shared_ptr<AttentionKernel> attention_kernel;
    torch::nn::LayerNorm norm2 { nullptr };
    torch::nn::Sequential feed_forward { nullptr };
    torch::Tensor scale_1, scale_2;

private:
    torch::Tensor attend(const torch::Tensor& tokens, const torch::Tensor& memory);

    bool cross;
    bool normFirst;
    int64_t heads;
    torch::nn::Dropout dropout { nullptr };
};

// Self-attention within each branch and cross-attention between them, layer
// by layer (self and cross alternate, self first unless cross_first). Both
// branches see sinusoidal positions: the waveform branch by time step, the
// spectral branch by frame plus frequency row.
// Members: spectral_norm_in, waveform_norm_in, spectral_layers,
// waveform_layers, spectral_norm_out, waveform_norm_out.
class CrossDomainTransformer : public torch::nn::Module
{
public:
    explicit CrossDomainTransformer(const CrossDomainTransformerOptions& options);
    // x: (B, width, F, T) spectral, w: (B, width, L) waveform; shapes kept.
    std::pair<torch::Tensor, torch::Tensor> forward(const torch::Tensor& x, const torch::Tensor& w);

    torch::nn::LayerNorm spectral_norm_in { nullptr }, waveform_norm_in { nullptr };
    torch::nn::ModuleList spectral_layers, waveform_layers;
    torch::nn::LayerNorm spectral_norm_out { nullptr }, waveform_norm_out { nullptr };

    const CrossDomainTransformerOptions options;

private:
    // (positions) -> (positions, width) sinusoids.
    torch::Tensor sinusoids(const torch::Tensor& positions) const;
};
}
