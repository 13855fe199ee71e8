/*
 * Checks the loss classes on inputs small enough to work out by hand, and checks how they are
 * built by name and fed stem by stem. Most signal-to-noise cases share one four-sample pair whose
 * estimate and target differ only in the last sample. RecordingLoss serves as the inner loss where
 * the order or number of calls matters, since a total alone cannot show it. The remaining checks
 * pin which options, shapes and missing entries are refused, and whether that happens at
 * construction or in forward.
 */
#include <gtest/gtest.h>
#include <torch/torch.h>

#include "TrainingFixtures.h"
#include "training/loss/ComplexSpectrogramLoss.h"
#include "training/loss/LossPackage.h"
#include "training/loss/MultiStemLoss.h"
#include "training/loss/SignalNoiseLoss.h"
#include "training/loss/TimeFreqLoss.h"
#include "training/loss/TorchLosses.h"

using namespace pexora;
using training_fixtures::yaml;

namespace
{
// Shapes the values as one example with one channel, as SignalNoiseModeLoss expects; tests that
// need examples x samples reshape to { 1, 4 }.
torch::Tensor row(std::vector<double> values)
{
    return torch::tensor(values, torch::kDouble).reshape({ 1, 1, -1 });
}

// Against the target below, the absolute error and the squared error both sum to 1. The target
// sums to 10, its energy is 30, and the dot product is 1 + 4 + 9 + 20 = 34. The expected numbers
// in the tests follow from these.
const auto estimate = row({ 1, 2, 3, 5 });
const auto target = row({ 1, 2, 3, 4 });

// item() throws unless the tensor holds exactly one element, so this also checks that a loss was
// reduced.
double value(const torch::Tensor& t)
{
    return t.item<double>();
}

// A per-stem loss that records the stems' first samples it was given.
struct RecordingLoss : LossModule
{
    RecordingLoss() : LossModule("RecordingLoss") {}
    using LossModule::forward;
    // This declaration would hide the other forward overloads of the base; the using line above
    // keeps them callable.
    torch::Tensor forward(const torch::Tensor& e, const torch::Tensor& t) override
    {
        // One entry per call, holding the first element only, so a test must give its stems
        // distinct first values to tell them apart.
        calls.push_back(e.flatten()[0].item<double>());
        return (e - t).abs().sum();
    }
    std::vector<double> calls;
};

}

TEST(SignalNoiseRatioLoss, OrdersLogAndScaleInvariantForms)
{
    struct Case
    {
        double p_order;
        bool scale_invariant, use_log;
        double expected;
    };
    // Order 1 gives 1 / 10 and order 2 gives 1 / 30, or -14.771 as 10 log10. Scaling the target by
    // 34 / 30 raises its energy to 34 * 34 / 30 = 38.533 and leaves an error of 39 - 38.533 =
    // 0.467, hence a ratio of 0.01211, or -19.168.
    for (const auto& c : std::vector<Case> { { 1, false, false, 0.1 },
                                             { 2, false, false, 1.0 / 30 },
                                             { 2.0, false, true, -14.771 },
                                             { 2, true, true, -19.168 } })
    {
        // An eps of 0 makes the results the plain fractions; the 1e-3 tolerance below covers the
        // rounding of the expected logarithms.
        SignalNoiseRatioLoss loss(c.p_order, c.scale_invariant, false, c.use_log, "mean", 0.0);
        EXPECT_NEAR(value(loss.forward(estimate.reshape({ 1, 4 }), target.reshape({ 1, 4 }))), c.expected, 1e-3)
            << c.p_order << " " << c.scale_invariant << " " << c.use_log;
    }
}

TEST(SignalNoiseRatioLoss, PerExampleComplexInputsAndRefusedOptions)
{
    SignalNoiseRatioLoss perExample(1, false, false, false, "none", 0.0);
    // Concatenation runs along the example axis. The first example carries the error of 1 and the
    // second equals its target, so the two losses must be 0.1 and 0.
    const auto both = torch::cat({ estimate, target }).reshape({ 2, 4 });
    const auto targets = torch::cat({ target, target }).reshape({ 2, 4 });
    const auto values = perExample.forward(both, targets);
    ASSERT_EQ(values.numel(), 2);
    EXPECT_NEAR(values[0].item<double>(), 0.1, 1e-9);
    EXPECT_NEAR(values[1].item<double>(), 0.0, 1e-9);

    // A phase error counts: same magnitudes, different phase.
    const auto t = torch::polar(torch::ones({ 1, 4 }), torch::zeros({ 1, 4 }));
    const auto e = torch::polar(torch::ones({ 1, 4 }), torch::full({ 1, 4 }, 3.14159265 / 2));
    // A quarter turn moves the value 1 from the real to the imaginary part. The mean error is then
    // 1 over a mean reference of 0.5, a ratio of 2, whereas comparing magnitudes would give 0.
    EXPECT_GT(value(perExample.forward(e, t)), 0.5);

    EXPECT_THROW(SignalNoiseRatioLoss(1, false, false, true, "sum"), std::invalid_argument);
    EXPECT_THROW(SignalNoiseRatioLoss(1, false, true), std::invalid_argument);
    // An order of 3 passes construction and is refused only by forward, unlike the two options
    // above.
    SignalNoiseRatioLoss order3(3);
    EXPECT_THROW(order3.forward(estimate, target), std::logic_error);
}

