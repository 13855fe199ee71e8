/*
 * Builds one of three library recurrent layers and hides their different types behind a module
 * pointer and a run function.
 */
#include "models/common/RecurrentLayer.h"

#include <stdexcept>

namespace pexora
{
void checkRecurrentKind(const std::string& kind)
{
    if (kind != "LSTM" && kind != "GRU" && kind != "RNN")
        throw std::invalid_argument("unknown recurrent layer kind '" + kind + "' (known: LSTM, GRU, RNN)");
}

RecurrentLayer makeRecurrentLayer(const std::string& kind, int64_t inputSize, int64_t hiddenSize, bool bidirectional)
{
    checkRecurrentKind(kind);
    if (kind == "LSTM")
    {
        auto layer = torch::nn::LSTM(
            torch::nn::LSTMOptions(inputSize, hiddenSize).num_layers(1).batch_first(true).bidirectional(bidirectional));
        // The lambda copies the layer's holder, which shares ownership, so run and module work on
        // the same weights and either keeps them alive. forward returns the output and the final
        // state; the state is dropped, so each call starts from zeros.
        return { layer.ptr(), [layer](const torch::Tensor& x) mutable { return std::get<0>(layer->forward(x)); } };
    }
    if (kind == "GRU")
    {
        auto layer = torch::nn::GRU(
            torch::nn::GRUOptions(inputSize, hiddenSize).num_layers(1).batch_first(true).bidirectional(bidirectional));
        return { layer.ptr(), [layer](const torch::Tensor& x) mutable { return std::get<0>(layer->forward(x)); } };
    }
    // The check at the top leaves only RNN to reach this point.
    auto layer = torch::nn::RNN(
        torch::nn::RNNOptions(inputSize, hiddenSize).num_layers(1).batch_first(true).bidirectional(bidirectional));
    return { layer.ptr(), [layer](const torch::Tensor& x) mutable { return std::get<0>(layer->forward(x)); } };
}
}
