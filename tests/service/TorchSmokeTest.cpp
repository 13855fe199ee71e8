/*
 * Multiplies twice the identity by ones to show that libtorch computes on the CPU.
 */
#include <gtest/gtest.h>
#include <torch/torch.h>

TEST(TorchSmoke, MatrixProductOnCpu)
{
    auto a = torch::eye(3) * 2.0;
    auto b = torch::ones({ 3, 2 });
    auto c = torch::mm(a, b);
    EXPECT_TRUE(torch::allclose(c, torch::full({ 3, 2 }, 2.0)));
}
