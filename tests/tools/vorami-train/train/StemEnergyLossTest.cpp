#include "train/StemEnergyLoss.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace drumtraining;

namespace
{
// One example of three stems: loud, 40 dB quieter, silent.
torch::Tensor threeStems()
{
    torch::manual_seed(4);
    const auto loud = torch::randn({ 2, 4000 });
    return torch::stack({ loud, torch::randn({ 2, 4000 }) * 0.01f, torch::zeros({ 2, 4000 }) }).unsqueeze(0);
}

// Summed over the two sounding stems.
double stemLoss(const torch::Tensor& estimates, const torch::Tensor& references)
{
    return stemEnergyLoss(estimates, references, references.sum(1)).item<double>() * 2.0;
}

// The loss of one stem (the others estimated perfectly).
double lossOfStem(int stem, const torch::Tensor& estimate)
{
    const auto references = threeStems();
    auto estimates = references.clone();
    estimates[0][stem].copy_(estimate);
    const auto perfect = stemLoss(references, references);
    return stemLoss(estimates, references) - perfect;
}
}

TEST(StemEnergyLoss, SilenceForASoundingStemCostsTheSameHoweverQuietTheStem)
{
    const auto references = threeStems();
    const auto silence = torch::zeros({ 2, 4000 });
    // A silent estimate of a sounding stem costs 30 dB over the perfect one
    // (0 dB against -30 dB), for the loud and the 40 dB quieter stem alike.
    const auto loudCost = lossOfStem(0, silence);
    const auto quietCost = lossOfStem(1, silence);
    EXPECT_NEAR(loudCost, 30.0, 0.1);
    EXPECT_NEAR(quietCost, 30.0, 0.1);
    // A half-right estimate (6 dB SDR) costs 6 dB less than silence.
    EXPECT_NEAR(lossOfStem(1, references[0][1] * 0.5f), quietCost - 6.0, 0.2);
    // A silent stem is left to the network's own loss: leaking into it costs nothing here.
    EXPECT_EQ(lossOfStem(2, references[0][0]), 0.0);
}

TEST(StemEnergyLoss, AMixtureFloorLetsAStemFarUnderTheMixWeighLess)
{
    const auto references = threeStems();
    const auto mixture = references.sum(1);
    auto silenced = [&](int stem) {
        auto estimates = references.clone();
        estimates[0][stem].zero_();
        return estimates;
    };
    // Loss of stem `stem` alone, silenced, with the floor 40 dB under the mixture.
    auto cost = [&](int stem, double floor) {
        const auto all = stemEnergyLoss(stemSums(silenced(stem), references, mixture), floor).item<double>() * 2.0;
        const auto perfect = stemEnergyLoss(stemSums(references, references, mixture), floor).item<double>() * 2.0;
        return all - perfect;
    };
    EXPECT_NEAR(cost(0, 0.0), 30.0, 0.1);
    EXPECT_NEAR(cost(1, 0.0), 30.0, 0.1);
    // The loud stem's floor barely moves: 10 log10(1.0011 / 0.0011).
    EXPECT_NEAR(cost(0, 1e-4), 29.6, 0.1);
    // The quiet one sits at the floor: 10 log10(2.001 / 1.001), about 3 dB.
    EXPECT_NEAR(cost(1, 1e-4), 3.0, 0.1);
}

