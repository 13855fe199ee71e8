#pragma once

#include <torch/torch.h>

#include <string>

#include "models/bandsplit/TfModelBase.h"
#include "models/common/RecurrentLayer.h"

namespace pexora
{
// One residual recurrent pass along axis 2 of (batch, rows, steps, features):
// normalise, run the recurrent layer over every row, project back, add the input.
class RnnTfBlock : public torch::nn::Module
{
public:
    RnnTfBlock(int64_t feature_dim, int64_t hidden_dim, bool bidirectional, const std::string& rnn_kind,
               bool batch_rows = true, bool use_layer_norm = true);

    torch::Tensor forward(const torch::Tensor& x);

    const bool use_layer_norm;
    std::shared_ptr<torch::nn::Module> norm;
    RecurrentLayer rnn;
    torch::nn::Linear proj { nullptr };
    const bool batch_rows;

private:
    std::function<torch::Tensor(const torch::Tensor&)> normalise;
};

// Recurrent time-frequency stack: 2 x num_layers blocks, alternately along
// frames and along bands; with parallel_pairs, num_layers pairs whose frames
// and bands passes read the same input and are added.
class RnnTfStack : public TfModelBase
{
public:
    RnnTfStack(int64_t num_layers, int64_t feature_dim, int64_t hidden_dim, bool bidirectional,
               const std::string& rnn_kind, bool parallel_pairs = false);

    torch::Tensor forward(const torch::Tensor& z) override;

    torch::nn::ModuleList blocks;
    const bool parallel_pairs;

private:
    std::vector<std::shared_ptr<RnnTfBlock>> sequence;
};
}
