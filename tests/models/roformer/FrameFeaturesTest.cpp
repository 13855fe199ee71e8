#include <gtest/gtest.h>

#include <torch/torch.h>

#include "models/common/SharedWork.h"
#include "models/roformer/FrameFeatures.h"

namespace
{
// The features as the library's own permuted copy makes them: B C T F
// complex -> B T (F C 2).
torch::Tensor permutedFeatures(const torch::Tensor& frames)
{
    return torch::view_as_real(frames).permute({ 0, 2, 3, 1, 4 }).reshape({ frames.size(0), frames.size(2), -1 });
}

struct FeatureCase
{
    int64_t batch, channels, frames, bins;
    int threads;
    int pieces = 1; // shared out over helper threads
};
}

// Bins, then channels, then real and imaginary part of each frame, for mono
// and stereo, frame counts that do not divide among the threads, one
// thread, and pieces shared out over helpers.
TEST(FrameFeatures, EachFramesBinsChannelsAndPartsInOrder)
{
    const int before = at::get_num_threads();
    for (const auto& c : std::vector<FeatureCase> {
             { 2, 2, 37, 9, 3 }, { 1, 1, 5, 4, 2 }, { 3, 2, 1, 1025, 1 }, { 1, 2, 37, 9, 1, 3 }, { 2, 1, 5, 4, 1, 4 } })
    {
        SCOPED_TRACE(std::to_string(c.batch) + "x" + std::to_string(c.channels) + "x" + std::to_string(c.frames) + "x"
                     + std::to_string(c.bins) + " on " + std::to_string(c.threads) + " threads, "
                     + std::to_string(c.pieces) + " pieces");
        torch::manual_seed(3);
        const auto frames = torch::randn({ c.batch, c.channels, c.frames, c.bins }, torch::kComplexFloat);
        at::set_num_threads(c.threads);
        torch::Tensor features;
        {
            torch::InferenceMode inference;
            const pexora::SharedWorkScope sharing(c.pieces, c.pieces - 1);
            features = pexora::frameFeatures(frames);
        }
        at::set_num_threads(before);
        EXPECT_TRUE(torch::equal(features, permutedFeatures(frames)));
    }
}

// A transposed view of the frames reads as its values say, and frames that
// carry gradients pass them on.
TEST(FrameFeatures, ViewsAndRecordedFramesGiveTheSameFeatures)
{
    torch::manual_seed(4);
    const auto binsFirst = torch::randn({ 2, 2, 6, 11 }, torch::kComplexFloat); // B C F T
    const auto frames = binsFirst.transpose(2, 3);
    EXPECT_TRUE(torch::equal(pexora::frameFeatures(frames), permutedFeatures(frames)));

    const auto recorded = frames.clone().requires_grad_();
    const auto features = pexora::frameFeatures(recorded);
    ASSERT_TRUE(features.requires_grad());
    features.sum().backward();
    EXPECT_TRUE(torch::equal(recorded.grad(), torch::full_like(frames, c10::complex<float>(1.0f, 1.0f))));
}
