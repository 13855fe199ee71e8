#pragma once

#include "corpus/CorpusRandom.h"

#include <torch/torch.h>

#include <vector>

namespace drumtraining
{
// What recording and mixing do to a kit's dry samples, drawn per example.
// Every change is made to one stem on its own (its room echo included), so
// the mixture stays the sum of the stems.
struct StemColour
{
    double tiltDbPerOctave = 0.0;    // around 1 kHz
    std::vector<double> bandGainsDb; // one bell per band of colourBandHz
    double roomSend = 0.0;           // share of the room echo added to the stem
    double drive = 0.0;              // saturation: 0 none; tanh(drive x / peak) otherwise
    double dynamics = 1.0;           // velocity curve: envelope exponent (1 unchanged)
    double width = 1.0;              // stereo side level
    double pan = 0.0;                // -1 left .. +1 right
};

// Centres of the bells of StemColour::bandGainsDb.
const std::vector<double>& colourBandHz();

// Per-stem EQ: a spectral tilt and bell gains (zero-phase, applied to the
// whole stem's spectrum). stem: channels x frames.
torch::Tensor equalise(const torch::Tensor& stem, double tiltDbPerOctave, const std::vector<double>& bandGainsDb);

// A stereo room impulse response (2 x frames, first sample direct-free):
// pre-delay, then decaying noise whose high end dies faster, reverberation
// time rt60 seconds. Peak-normalised so a send of 1 is a loud room.
torch::Tensor syntheticRoom(drumcorpus::CorpusRandom& random, double rt60, int64_t frames);

// stem convolved with the room (2 x frames each), cut to the stem's length.
torch::Tensor roomEcho(const torch::Tensor& stem, const torch::Tensor& room);

// Light saturation: peak x tanh(drive x / peak) / tanh(drive), so the peak stays.
torch::Tensor saturate(const torch::Tensor& stem, double drive);

// Velocity curve: each moment's level is raised to `exponent` relative to the
// stem's loudest, following a short envelope (above 1 soft hits get softer).
torch::Tensor reshapeDynamics(const torch::Tensor& stem, double exponent);

// Stereo placement: side signal scaled by width, then panned (constant sum).
torch::Tensor place(const torch::Tensor& stem, double width, double pan);

// Draws one stem's colouring.
StemColour drawStemColour(drumcorpus::CorpusRandom& random, int stem);

// Colours every stem of one example (stems x 2 x frames) and adds a room they
// share, each stem with its own send.
torch::Tensor colourStems(const torch::Tensor& stems, drumcorpus::CorpusRandom& random);
}
