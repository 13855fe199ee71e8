/*
 * Checks the attention kernels, the shifted windows of a Swin block and the image sizes the whole
 * UperNet takes. The first two tests perturb an input and look at which outputs react, so they
 * need no stored reference values; the last runs the network in evaluation and then in training
 * mode, where the auxiliary prediction is checked too.
 */
#include <gtest/gtest.h>

#include "models/unet/SwinBackbone.h"
#include "models/unet/UperNetSwinModel.h"

using namespace pexora;

TEST(SwinBackbone, AttentionBiasIsAddedToTheScoresInBothKernels)
{
    torch::manual_seed(4);
    const auto q = torch::randn({ 2, 3, 5, 8 }), k = torch::randn({ 2, 3, 6, 8 }), v = torch::randn({ 2, 3, 6, 4 });
    auto bias = torch::randn({ 2, 3, 5, 6 });
    bias.select(3, 2).fill_(-1e4); // key 2 is shut out
    AttentionKernel fused(0.0, true), plain(0.0, false);
    const auto a = fused.forward(q, k, v, bias), b = plain.forward(q, k, v, bias);
    EXPECT_LT((a - b).abs().max().item<double>(), 1e-5);
    auto changed = v.clone();
    // Row 2 of the values belongs to the key with bias -1e4, whose softmax weight is practically
    // zero, so even a change of 100 must not reach the output.
    changed.select(2, 2).add_(100.0);
    EXPECT_LT((fused.forward(q, k, changed, bias) - a).abs().max().item<double>(), 1e-4);
    EXPECT_GT((fused.forward(q, k, v) - a).abs().max().item<double>(), 1e-2);
}

TEST(SwinBackbone, ShiftedWindowsKeepWrappedPiecesApart)
{
    torch::manual_seed(5);
    SwinBlock block(4, 1, 4, 2, 2);
    block.eval();
    torch::NoGradGuard noGrad;
    const auto x = torch::randn({ 1, 8, 8, 4 });
    auto poked = x.clone();
    poked[0][0][0][0] += 5.0; // one channel: a shift of all would vanish in the norm
    const auto diff = (block.forward(poked) - block.forward(x)).abs().sum(-1)[0];
    // Shifted by two, token (0, 0) shares its window with rows and columns 6
    // and 7 but may only see rows and columns 0 and 1.
    EXPECT_GT(diff[1][1].item<double>(), 1e-4);
    // After the shift, rows 6, 7, 0 and 1 form one window. (6, 6), (7, 0) and (0, 7) lie in it but
    // are masked from token (0, 0); (2, 2) and (4, 4) belong to another window.
    for (auto [r, c] : { std::pair { 6, 6 }, { 7, 0 }, { 0, 7 }, { 2, 2 }, { 4, 4 } })
        EXPECT_EQ(diff[r][c].item<double>(), 0.0) << r << "," << c;
}

TEST(SwinBackbone, TheUperNetMapsAnyImageSizeToItself)
{
    auto model = UperNetSwinModel::from_variant(upernetSwinVariant);
    model->replacePatchProjection(5);
    model->replaceClassifiers(5);
    model->eval();
    torch::NoGradGuard noGrad;
    for (auto [h, w] : { std::pair<int64_t, int64_t> { 16, 16 }, { 33, 7 }, { 1, 40 } })
        EXPECT_EQ(model->forward(torch::randn({ 2, 5, h, w })).prediction.sizes(),
                  (std::vector<int64_t> { 2, 5, h, w }));
    EXPECT_THROW(UperNetSwinModel::from_variant("swin-base"), std::invalid_argument);
    model->train();
    auto out = model->forward(torch::randn({ 2, 5, 16, 16 }));
    EXPECT_EQ(out.auxiliary.sizes(), out.prediction.sizes());
}
