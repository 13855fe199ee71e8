// Every option of the signal-to-noise and time-plus-frequency losses, on values
// that make each term count, against plain loops over the written formulas:
// per example, means and energies over the sample axis, 1e-8 added to the
// projection sums, 10 log10 for the logarithmic forms.
#include <gtest/gtest.h>
#include <torch/torch.h>

#include <cmath>
#include <complex>
#include <numeric>
#include <string>
#include <vector>

#include "TrainingFixtures.h"
#include "training/loss/LossPackage.h"
#include "training/loss/SignalNoiseLoss.h"
#include "training/loss/TimeFreqLoss.h"

using namespace pexora;
using training_fixtures::yaml;

namespace
{
// Floors the projection and the signal-to-noise ratio. In ratioReference it enters only the
// scale-invariant factor, while the ratio itself uses the case's own eps.
constexpr double floorEps = 1e-8;

// Examples x channels x samples, row-major.
struct Signals
{
    int64_t examples, channels, samples;
    std::vector<double> values;

    // Row-major lookup without a range check. With 2 x 2 x 7 values, (1, 0, 3) reads index (1 * 2
    // + 0) * 7 + 3 = 17.
    double at(int64_t b, int64_t c, int64_t s) const { return values[(b * channels + c) * samples + s]; }
    torch::Tensor tensor() const
    {
        return torch::tensor(values, torch::kDouble).reshape({ examples, channels, samples });
    }
};

// Deterministic, uneven values with a non-zero mean per channel.
Signals signals(int64_t examples, int64_t channels, int64_t samples, double offset, double phase)
{
    Signals s { examples, channels, samples, {} };
    // The i % 4 term adds 0, 0.05, 0.10, 0.15 in turn, so the values are no pure sine. The same
    // arguments give the same values in any run.
    for (int64_t i = 0; i < examples * channels * samples; ++i)
        s.values.push_back(offset + std::sin(0.7 * static_cast<double>(i) + phase) + 0.05 * static_cast<double>(i % 4));
    return s;
}

// The 0.0 start keeps the sum in double; an integer 0 would truncate at each step. An empty vector
// gives 0 / 0, so callers pass at least one value.
double mean(const std::vector<double>& v)
{
    return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

// "mean" gives a one-element vector, which matches how valuesOf flattens a scalar loss, so both
// reductions go through the same comparison. Any other name leaves the per-example values as they
// are.
std::vector<double> reduced(std::vector<double> perExample, const std::string& reduction)
{
    if (reduction == "mean")
        return { mean(perExample) };
    return perExample;
}

// The cases are filled by position, so the field order matters: swapping zero_mean and use_log
// would still compile and silently change what a case tests.
struct ModeCase
{
    std::string mode;
    double p_order;
    bool zero_mean, use_log;
    std::string reduction;
};

// The negated ratio of signal to noise, per example or averaged.
std::vector<double> modeReference(const ModeCase& c, const Signals& estimate, const Signals& target)
{
    // The two flags span the three modes: snr uses the plain target for signal and noise, sisdr
    // the projected target for both, and sdsdr the projected target as signal but the plain target
    // for the noise.
    const bool projected = c.mode == "sisdr" || c.mode == "sdsdr";
    const bool unscaledNoise = c.mode == "sdsdr";
    std::vector<double> losses;
    for (int64_t b = 0; b < estimate.examples; ++b)
    {
        // Declared outside the channel loop, so the channels of an example are pooled into one
        // ratio rather than averaged as separate ratios.
        double signalSum = 0.0, noiseSum = 0.0;
        for (int64_t ch = 0; ch < estimate.channels; ++ch)
        {
            std::vector<double> a, t;
            for (int64_t s = 0; s < estimate.samples; ++s)
            {
                a.push_back(estimate.at(b, ch, s));
                t.push_back(target.at(b, ch, s));
            }
            if (c.zero_mean)
            {
                // Both means are taken per channel and before the projection sums, since an offset
                // left in either signal would change the dot product and the energy.
                const double am = mean(a), tm = mean(t);
                for (auto& x : a)
                    x -= am;
                for (auto& x : t)
                    x -= tm;
            }
            // Reset for each channel, so every channel is projected with its own scale even though
            // the resulting sums are pooled.
            double dot = 0.0, energy = 0.0;
            for (size_t s = 0; s < a.size(); ++s)
            {
                dot += a[s] * t[s];
                energy += t[s] * t[s];
            }
            for (size_t s = 0; s < a.size(); ++s)
            {
                // For estimate 1, 2, 3, 5 and target 1, 2, 3, 4 the dot product is 34 and the
                // energy 30, so the projection scales the target by about 34 / 30. The floor keeps
                // an all-zero target from dividing by zero.
                const double signal = projected ? dot * t[s] / (energy + floorEps) : t[s];
                const double noise = unscaledNoise ? a[s] - t[s] : a[s] - signal;
                // The absolute value is needed for order 1.5, because std::pow of a negative base
                // with a fractional exponent is NaN.
                signalSum += std::pow(std::abs(signal), c.p_order);
                noiseSum += std::pow(std::abs(noise), c.p_order);
            }
        }
        // Order 2 divides the energies without taking roots, so sums of 30 and 1 give 30 and not
        // its square root. Other orders take the root of each sum first, and the floor is then
        // added to the noise norm instead of the noise sum.
        const double ratio =
            c.p_order == 2.0 ? signalSum / (noiseSum + floorEps)
                             : std::pow(signalSum, 1.0 / c.p_order) / (std::pow(noiseSum, 1.0 / c.p_order) + floorEps);
        // The second floor keeps the logarithm finite: a ratio of 0 becomes 10 * log10(1e-8) =
        // -80.
        losses.push_back(c.use_log ? 10.0 * std::log10(ratio + floorEps) : ratio);
    }
    // The logarithm is taken per example before averaging; the mean of logarithms differs from the
    // logarithm of the mean. The sign flip turns a higher ratio into a lower loss.
    auto out = reduced(losses, c.reduction);
    for (auto& x : out)
        x = -x;
    return out;
}

// Also filled by position. Unlike ModeCase, the floor is a field here, because the tests run with
// several values of it.
struct RatioCase
{
    double p_order;
    bool scale_invariant, use_log;
    std::string reduction;
    double eps;
    bool complexValued;
};

// Mean error over mean reference (or their log difference), per example;
// complex values count as real and imaginary parts.
std::vector<double> ratioReference(const RatioCase& c, const std::vector<std::vector<std::complex<double>>>& estimate,
                                   std::vector<std::vector<std::complex<double>>> target)
{
    std::vector<double> losses;
    for (size_t b = 0; b < estimate.size(); ++b)
    {
        // A reference into the by-value parameter, so the scaling below changes this function's
        // copy and the caller's target stays usable for the next case.
        auto& t = target[b];
        const auto& a = estimate[b];
        if (c.scale_invariant)
        {
            // Conjugating the target makes q real and lets the factor undo a phase rotation as
            // well as a gain. For real input this is the plain dot product over the energy.
            std::complex<double> p = 0.0, q = 0.0;
            for (size_t i = 0; i < a.size(); ++i)
            {
                p += a[i] * std::conj(t[i]);
                q += t[i] * std::conj(t[i]);
            }
            const auto alpha = (p + floorEps) / (q + floorEps);
            // The target is rescaled, not the estimate, so the factor changes both the error and
            // the reference energy below.
            for (auto& x : t)
                x *= alpha;
        }
        // Three complex values give six entries, three real ones give three. The count matters
        // because eps is added to the means, so a wrong divisor would not cancel in the ratio.
        std::vector<double> parts, refs;
        for (size_t i = 0; i < a.size(); ++i)
        {
            parts.push_back(a[i].real() - t[i].real());
            refs.push_back(t[i].real());
            if (c.complexValued)
            {
                parts.push_back(a[i].imag() - t[i].imag());
                refs.push_back(t[i].imag());
            }
        }
        double error = 0.0, reference = 0.0;
        for (size_t i = 0; i < parts.size(); ++i)
        {
            // Order 1 sums magnitudes and any other order sums squares. No root is taken
            // afterwards, unlike the norms in modeReference.
            error += c.p_order == 1.0 ? std::abs(parts[i]) : parts[i] * parts[i];
            reference += c.p_order == 1.0 ? std::abs(refs[i]) : refs[i] * refs[i];
        }
        error /= static_cast<double>(parts.size());
        reference /= static_cast<double>(parts.size());
        // With eps above zero, identical inputs still give a finite logarithm, and a silent target
        // does not divide by zero.
        losses.push_back(c.use_log ? 10.0 * (std::log10(error + c.eps) - std::log10(reference + c.eps))
                                   : (error + c.eps) / (reference + c.eps));
    }
    return reduced(losses, c.reduction);
}

std::vector<double> valuesOf(const torch::Tensor& t)
{
    // The named tensor keeps the storage alive while the pointers are read, and contiguous() makes
    // the linear walk match the element order. A scalar tensor yields one value.
    auto flat = t.to(torch::kDouble).flatten().contiguous();
    return std::vector<double>(flat.data_ptr<double>(), flat.data_ptr<double>() + flat.numel());
}

// A failed ASSERT_EQ returns from this helper only, so the calling test goes on to its next case.
// It also guards the indexing of expected. The tolerance is 1e-9 up to magnitude 1 and relative
// above it: an expected -30 allows 3e-8.
void expectClose(const std::vector<double>& actual, const std::vector<double>& expected, const std::string& label)
{
    ASSERT_EQ(actual.size(), expected.size()) << label;
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-9 * std::max(1.0, std::abs(expected[i]))) << label << " [" << i << "]";
}

// Channels and samples form one row per example, so ratioReference averages over both: 2 x 2 x 5
// values become two rows of ten, with zero imaginary parts.
std::vector<std::vector<std::complex<double>>> examplesOf(const Signals& s)
{
    std::vector<std::vector<std::complex<double>>> out(s.examples);
    for (int64_t b = 0; b < s.examples; ++b)
        for (int64_t i = 0; i < s.channels * s.samples; ++i)
            out[b].push_back(s.values[b * s.channels * s.samples + i]);
    return out;
}

// Mean absolute (or squared) difference over every real value.
double meanDistance(const torch::Tensor& e, const torch::Tensor& t, bool squared)
{
    // Complex tensors are split first, since valuesOf converts to real doubles and would drop the
    // imaginary parts. A 2 x 1 x 5 x 3 spectrogram is thus averaged over 60 numbers.
    const auto a = valuesOf(e.is_complex() ? torch::view_as_real(e) : e);
    const auto b = valuesOf(t.is_complex() ? torch::view_as_real(t) : t);
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += squared ? (a[i] - b[i]) * (a[i] - b[i]) : std::abs(a[i] - b[i]);
    return sum / static_cast<double>(a.size());
}
}

