/*
 * Lays the channels of a complex spectrogram side by side within each bin, giving one row of real
 * features per frame. Plain complex64 CPU tensors that need no gradient are copied by a
 * hand-written loop split over threads, and the rest take a library permutation with the same
 * layout.
 */
#include "models/roformer/FrameFeatures.h"

#include "models/common/SharedWork.h"

namespace pexora
{
torch::Tensor frameFeatures(const torch::Tensor& frames)
{
    const auto batch = frames.size(0), channels = frames.size(1), count = frames.size(2), bins = frames.size(3);
    // Writes through raw pointers are invisible to autograd, so an input that needs gradients must
    // take the library's path.
    if ((at::GradMode::is_enabled() && frames.requires_grad()) || !frames.device().is_cpu()
        || frames.scalar_type() != torch::kComplexFloat)
        return torch::view_as_real(frames).permute({ 0, 2, 3, 1, 4 }).reshape({ batch, count, -1 });
    // The library's permuted copy walks the two channels as its innermost
    // loop; here each frame's channels are read along their bins.
    const auto source = frames.contiguous();
    auto out = torch::empty({ batch, count, bins * channels * 2 }, frames.options().dtype(torch::kFloat32));
    const auto* in = source.data_ptr<c10::complex<float>>();
    auto* features = out.data_ptr<float>();
    const auto copyRows = [&](int64_t first, int64_t last) {
        for (int64_t row = first; row < last; ++row)
        {
            // Rows number the frames of all batch items in sequence, so ranges of rows write
            // disjoint output and need no locking.
            const auto b = row / count, t = row % count;
            auto* o = features + row * bins * channels * 2;
            for (int64_t c = 0; c < channels; ++c)
            {
                // With 2 channels and 100 frames, item 1, channel 1, frame 5 starts at (3 * 100 +
                // 5) * bins.
                const auto* x = in + ((b * channels + c) * count + t) * bins;
                for (int64_t f = 0; f < bins; ++f)
                {
                    // Bin 3 of channel 1 in stereo goes to floats 14 and 15.
                    o[(f * channels + c) * 2] = x[f].real();
                    o[(f * channels + c) * 2 + 1] = x[f].imag();
                }
            }
        }
    };
    // Under training the step's helpers share the frames.
    forRangesOfSharedWork(0, batch * count, copyRows, 16);
    return out;
}
}
