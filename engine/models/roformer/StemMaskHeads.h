#pragma once

#include <torch/torch.h>

#include <memory>
#include <vector>

#include "models/common/DerivedTensors.h"
#include "models/roformer/BandMaskEstimator.h"

namespace pexora
{
// The mask estimators of all stems at once: per run of equally wide bands
// one batched product covers every band of the run and every stem (instead
// of one small product per band and stem). At inference the gated linear
// units write straight into the mask layout; with gradients to record the
// runs' gates are joined, so the backward pass too makes one product per run.
// tokens: (..., bands, width) -> (..., stems, sum of band sizes), stem n
// equal to estimators[n]->forward(tokens). Returns an undefined tensor where
// this does not apply (perceptrons of more than one layer, estimators of
// different bands, a band count other than the tokens').
// `weights`, when given, keeps the stacked weights between calls that record
// no gradients.
torch::Tensor stackedStemMasks(const std::vector<std::shared_ptr<BandMaskEstimator>>& estimators,
                               const torch::Tensor& tokens, DerivedTensors* weights = nullptr);

// The stems' spectra, mixture times mask. At inference the masks are made
// band by band, in pieces of frames, on the compute threads and never
// written out whole; with gradients to record, each run's product is
// recorded as one batched product and the gates and the masking as one step
// whose backward writes each product's gradient whole (undefined if the
// spectrum itself records gradients).
// tokens: (batch, frames, bands, width); spectrum: (batch, channels, bins,
// frames), complex, bin-major mask features (bins, channels, real and
// imaginary part) -> (batch, stems, channels, frames, bins), complex. Returns
// an undefined tensor where the stacked masks do not apply or the shapes
// differ from that layout.
torch::Tensor maskedStemSpectra(const std::vector<std::shared_ptr<BandMaskEstimator>>& estimators,
                                const torch::Tensor& tokens, const torch::Tensor& spectrum,
                                DerivedTensors* weights = nullptr);
}
