// Half-precision copies of checkpoints: PyTorch reads them with its own
// float16 rounding of the weights, integer and boolean buffers unchanged;
// values float16 cannot hold are refused before anything is written.
#include "common/PythonFixture.h"
#include "common/TestSandbox.h"
#include "models/common/CheckpointLoader.h"
#include "training/trainer/HalfPrecisionWeights.h"
#include "training/trainer/WeightFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace
{
namespace fs = std::filesystem;
using engine_test::pyString;
using engine_test::runPython;

// Float weights (one stored as float64) beside a step counter and a mask, as
// a trained network's checkpoint holds them.
struct HalfFixtureNet : torch::nn::Module
{
    // Names and shapes must match the checkpoint's entries, as loading pairs them by name. The
    // parameters are float32, so the load has to widen the float16 values.
    HalfFixtureNet()
    {
        weight = register_parameter("weight", torch::zeros({ 2, 3 }));
        bias = register_parameter("bias", torch::zeros({ 2 }));
        steps = register_buffer("steps", torch::zeros({ 2 }, torch::kLong));
        mask = register_buffer("mask", torch::zeros({ 3 }, torch::kBool));
    }
    torch::Tensor weight, bias, steps, mask;
};

// Reads in binary mode so that no platform translates line endings, which would hide or invent
// differences.
std::string fileBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(HalfPrecisionWeights, PyTorchReadsTheFloat16RoundingAndTheEngineLoadsItAsFloat32)
{
    const auto dir = testing_sandbox::makeTempFolder("half");
    const auto input = dir / "float32.ckpt", output = dir / "float16.ckpt", expected = dir / "expected.ckpt";
    // Values float16 rounds up, down, to its largest value, to a subnormal
    // and to zero; a step count it could not hold.
    runPython("import torch\n"
              "torch.save({'weight': torch.tensor([[1 / 3, -2.7182818, 65519.0], [1.0e-7, 1.0e-9, 0.1]]),\n"
              "            'bias': torch.tensor([0.2, -1234.567], dtype=torch.float64),\n"
              "            'steps': torch.tensor([2**40 + 3, -7]),\n"
              "            'mask': torch.tensor([True, False, True])}, "
              + pyString(input) + ")\n");
    // Float16 steps by 32 just below its largest value 65504, so 65519 rounds down to it. 1.0e-7
    // lies between one and two times the smallest subnormal, about 5.96e-8, and rounds up to two;
    // 1.0e-9 is less than half of it and becomes zero. The counts tell the converted tensors,
    // weight and bias, from those kept, steps and mask.
    const auto copy = pexora::writeHalfPrecisionCheckpoint(input, output);
    EXPECT_EQ(copy.half, 2);
    EXPECT_EQ(copy.kept, 2);

    // PyTorch converts the source itself and the results must match exactly. For the float64 bias
    // that means one direct rounding, as a detour through float32 could round twice. The script
    // also saves the values widened back to float32, for the comparison in C++ that follows.
    runPython("import torch\n"
              "source, half = torch.load("
              + pyString(input) + "), torch.load(" + pyString(output)
              + ")\n"
                "assert sorted(half) == sorted(source), sorted(half)\n"
                "for k in ('weight', 'bias'):\n"
                "    assert half[k].dtype == torch.float16, (k, half[k].dtype)\n"
                "    assert torch.equal(half[k], source[k].half()), (k, half[k], source[k].half())\n"
                "for k in ('steps', 'mask'):\n"
                "    assert half[k].dtype == source[k].dtype and torch.equal(half[k], source[k]), (k, half[k])\n"
                "torch.save({k: v.half().float() if v.is_floating_point() else v for k, v in source.items()}, "
              + pyString(expected) + ")\n");

    HalfFixtureNet net;
    pexora::loadCheckpoint(net, output.string());
    const auto rounded = pexora::readCheckpoint(expected.string());
    EXPECT_EQ(net.weight.scalar_type(), torch::kFloat);
    EXPECT_TRUE(torch::equal(net.weight, rounded.at("weight"))) << net.weight;
    EXPECT_TRUE(torch::equal(net.bias, rounded.at("bias"))) << net.bias;
    // 2^40 + 3 needs more digits than float32 or even a 32-bit integer offers, so a detour through
    // either would lose the 3.
    EXPECT_EQ(net.steps[0].item<int64_t>(), (int64_t(1) << 40) + 3);
    EXPECT_TRUE(torch::equal(net.steps, rounded.at("steps")));
    EXPECT_TRUE(torch::equal(net.mask, rounded.at("mask")));
    // The float16 file is the smaller: its weights take two bytes each.
    EXPECT_LT(fs::file_size(output), fs::file_size(input));
}

struct HalfFit
{
    // Also becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    torch::Tensor values;
    bool stored;
    double expected = 0.0; // the stored value, when stored
};

// GoogleTest finds this by argument type and prints the case's name in place of its raw bytes.
void PrintTo(const HalfFit& fit, std::ostream* out)
{
    *out << fit.name;
}

class HalfPrecisionRange : public testing::TestWithParam<HalfFit>
{
};

TEST_P(HalfPrecisionRange, StoresWhatFloat16HoldsAndRefusesTheRest)
{
    const auto dir = testing_sandbox::makeTempFolder("half");
    const auto input = dir / "in.ckpt", output = dir / "out.ckpt";
    // The tensor under test sits between two that can be stored, so a refusal comes when at least
    // one good tensor could already have been written. The file must still not appear.
    pexora::writeTensorFile({ { "a.fine", torch::tensor({ 0.5f }) },
                              { "b.values", GetParam().values },
                              { "c.count", torch::tensor({ 7 }, torch::kLong) } },
                            input);
    if (GetParam().stored)
    {
        pexora::writeHalfPrecisionCheckpoint(input, output);
        const auto half = pexora::readCheckpoint(output.string());
        // The stored type is float16 even when the source was BFloat16, which has as many bits but
        // a different split between range and precision.
        EXPECT_EQ(half.at("b.values").scalar_type(), torch::kHalf);
        // Only the first element is compared, so a case with a stored value has to put the telling
        // one first.
        EXPECT_EQ(half.at("b.values")[0].item<double>(), GetParam().expected);
        return;
    }
    try
    {
        pexora::writeHalfPrecisionCheckpoint(input, output);
        FAIL() << "a tensor float16 cannot hold was written";
    }
    catch (const std::runtime_error& e)
    {
        const std::string message = e.what();
        // The message has to name the tensor at fault, not just the file.
        EXPECT_NE(message.find("tensor b.values as 16-bit floats"), std::string::npos) << message;
        // Bounds the message, so that it cannot carry a dump of a large tensor.
        EXPECT_LT(message.size(), 160u) << message;
    }
    EXPECT_FALSE(fs::exists(output));
    // Output goes to a temporary name first, so a refusal must leave neither that file nor the
    // final one.
    EXPECT_FALSE(fs::exists(dir / "out.ckpt.partial"));
}

// Defined ahead of the instantiation that uses it, because objects at namespace scope in one file
// are initialised from top to bottom.
const double inf = std::numeric_limits<double>::infinity();

// The limit lies at 65520, halfway between 65504 and the next step, 65536. Below it a value rounds
// down to 65504; from it on, rounding gives infinity, so the tensor is refused. That case puts
// 65520 second, so checking only the first element would miss it. Small values may vanish to zero,
// but infinity and NaN in the source are refused as well.
INSTANTIATE_TEST_SUITE_P(
    Float16, HalfPrecisionRange,
    testing::Values(HalfFit { "LargestValue", torch::tensor({ 65504.0f, 1.0f }), true, 65504.0 },
                    HalfFit { "RoundsDownToTheLargest", torch::tensor({ -65519.0f }), true, -65504.0 },
                    HalfFit { "FlushesToZero", torch::tensor({ 1.0e-9f }), true, 0.0 },
                    HalfFit { "BFloat16", torch::tensor({ 3.0f }).to(torch::kBFloat16), true, 3.0 },
                    HalfFit { "RoundsPastTheLargest", torch::tensor({ 1.0f, 65520.0f }), false },
                    HalfFit { "NegativeOverflow", torch::tensor({ -1.0e5f }), false },
                    HalfFit { "Float64Overflow", torch::tensor({ 1.0e300 }, torch::kDouble), false },
                    HalfFit { "BFloat16Overflow", torch::tensor({ 1.0e6f }).to(torch::kBFloat16), false },
                    HalfFit { "Infinite", torch::tensor({ inf }, torch::kFloat), false },
                    HalfFit { "NotANumber", torch::tensor({ std::nan("") }, torch::kFloat), false }),
    [](const testing::TestParamInfo<HalfFit>& test) { return std::string(test.param.name); });

TEST(HalfPrecisionWeights, NeverWritesOverItsInput)
{
    const auto dir = testing_sandbox::makeTempFolder("half");
    const auto input = dir / "weights.ckpt";
    pexora::writeTensorFile({ { "w", torch::tensor({ 0.1f, 0.2f }) } }, input);
    // A hard link is another name for the same data, so comparing path text cannot reveal it; the
    // files' identity has to be compared.
    fs::create_hard_link(input, dir / "linked.ckpt");
    const auto before = fileBytes(input);
    // The same file by its own name, another spelling, a hard link; and the
    // input as the temporary name of the copy.
    for (const auto& output : { input, dir / "." / "weights.ckpt", dir / "linked.ckpt" })
    {
        EXPECT_THROW(pexora::writeHalfPrecisionCheckpoint(input, output), std::runtime_error) << output;
        // The throw alone is not enough: the input must not have been truncated before the check
        // was made.
        EXPECT_TRUE(fileBytes(input) == before) << output;
    }
    const auto partial = dir / "copy.ckpt.partial";
    fs::copy_file(input, partial);
    // Writing copy.ckpt goes through copy.ckpt.partial, which is the input here. Opening the
    // temporary file would destroy the source before it was read, so the check has to cover that
    // name too.
    EXPECT_THROW(pexora::writeHalfPrecisionCheckpoint(partial, dir / "copy.ckpt"), std::runtime_error);
    EXPECT_TRUE(fileBytes(partial) == before);
    EXPECT_FALSE(fs::exists(dir / "copy.ckpt"));
}
}
