#pragma once

#include <torch/torch.h>

namespace pexora
{
// A small room reverb (parallel damped combs into series all-passes, per
// channel pair) for augmenting training excerpts.
class RoomReverb
{
public:
    struct Settings
    {
        double room_size = 0.5; // 0 to 1: decay length
        double damping = 0.5;   // 0 to 1: high-frequency loss in the tail
        double wet_level = 0.33;
        double dry_level = 0.4;
        double width = 1.0; // 0 to 1: stereo spread of the tail
    };

    explicit RoomReverb(Settings settings);

    // channels x samples (any leading axes) in, the same shape out, float32.
    torch::Tensor process(const torch::Tensor& samples, double sample_rate) const;

    const Settings settings;
};
}