TEST(SignalNoiseModeLoss, EveryModeAndOptionMatchesTheFormulas)
{
    // Estimate and target with different, non-zero means per channel, so that
    // removing either mean from the other signal shows.
    const auto estimate = signals(2, 2, 7, 0.8, 0.3);
    const auto target = signals(2, 2, 7, -0.5, 1.1);
    std::vector<ModeCase> cases;
    for (const char* mode : { "snr", "sisdr", "sdsdr" })
    {
        // The four option sets cover the averaged default, the ratio without a logarithm, the
        // branch that takes roots, and means left in. With three modes this makes 12 cases.
        cases.push_back({ mode, 2.0, true, true, "mean" });
        cases.push_back({ mode, 2.0, true, false, "none" });
        cases.push_back({ mode, 1.5, true, true, "none" });
        cases.push_back({ mode, 2.0, false, true, "none" });
    }
    for (const auto& c : cases)
    {
        const auto label = c.mode + " p " + std::to_string(c.p_order) + (c.zero_mean ? " zero-mean" : "")
                           + (c.use_log ? " log " : " ratio ") + c.reduction;
        // The final 0.5 has no counterpart in modeReference, so a match also requires that it
        // leaves these values unchanged.
        SignalNoiseModeLoss loss(c.mode, c.p_order, c.zero_mean, c.use_log, c.reduction, 0.5);
        expectClose(valuesOf(loss.forward(estimate.tensor(), target.tensor())), modeReference(c, estimate, target),
                    label);
    }
    // The default: sisdr with zero-mean on.
    const auto defaults = SignalNoiseModeLoss::from_options(yaml("{}"));
    // An empty option map must equal order 2, logarithmic form and mean reduction as well as the
    // mode and mean removal named above.
    expectClose(valuesOf(defaults->forward(estimate.tensor(), target.tensor())),
                modeReference({ "sisdr", 2.0, true, true, "mean" }, estimate, target), "defaults");
}