TEST(SignalNoiseModeLoss, PlainAndProjectedModes)
{
    SignalNoiseModeLoss plain("snr", 2, false, false, "mean");
    // Signal energy 30 over noise energy 1, negated because this loss falls as the ratio rises.
    EXPECT_NEAR(value(plain.forward(estimate, target)), -30.0, 1e-4);
    SignalNoiseModeLoss projected("sisdr", 2, false, false, "mean");
    // Projected energy 38.533 over a remaining error of 0.46667 gives 82.571.
    EXPECT_NEAR(value(projected.forward(estimate, target)), -82.571, 1e-3);
    // Projected signal, noise against the plain target: sum(S^2) / sum((e - t)^2).
    SignalNoiseModeLoss unscaled("sdsdr", 2, false, false, "mean");
    EXPECT_NEAR(value(unscaled.forward(estimate, target)), -30.0 * (34.0 / 30) * (34.0 / 30), 1e-3);
    // Other orders: a ratio of norms, not raised to the order.
    SignalNoiseModeLoss order1("snr", 1, false, false, "mean");
    EXPECT_NEAR(value(order1.forward(estimate, target)), -10.0, 1e-4);

    EXPECT_THROW(SignalNoiseModeLoss("loud"), std::invalid_argument);
    EXPECT_THROW(SignalNoiseModeLoss("snr", 2, false, false, "sum"), std::invalid_argument);
    // The example x channel x sample form is required. The next check has the same number of
    // samples in another shape and must be refused too, not broadcast.
    EXPECT_THROW(plain.forward(estimate.reshape({ 1, 4 }), target.reshape({ 1, 4 })), std::invalid_argument);
    EXPECT_THROW(plain.forward(estimate, target.reshape({ 1, 4, 1 })), std::invalid_argument);
}

TEST(ComplexSpectrogramLoss, ComparesRealAndImaginaryPartsWithTheWrappedLoss)
{
    // The pair differs only in the second imaginary part, by 2. Over four real numbers that gives
    // a mean absolute error of 2 / 4, a mean squared error of 4 / 4 and an absolute sum of 2.
    const auto t = torch::complex(torch::tensor({ 1.0, 0.0 }), torch::tensor({ 0.0, 1.0 }));
    const auto e = torch::complex(torch::tensor({ 1.0, 0.0 }), torch::tensor({ 0.0, -1.0 }));
    EXPECT_NEAR(value(ComplexSpectrogramLossA().forward(e, t)), 2.0 / 4, 1e-9);
    EXPECT_NEAR(value(ComplexSpectrogramLossB().forward(e, t)), 4.0 / 4, 1e-9);
    EXPECT_NEAR(value(ComplexSpectrogramLossA(yaml("{reduction: sum}")).forward(e, t)), 2.0, 1e-9);
    EXPECT_THROW(ComplexSpectrogramLossA(yaml("{size_average: true}")), std::invalid_argument);
}

TEST(MultiStemLoss, SumsTheStemsBothRecordsCarryInOutputOrder)
{
    // Held here as well as by the loss, so the recorded calls can be read after forward.
    auto perStem = std::make_shared<RecordingLoss>();
    MultiStemLoss loss(perStem);
    SeparatorOutput output;
    output.audio = { { "C", torch::full({ 1 }, 3.0) },
                     { "A", torch::full({ 1 }, 1.0) },
                     { "B", torch::full({ 1 }, 2.0) } };
    SeparatorBatch batch;
    batch.audio = { { "B", torch::full({ 1 }, 0.0) },
                    { "C", torch::full({ 1 }, 0.0) },
                    { "D", torch::full({ 1 }, 0.0) } };
    // A is missing from the batch and D from the output, so only C and B count.
    EXPECT_DOUBLE_EQ(value(loss.forward(output, batch)), 2.0 + 3.0);
    // C comes before B as in the output; walking the batch instead would record 2 before 3.
    EXPECT_EQ(perStem->calls, (std::vector<double> { 3.0, 2.0 }));

    // No stems in the output: zero, without reading the batch.
    SeparatorOutput empty;
    const StemAudioMap nothing;
    EXPECT_DOUBLE_EQ(value(loss.forward(empty, LossRecord({ { "audio", &nothing } }))), 0.0);
    EXPECT_DOUBLE_EQ(
        value(loss.forward(empty, LossRecord(std::vector<std::pair<std::string, const StemAudioMap*>> {}))), 0.0);
    // A record without "audio" is an error once the output has stems, while the same record gave
    // zero for an empty output.
    EXPECT_THROW(loss.forward(output, LossRecord(std::vector<std::pair<std::string, const StemAudioMap*>> {})),
                 std::out_of_range);
    EXPECT_THROW(loss.forward(torch::ones({ 1 }), torch::ones({ 1 })), std::invalid_argument);
}