TEST(StemEnergyLoss, SilentStemsAndSilentExamplesStayFinite)
{
    const auto silent = torch::zeros({ 2, 3, 2, 1000 }, torch::requires_grad());
    const auto loss = stemEnergyLoss(silent, torch::zeros({ 2, 3, 2, 1000 }), torch::zeros({ 2, 2, 1000 }));
    EXPECT_TRUE(std::isfinite(loss.item<double>()));
    EXPECT_NEAR(loss.item<double>(), 0.0, 1e-9);
    loss.backward();
    EXPECT_TRUE(torch::isfinite(silent.grad()).all().item<bool>());

    // A silent stem in a sounding example: finite, with a finite gradient.
    const auto references = threeStems();
    const auto estimates = (references * 0.9f).set_requires_grad(true);
    const auto mixed = stemEnergyLoss(estimates, references, references.sum(1));
    mixed.backward();
    EXPECT_TRUE(std::isfinite(mixed.item<double>()));
    EXPECT_TRUE(torch::isfinite(estimates.grad()).all().item<bool>());
    // Estimates longer than the output trim are compared on their own length.
    EXPECT_NO_THROW(stemEnergyLoss(references.narrow(-1, 0, 3000), references, references.sum(1)));
}

TEST(StemLevelLoss, ChargesAnEstimateByItsLevelGapWhateverItsContent)
{
    const auto references = threeStems();
    const auto level = [&](int stem, const torch::Tensor& estimate) {
        auto estimates = references.clone();
        estimates[0][stem].copy_(estimate);
        // Summed over the two sounding stems, the other estimated perfectly.
        return stemLevelLoss(estimates, references, references.sum(1)).item<double>() * 2.0;
    };
    const struct
    {
        int stem;
        float gain; // of the stem's own signal, 0 for silence
        double cost;
    } cases[] = {
        { 0, 1.0f, 0.0 }, { 0, 0.5f, 6.02 }, { 1, 0.5f, 6.02 }, { 1, 2.0f, 6.02 }, { 0, 0.0f, 30.0 }, { 1, 0.0f, 30.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(level(c.stem, references[0][c.stem] * c.gain), c.cost, 0.05) << c.stem << " x " << c.gain;
    // Content is the energy term's business: another signal at the stem's level costs nothing here.
    EXPECT_NEAR(level(1, references[0][1].flip({ -1 })), 0.0, 0.05);
    // A silent stem is left alone.
    EXPECT_EQ(level(2, references[0][0]), 0.0);

    // A near-silent estimate is pushed up towards its stem.
    const auto faint = (references * 0.001f).set_requires_grad(true);
    stemLevelLoss(faint, references, references.sum(1)).backward();
    const auto push = (faint.grad()[0][1] * references[0][1]).sum().item<double>();
    EXPECT_LT(push, 0.0);
}

TEST(SilentStemLoss, ChargesLeakageIntoASilentStemByItsShareOfTheMixture)
{
    const auto references = threeStems();
    const auto mixture = references.sum(1);
    const double mixtureEnergy = mixture.pow(2).sum().item<double>();
    // Only stem 2 is silent; the sounding stems' estimates don't count here.
    const auto leak = [&](double shareDb) {
        auto estimates = references.clone();
        const auto noise = torch::randn({ 2, 4000 });
        const double gain =
            std::sqrt(mixtureEnergy * std::pow(10.0, shareDb / 10.0) / noise.pow(2).sum().item<double>());
        estimates[0][2].copy_(noise * gain);
        estimates[0][0].zero_();
        return silentStemLoss(estimates, references, mixture).item<double>();
    };
    const struct
    {
        double shareDb, expectedDb;
    } cases[] = {
        { -200.0, 0.0 },                                         // a silent estimate costs nothing
        { -13.0, 10.0 * std::log10(1.0 + std::pow(10.0, 2.7)) }, // leakage 13 dB under the mixture
        { 0.0, 10.0 * std::log10(1.0 + 1e4) },                   // as loud as the mixture
    };
    for (const auto& c : cases)
        EXPECT_NEAR(leak(c.shareDb), c.expectedDb, 1e-3) << c.shareDb;
    EXPECT_EQ(silentStemCount(references, mixture), 1.0);
}

TEST(SilentStemLoss, AveragesOverSilentStemsAndStaysFiniteOnSilence)
{
    // Two examples: the first has one silent stem leaking at the mixture's level, the second none silent.
    torch::manual_seed(9);
    auto references = torch::randn({ 2, 3, 2, 1000 });
    references[0][1].zero_();
    const auto mixture = references.sum(1);
    auto estimates = references.clone();
    estimates[0][1].copy_(mixture[0]);
    EXPECT_NEAR(silentStemLoss(estimates, references, mixture).item<double>(), 10.0 * std::log10(1.0 + 1e4), 1e-3);
    EXPECT_EQ(silentStemCount(references, mixture), 1.0);

    const auto silent = torch::zeros({ 1, 3, 2, 1000 }, torch::requires_grad());
    const auto loss = silentStemLoss(silent, torch::zeros({ 1, 3, 2, 1000 }), torch::zeros({ 1, 2, 1000 }));
    loss.backward();
    EXPECT_NEAR(loss.item<double>(), 0.0, 1e-9);
    EXPECT_TRUE(torch::isfinite(silent.grad()).all().item<bool>());
}

namespace
{
// The terms as whole-signal operations of the tensor library, written out
// from their definitions.
struct PlainTerms
{
    torch::Tensor stem, silence, level;
};

PlainTerms plainTerms(const torch::Tensor& estimates, const torch::Tensor& referencesIn, const torch::Tensor& mixture)
{
    const auto references = referencesIn.narrow(-1, 0, estimates.size(-1));
    const auto mix = mixture.narrow(-1, 0, estimates.size(-1)).pow(2).flatten(1).sum(1).view({ -1, 1 });
    const auto energy = references.pow(2).flatten(2).sum(2);
    const auto floor = energy * 1e-3 + 1e-12;
    const auto sounding = (energy > mix * 1e-6 + 1e-12).to(torch::kFloat32);
    const auto silent = 1.0 - sounding;
    const auto error = (references - estimates).pow(2).flatten(2).sum(2);
    const auto level = estimates.pow(2).flatten(2).sum(2);
    const auto silenceFloorEnergy = mix * 1e-4 + 1e-12;
    return { (10.0 * torch::log10((error + floor) / (energy + floor)) * sounding).sum() / sounding.sum().clamp_min(1.0),
             (10.0 * torch::log10((level + silenceFloorEnergy) / silenceFloorEnergy) * silent).sum()
                 / silent.sum().clamp_min(1.0),
             ((10.0 * torch::log10((level + floor) / (energy + floor))).abs() * sounding).sum()
                 / sounding.sum().clamp_min(1.0) };
}
}

// The terms from the waveform term's per-row sums give the values and the
// gradients of the whole-signal operations, with references that run longer.
TEST(StemSums, GiveTheTermsValuesAndGradientsOfTheWholeSignalOperations)
{
    torch::manual_seed(9);
    auto references = torch::randn({ 2, 4, 2, 1300 }) * 0.1;
    references[0][3].zero_();
    references[1][1].zero_();
    const auto mixture = references.sum(1);
    auto estimates = (references.narrow(-1, 0, 1200) + torch::randn({ 2, 4, 2, 1200 }) * 0.05).requires_grad_(true);
    const auto weights = torch::tensor({ 1.0F, 0.3F, 0.7F });

    const auto sums = stemSums(estimates, references, mixture);
    const auto got = torch::stack({ stemEnergyLoss(sums), silentStemLoss(sums), stemLevelLoss(sums) });
    (got * weights).sum().backward();
    const auto gradient = estimates.grad().clone();
    estimates.grad().zero_();

    const auto plain = plainTerms(estimates, references, mixture);
    const auto wanted = torch::stack({ plain.stem, plain.silence, plain.level });
    EXPECT_TRUE(torch::allclose(got, wanted, 1e-5, 1e-5)) << got << wanted;
    (wanted * weights).sum().backward();
    EXPECT_TRUE(torch::allclose(gradient, estimates.grad(), 1e-4, 1e-6))
        << (gradient - estimates.grad()).abs().max().item<float>();
    EXPECT_EQ(soundingStemCount(references, mixture), 6.0);
    EXPECT_EQ(silentStemCount(references, mixture), 2.0);
}