TEST(SignalNoiseRatioLoss, EveryOptionMatchesTheFormulas)
{
    const auto estimate = signals(2, 2, 5, 0.4, 0.2);
    const auto target = signals(2, 2, 5, -0.3, 0.9);
    // Complex examples of 3 values: real and imaginary parts differ in scale.
    const std::vector<std::vector<std::complex<double>>> complexEstimate {
        { { 0.5, -1.0 }, { 1.5, 0.25 }, { -0.75, 0.5 } }, { { 2.0, 1.0 }, { -0.5, -0.5 }, { 0.1, 0.3 } }
    };
    const std::vector<std::vector<std::complex<double>>> complexTarget {
        { { 0.25, -0.5 }, { 1.0, 1.0 }, { -1.0, 0.0 } }, { { 1.5, 0.5 }, { 0.5, -1.0 }, { 0.2, 0.2 } }
    };
    // Rebuilds the rows as one examples x values tensor. The -1 works only when the rows have
    // equal length; here it resolves to 3.
    auto complexTensor = [](const std::vector<std::vector<std::complex<double>>>& rows) {
        std::vector<double> re, im;
        for (const auto& row : rows)
            for (const auto& x : row)
            {
                re.push_back(x.real());
                im.push_back(x.imag());
            }
        const int64_t n = static_cast<int64_t>(rows.size());
        return torch::complex(torch::tensor(re, torch::kDouble).reshape({ n, -1 }),
                              torch::tensor(im, torch::kDouble).reshape({ n, -1 }));
    };
    // Runs all 32 combinations of the five two-way options.
    for (bool complexValued : { false, true })
        for (double p : { 1.0, 2.0 })
            for (bool scaleInvariant : { false, true })
                for (bool useLog : { false, true })
                    for (const char* reduction : { "mean", "none" })
                    {
                        // An eps of 0.01 shifts the results far beyond the 1e-9 tolerance, so
                        // adding it to sums instead of means, or to one side only, would fail.
                        const RatioCase c { p, scaleInvariant, useLog, reduction, 0.01, complexValued };
                        const auto label = std::string(complexValued ? "complex" : "real") + " p " + std::to_string(p)
                                           + (scaleInvariant ? " scale-invariant" : "") + (useLog ? " log " : " ratio ")
                                           + reduction;
                        SignalNoiseRatioLoss loss(p, scaleInvariant, false, useLog, reduction, c.eps);
                        const auto actual =
                            complexValued ? loss.forward(complexTensor(complexEstimate), complexTensor(complexTarget))
                                          : loss.forward(estimate.tensor(), target.tensor());
                        const auto expected = complexValued
                                                  ? ratioReference(c, complexEstimate, complexTarget)
                                                  : ratioReference(c, examplesOf(estimate), examplesOf(target));
                        expectClose(valuesOf(actual), expected, label);
                    }
}