TEST(ParseLoss, SearchesLibtorchFirstAndNamesUnknownClasses)
{
    EXPECT_NE(std::dynamic_pointer_cast<L1Loss>(parse_loss("L1Loss", {})), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<SignalNoiseRatioLoss>(parse_loss("SignalNoiseRatioLoss", yaml("{p_order: 2}"))),
              nullptr);
    try
    {
        parse_loss("L2Loss", {});
        // Reached only if nothing was thrown. FAIL returns from the test and is not caught by the
        // handler below.
        FAIL();
    }
    catch (const NameNotFound& e)
    {
        EXPECT_NE(std::string(e.what()).find("L2Loss"), std::string::npos);
    }
    try
    {
        parse_loss("MSELoss", yaml("{reduce: true}"));
        FAIL();
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_NE(std::string(e.what()).find("reduce"), std::string::npos);
    }

    const auto configured = buildByName({ &lossPackage() }, "ConfiguredMultiStemLoss",
                                        yaml("{name: MSELoss, kwargs: {reduction: sum}, representation: spectrogram}"));
    SeparatorOutput output;
    output.spectrogram = { { "kick", torch::full({ 2 }, 3.0) } };
    SeparatorBatch batch;
    batch.spectrogram = { { "kick", torch::full({ 2 }, 1.0) } };
    // Two elements with a squared difference of 4 sum to 8. Only "spectrogram" is filled, so
    // reading the audio maps would give 0.
    EXPECT_DOUBLE_EQ(value(configured->forward(output, batch)), 8.0);
    EXPECT_THROW(buildByName({ &lossPackage() }, "ConfiguredMultiStemLoss", yaml("{kwargs: {}}")),
                 std::invalid_argument);
}

TEST(WeightedTimeFreqLoss, WeightsBothTermsOverTheirRepresentations)
{
    auto inner = std::make_shared<RecordingLoss>();
    // With no second loss the inner one serves both terms, so it is called twice and each call
    // returns |3 - 1| = 2.
    WeightedTimeFreqLoss plain(inner, nullptr, 1.0, 0.5, false);
    EXPECT_DOUBLE_EQ(value(plain.forward(torch::full({ 1 }, 3.0), torch::ones({ 1 }))), 1.0 * 2 + 0.5 * 2);
    EXPECT_EQ(inner->calls.size(), 2u);

    auto loss = std::dynamic_pointer_cast<WeightedTimeFreqLoss>(
        buildByName({ &lossPackage() }, "TimeFreqLossA",
                    yaml("{time_weight: 2.0, freq_weight: 0.0, freq_kwargs: {reduction: sum}}")));
    ASSERT_NE(loss, nullptr);
    SeparatorOutput output;
    output.audio = { { "snare", torch::full({ 1, 2 }, 2.0) } };
    output.spectrogram = { { "snare", torch::complex(torch::ones({ 1, 2 }), torch::ones({ 1, 2 })) } };
    SeparatorBatch batch;
    batch.audio = { { "snare", torch::zeros({ 1, 2 }) } };
    // The mean absolute audio difference of 2 times the weight 2. The batch holds no spectrogram
    // stems, so the frequency term has nothing to add.
    EXPECT_DOUBLE_EQ(value(loss->forward(output, batch)), 2.0 * 2.0);
    // A zero weight still evaluates its term: the batch lacks "spectrogram".
    const StemAudioMap audioOnly = batch.audio;
    EXPECT_THROW(loss->forward(output, LossRecord({ { "audio", &audioOnly } })), std::out_of_range);

    // Unknown keys are refused inside the nested options too, and by the next check at the top
    // level.
    EXPECT_THROW(buildByName({ &lossPackage() }, "TimeFreqSignalNoiseLoss", yaml("{time_kwargs: {p_order: 2, x: 1}}")),
                 std::invalid_argument);
    EXPECT_THROW(buildByName({ &lossPackage() }, "TimeFreqLossB", yaml("{weight: 1}")), std::invalid_argument);
}
