/*
 * Checks the building blocks of the U-shaped networks: how sampling blocks scale a map, which
 * parameter names and shapes a block registers, and what a unit computes. Names and shapes are
 * read through shapes(), because saved weights are matched to them; the arithmetic is checked with
 * weights set by hand so that the result can be worked out on paper.
 */
#include <gtest/gtest.h>

#include "models/unet/UnetBlocks.h"

using namespace pexora;

namespace
{
// named_parameters leaves out buffers such as running statistics, and the map sorts by name, so
// the order of registration is not compared.
std::map<std::string, std::vector<int64_t>> shapes(torch::nn::Module& m)
{
    std::map<std::string, std::vector<int64_t>> out;
    for (const auto& p : m.named_parameters())
        out[p.key()] = p.value().sizes().vec();
    return out;
}
}

TEST(UnetBlocks, DownAndUpSamplingScaleTheMap)
{
    const auto norm = get_norm("BatchNorm");
    const auto act = get_act("gelu");
    DownsampleBlock down(3, 5, { 2, 2 }, norm, act);
    // An odd last row or column is dropped: 5 x 7 becomes 2 x 3, and doubling that gives 4 x 6,
    // not 5 x 7.
    EXPECT_EQ(down.forward(torch::randn({ 2, 3, 5, 7 })).sizes(), (std::vector<int64_t> { 2, 5, 2, 3 }));
    UpsampleBlock up(5, 3, { 2, 2 }, norm, act);
    EXPECT_EQ(up.forward(torch::randn({ 2, 5, 2, 3 })).sizes(), (std::vector<int64_t> { 2, 3, 4, 6 }));
    UpsampleBlock wide(5, 3, { 1, 3 }, norm, act);
    EXPECT_EQ(wide.forward(torch::randn({ 1, 5, 2, 3 })).sizes(), (std::vector<int64_t> { 1, 3, 2, 9 }));
    DownsampleBlock same(3, 4, { 1, 1 }, norm, act);
    EXPECT_EQ(same.forward(torch::randn({ 1, 3, 5, 7 })).sizes(), (std::vector<int64_t> { 1, 4, 5, 7 }));
    const auto names = shapes(up);
    // A transposed convolution stores its weight as (in, out, rows, columns), hence 5 before 3.
    EXPECT_EQ(names.at("layers.2.weight"), (std::vector<int64_t> { 5, 3, 2, 2 }));
    EXPECT_EQ(names.count("layers.2.bias"), 0u);
}

TEST(UnetBlocks, TfcTdfUnitsFollowTheirLayout)
{
    // The linear layers act on the last axis and narrow its 20 features by 4, so to 5, and back.
    // Indices 1 and 4 of tdf_path do not appear among the names because activations hold no
    // parameters.
    TfcTdfBlock block(3, 6, 2, 20, 4, get_norm("InstanceNorm"), get_act("relu"));
    const auto names = shapes(block);
    const std::map<std::string, std::vector<int64_t>> expected {
        { "units.0.first_tfc.0.weight", { 3 } },
        { "units.0.first_tfc.0.bias", { 3 } },
        { "units.0.first_tfc.2.weight", { 6, 3, 3, 3 } },
        { "units.0.tdf_path.0.weight", { 6 } },
        { "units.0.tdf_path.0.bias", { 6 } },
        { "units.0.tdf_path.2.weight", { 5, 20 } },
        { "units.0.tdf_path.3.weight", { 6 } },
        { "units.0.tdf_path.3.bias", { 6 } },
        { "units.0.tdf_path.5.weight", { 20, 5 } },
        { "units.0.second_tfc.0.weight", { 6 } },
        { "units.0.second_tfc.0.bias", { 6 } },
        { "units.0.second_tfc.2.weight", { 6, 6, 3, 3 } },
        { "units.0.skip_conv.weight", { 6, 3, 1, 1 } },
        { "units.1.first_tfc.0.weight", { 6 } },
        { "units.1.first_tfc.0.bias", { 6 } },
        { "units.1.first_tfc.2.weight", { 6, 6, 3, 3 } },
        { "units.1.tdf_path.0.weight", { 6 } },
        { "units.1.tdf_path.0.bias", { 6 } },
        { "units.1.tdf_path.2.weight", { 5, 20 } },
        { "units.1.tdf_path.3.weight", { 6 } },
        { "units.1.tdf_path.3.bias", { 6 } },
        { "units.1.tdf_path.5.weight", { 20, 5 } },
        { "units.1.second_tfc.0.weight", { 6 } },
        { "units.1.second_tfc.0.bias", { 6 } },
        { "units.1.second_tfc.2.weight", { 6, 6, 3, 3 } },
        { "units.1.skip_conv.weight", { 6, 6, 1, 1 } }, // a 1x1 shortcut also where the widths agree
    };
    EXPECT_EQ(names, expected);
    EXPECT_EQ(block.forward(torch::randn({ 2, 3, 7, 20 })).sizes(), (std::vector<int64_t> { 2, 6, 7, 20 }));
}

TEST(UnetBlocks, ABlockWithoutUnitsPassesItsInputThrough)
{
    // With no units nothing takes the width from 3 to 6, so the output keeps its 3 channels.
    TfcTdfBlock block(3, 6, 0, 20, 4, get_norm("BatchNorm"), get_act("relu"));
    const auto x = torch::randn({ 2, 3, 7, 20 });
    EXPECT_TRUE(torch::equal(block.forward(x), x));
    EXPECT_TRUE(block.parameters().empty());
}

TEST(UnetBlocks, AUnitAddsItsPathsAndShortcut)
{
    // Pass-through normalisation, ReLU and hand-set weights: every sum shows.
    TfcTdfBlock block(1, 1, 1, 2, 1, get_norm("none"), get_act("relu"));
    auto& unit = *block.units->ptr(0);
    // Writing in place to a leaf parameter that requires gradients throws, so gradients are
    // switched off before the weights are set.
    torch::NoGradGuard noGrad;
    for (auto& p : unit.named_parameters())
        p.value().zero_();
    auto params = unit.named_parameters();
    // Entry [1][1] is the centre of the 3x3 kernel, which passes a position on without its
    // neighbours. params holds handles to the unit's own tensors, so these writes change the
    // block.
    params["first_tfc.2.weight"][0][0][1][1] = 2.0;   // x -> 2x
    params["tdf_path.2.weight"].copy_(torch::eye(2)); // y + relu(relu(y))
    params["tdf_path.5.weight"].copy_(torch::eye(2));
    params["second_tfc.2.weight"][0][0][1][1] = 1.0; // relu
    params["skip_conv.weight"].fill_(10.0);          // + 10x
    // The negative entry tells the paths apart: ReLU removes it from the main path, while the
    // shortcut reads the raw input and returns -10.
    const auto x = torch::tensor({ 1.0f, -1.0f }).reshape({ 1, 1, 1, 2 });
    // y = 2 relu(x) = (2, 0); y + relu(relu(y)) = (4, 0); relu -> (4, 0); + 10x = (14, -10)
    EXPECT_TRUE(torch::allclose(block.forward(x), torch::tensor({ 14.0f, -10.0f }).reshape({ 1, 1, 1, 2 })));
}