TEST(WeightedTimeFreqLoss, UnequalWeightsOnBothTermsInBothForms)
{
    torch::manual_seed(21);
    SeparatorOutput output;
    SeparatorBatch batch;
    for (const char* stem : { "kick", "snare" })
    {
        output.audio.emplace_back(stem, torch::randn({ 2, 1, 9 }, torch::kDouble));
        batch.audio.emplace_back(stem, torch::randn({ 2, 1, 9 }, torch::kDouble));
        // The factor 3 makes the frequency distances larger than the time distances, so exchanged
        // weights or terms show up in the total.
        output.spectrogram.emplace_back(stem, 3.0 * torch::randn({ 2, 1, 5, 3 }, torch::kComplexDouble));
        batch.spectrogram.emplace_back(stem, torch::randn({ 2, 1, 5, 3 }, torch::kComplexDouble));
    }
    // Record form: the time term over "audio", the frequency term over "spectrogram".
    const struct
    {
        const char* name;
        double timeWeight, freqWeight;
        bool squared;
    } variants[] = { { "TimeFreqLossA", 0.7, 0.2, false }, { "TimeFreqLossB", 0.25, 1.5, true } };
    for (const auto& v : variants)
    {
        YAML::Node options;
        options["time_weight"] = v.timeWeight;
        options["freq_weight"] = v.freqWeight;
        auto loss = buildByName({ &lossPackage() }, v.name, options);
        double time = 0.0, freq = 0.0;
        for (size_t i = 0; i < 2; ++i)
        {
            // Distances are averaged within a stem but summed over the stems; averaging over the
            // two stems would halve the expected loss.
            time += meanDistance(output.audio[i].second, batch.audio[i].second, v.squared);
            freq += meanDistance(output.spectrogram[i].second, batch.spectrogram[i].second, v.squared);
        }
        EXPECT_NEAR(loss->forward(output, batch).item<double>(), v.timeWeight * time + v.freqWeight * freq, 1e-9)
            << v.name;
    }

    // Tensor form: two different signal-to-noise terms on the same tensors.
    const auto estimate = signals(2, 1, 6, 0.2, 0.4);
    const auto target = signals(2, 1, 6, -0.1, 1.3);
    // Both terms see the same real tensors here, so only their options set them apart. The time
    // options leave out eps and the frequency options leave out use_log; the references fill these
    // in as 1e-3 and true.
    auto tensorForm = buildByName(
        { &lossPackage() }, "TimeFreqSignalNoiseLoss",
        yaml("{time_weight: 0.6, freq_weight: 0.15, multi_stem: false, time_kwargs: {p_order: 1, use_log: false}, "
             "freq_kwargs: {p_order: 2, eps: 0.01}}"));
    const auto time =
        ratioReference({ 1.0, false, false, "mean", 1e-3, false }, examplesOf(estimate), examplesOf(target));
    const auto freq =
        ratioReference({ 2.0, false, true, "mean", 0.01, false }, examplesOf(estimate), examplesOf(target));
    EXPECT_NEAR(tensorForm->forward(estimate.tensor(), target.tensor()).item<double>(), 0.6 * time[0] + 0.15 * freq[0],
                1e-9);

    // The record form of the same loss reads each term's own representation.
    auto recordForm = buildByName({ &lossPackage() }, "TimeFreqSignalNoiseLoss",
                                  yaml("{time_weight: 0.6, freq_weight: 0.15, freq_kwargs: {p_order: 2}}"));
    SeparatorOutput one;
    SeparatorBatch oneBatch;
    one.audio = { { "kick", estimate.tensor() } };
    oneBatch.audio = { { "kick", target.tensor() } };
    one.spectrogram = { { "kick", 2.0 * estimate.tensor() } };
    oneBatch.spectrogram = { { "kick", target.tensor() } };
    // A copy, because the time term below still needs the unscaled estimate. With the spectrogram
    // entry doubled, a loss that read "audio" for both terms would miss the expected value.
    auto doubled = estimate;
    for (auto& x : doubled.values)
        x *= 2.0;
    // No time_kwargs were given, so this row spells out the defaults: order 1, no scaling,
    // logarithmic form, mean reduction and eps 1e-3.
    const auto recordTime =
        ratioReference({ 1.0, false, true, "mean", 1e-3, false }, examplesOf(estimate), examplesOf(target));
    const auto recordFreq =
        ratioReference({ 2.0, false, true, "mean", 1e-3, false }, examplesOf(doubled), examplesOf(target));
    EXPECT_NEAR(recordForm->forward(one, oneBatch).item<double>(), 0.6 * recordTime[0] + 0.15 * recordFreq[0], 1e-9);
}
