/*
 * Compares networks with PyTorch modules run in Python. A reference script saves weights, an input
 * and the output it got, then the network under test loads those weights and must reproduce that
 * output. The two sides meet only through the <kind>.ckpt and <kind>.io files.
 */
#include "common/ReferenceFixture.h"

#include <gtest/gtest.h>
#include <torch/torch.h>

#include "common/CheckpointFixture.h"
#include "models/common/CheckpointLoader.h"

namespace engine_test
{
const char* referencePreamble = R"PY(
import math, sys, torch, torch.nn as nn, torch.nn.functional as F
torch.set_num_threads(1)

def fill(module, seed):
    g = torch.Generator().manual_seed(seed)
    with torch.no_grad():
        for name, t in module.state_dict().items():
            if not t.is_floating_point():
                continue
            v = torch.randn(t.shape, generator=g) * 0.3
            if name.endswith('running_var'):
                v = v.abs() + 0.5
            t.copy_(v)

def save(folder, kind, module, x):
    module.eval()
    with torch.no_grad():
        y = module(x)
    torch.save(module.state_dict(), folder + '/' + kind + '.ckpt')
    torch.save({'input': x.contiguous(), 'output': y.contiguous()}, folder + '/' + kind + '.io')
)PY";

std::filesystem::path writeReferences(const std::string& folderName, const std::string& script)
{
    // The preamble goes first because the script calls the fill and save helpers it defines.
    return writeLayoutCheckpoints(folderName, std::string(referencePreamble) + script);
}

void expectMatchesReference(pexora::SeparationNetwork& network, const std::filesystem::path& folder,
                            const std::string& kind)
{
    // A load failure ends the comparison here, as the outputs would mean nothing with other
    // weights.
    ASSERT_NO_THROW(pexora::loadCheckpoint(network, (folder / (kind + ".ckpt")).string())) << kind;
    const auto io = pexora::readCheckpoint((folder / (kind + ".io")).string());
    const auto& expected = io.at("output");
    network.eval();
    torch::NoGradGuard noGrad;
    const auto ours = network.separate(io.at("input"));
    // Shapes are compared before subtracting, since broadcasting could hide a mismatch or the
    // subtraction could throw.
    ASSERT_EQ(ours.sizes(), expected.sizes()) << kind;
    const double scale = expected.abs().max().item<double>();
    const double difference = (ours - expected).abs().max().item<double>();
    // An all-zero reference would also shrink the tolerance below to zero and prove little about
    // the network.
    EXPECT_GT(scale, 0.0) << kind << ": the reference output is all zeros";
    // The tolerance is relative: a largest magnitude of 2.0 allows a difference of 0.0002.
    EXPECT_LE(difference, 1e-4 * scale) << kind << ": largest difference " << difference << " against a largest "
                                        << "reference magnitude of " << scale;
}
}
