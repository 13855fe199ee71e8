#pragma once

#include <torch/torch.h>

namespace drumtraining
{
// Error share of a stem's own energy below which its error stops counting
// (-30 dB): caps what an already well separated stem can still gain.
constexpr double stemErrorFloor = 1e-3;
// A stem counts as sounding in an example above this share of the mixture's
// energy (-60 dB); silent stems are left to the network's own loss.
constexpr double soundingShare = 1e-6;

// A training term under which silence gains nothing for a sounding stem,
// however quiet: per example and sounding stem, 10 log10((|ref - est|^2 + f) / (|ref|^2 + f))
// with f = stemErrorFloor x |ref|^2 (a negative signal-to-distortion ratio in
// dB, at least -30), averaged over the sounding stems of the batch. A silent
// estimate scores 0 dB however quiet the stem, a perfect one -30 dB.
// estimates, references: B x N x C x S (references may run longer);
// mixture: B x C x S.
torch::Tensor stemEnergyLoss(const torch::Tensor& estimates, const torch::Tensor& references,
                             const torch::Tensor& mixture);

// The energies the terms here are made of, summed over channels and samples.
struct StemSums
{
    torch::Tensor error, level, reference; // B x N: |ref - est|^2, |est|^2, |ref|^2
    torch::Tensor mixture;                 // B x 1: |mixture|^2 over the estimates' length
};

// The sums of estimates B x N x C x S against references (which may run longer).
StemSums stemSums(const torch::Tensor& estimates, const torch::Tensor& references, const torch::Tensor& mixture);

// The same from signalErrorSums of the estimates and their references as
// B N C rows (one pass the waveform term already made): `stems` per example,
// `frames` long.
StemSums stemSums(const torch::Tensor& rowSums, int64_t stems, int64_t frames, const torch::Tensor& mixture);

// mixtureFloor: a share of the mixture's energy added to the floor, so that a
// stem's error stops counting once it is that far under the whole mix (a stem
// drawn near inaudible no longer weighs as much as a loud one); 0: none.
torch::Tensor stemEnergyLoss(const StemSums& sums, double mixtureFloor = 0.0);

// How many (example, stem) pairs of a batch sound, as the two terms above
// count them: a step split into shards weighs each shard's terms by its share.
// references: B x N x C x S; mixture: B x C x S.
double soundingStemCount(const torch::Tensor& references, const torch::Tensor& mixture);

// Which stems sound in each example (1) and which are silent (0), B x N, as
// the terms here tell them apart: the counts of a whole batch in one pass.
torch::Tensor soundingStems(const torch::Tensor& references, const torch::Tensor& mixture);

// Share of the mixture's energy under which a silent stem's estimate stops
// costing (-40 dB).
constexpr double silenceFloor = 1e-4;

// A training term for the stems that are silent in an example, which the terms
// above leave free to carry other stems' leakage: per example and silent stem,
// 10 log10((|est|^2 + f) / f) with f = silenceFloor x |mixture|^2, averaged
// over the silent stems of the batch. 0 dB for an estimate 40 dB or more under
// the mixture, about 40 dB for one as loud as the mixture.
torch::Tensor silentStemLoss(const torch::Tensor& estimates, const torch::Tensor& references,
                             const torch::Tensor& mixture);
torch::Tensor silentStemLoss(const StemSums& sums);

// How many (example, stem) pairs of a batch are silent, as silentStemLoss counts them.
double silentStemCount(const torch::Tensor& references, const torch::Tensor& mixture);

// The level gap of each sounding stem's estimate, |10 log10((|est|^2 + f) /
// (|ref|^2 + f))| with the same f, averaged like stemEnergyLoss. The energy
// term above leaves a near-silent estimate at its neutral 0 dB whenever the
// network can't place a quiet stem under a louder one; this one charges it
// up to 30 dB, so the stem is always answered at about its level.
torch::Tensor stemLevelLoss(const torch::Tensor& estimates, const torch::Tensor& references,
                            const torch::Tensor& mixture);
torch::Tensor stemLevelLoss(const StemSums& sums);
}
