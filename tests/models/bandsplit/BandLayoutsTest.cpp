/*
 * Checks how a spectrum is cut into bands, given as lists of half-open bin ranges: first the run
 * cutter and the hertz-to-bin conversion, then the validators, the fixed layouts, the filterbank
 * layouts and selection by name. Results are compared with edges written out by hand or with those
 * of a directly built specification. The validators are tested on their own and also judge the
 * fixed layouts. The one object shared at file level is a constant, so the tests can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "BandSplitTestSupport.h"

#include <cmath>

#include "models/bandsplit/BandChecks.h"
#include "models/bandsplit/BandSpecSelection.h"
#include "models/bandsplit/FilterbankBandSpecification.h"
#include "models/bandsplit/FixedBandLayouts.h"
#include "models/common/FrequencyScales.h"

using namespace pexora;
using bandsplit_test::errorOf;

namespace
{
// fft_size == sample_rate: one hertz is one bin.
const BandSpecification oneHertzPerBin(1000, 1000);

}

// The width is rounded to whole bins once and then stepped from the start, with the last band cut
// at the end. For 0 to 3 by 1.4 the step is 1, giving three one-bin bands; rounding each multiple
// of 1.4 instead would give edges 0, 1, 3. An empty range yields no bands even with width 0.2,
// which a non-empty range would refuse.
TEST(BandRuns, CutEqualWidthBandsAndEndExactlyAtTheEnd)
{
    const struct
    {
        int64_t start, end;
        double width;
        BandSpecList expected;
    } cases[] = {
        { 0, 12, 4.0, { { 0, 4 }, { 4, 8 }, { 8, 12 } } },
        { 0, 10, 4.0, { { 0, 4 }, { 4, 8 }, { 8, 10 } } },
        { 3, 5, 4.0, { { 3, 5 } } },
        { 8, 8, 4.0, {} },
        { 9, 3, 4.0, {} },
        { 0, 3, 1.4, { { 0, 1 }, { 1, 2 }, { 2, 3 } } },
        { 8, 8, 0.2, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(oneHertzPerBin.get_band_specs_with_bandwidth(c.start, c.end, c.width), c.expected)
            << c.start << ".." << c.end << " by " << c.width;
}

// A width such as 0.4 rounds to zero bins, a step that would not move forward, so it has to be
// reported as an error.
TEST(BandRuns, WidthsBelowOneBinAndBadSizesAreRefused)
{
    for (double width : { 0.4, 0.0, -3.0 })
        EXPECT_NE(
            errorOf([&] { oneHertzPerBin.get_band_specs_with_bandwidth(0, 10, width); }).find("less than one bin"),
            std::string::npos)
            << width;
    EXPECT_NE(errorOf([] { BandSpecification(0, 44100); }).find("fft_size"), std::string::npos);
    EXPECT_NE(errorOf([] { BandSpecification(2048, 0); }).find("sample_rate"), std::string::npos);
    EXPECT_NE(errorOf([] { BandSpecification(2048, -44100); }).find("sample_rate"), std::string::npos);
}

TEST(BandSpecificationBase, ConvertsBothWaysAndKeepsTheTopBands)
{
    // 2048 points give 2048 / 2 + 1 = 1025 one-sided bins; max_index is that count and serves as
    // the exclusive end of the top band.
    BandSpecification spec(2048, 44100);
    EXPECT_EQ(spec.max_index, 1025);
    EXPECT_DOUBLE_EQ(spec.nyquist_frequency, 22050.0);
    // The round trip needs the unrounded index, since hertz_to_index drops the fraction: 1000 Hz
    // falls at 1000 * 2048 / 44100 = 46.44 and becomes 46.
    EXPECT_NEAR(spec.index_to_hertz(spec.hertz_to_index_unrounded(1234.5)), 1234.5, 1e-9);
    EXPECT_EQ(spec.hertz_to_index(1000.0), 46); // 46.44
    EXPECT_EQ(spec.bands_above_split_6.size(), 2u);
    EXPECT_EQ(spec.bands_above_split_6.back(), spec.bands_above_split_7.front());
    EXPECT_EQ(spec.bands_above_split_7.front().second, spec.max_index);
    // The base class has no layout of its own to return. invalid_argument and out_of_range derive
    // from logic_error, so this line would accept those as well.
    EXPECT_THROW(spec.get_band_specs(), std::logic_error);
}

// The table pins what each of three independent checks lets through. An empty list passes the
// first two but makes the gap check throw out_of_range; a first band starting at bin 1 counts as a
// gap; a band of zero width is left to the width check alone.
TEST(BandChecks, PassAndFailAsDefined)
{
    enum Outcome
    {
        Pass,
        ValueError,
        RangeError
    };
    const struct
    {
        BandSpecList bands;
        Outcome nonzero, overlap, gap;
    } cases[] = {
        { {}, Pass, Pass, RangeError },
        { { { 0, 8 } }, Pass, Pass, Pass },
        { { { 0, 0 } }, ValueError, Pass, Pass },
        { { { 0, 4 }, { 4, 10 } }, Pass, Pass, Pass },
        { { { 0, 4 }, { 2, 6 } }, Pass, Pass, Pass }, // overlapping bands pass both ordering checks
        { { { 0, 4 }, { -1, 2 } }, Pass, ValueError, Pass },
        { { { 1, 4 }, { 4, 8 } }, Pass, Pass, ValueError },
        { { { 0, 4 }, { 5, 20 } }, Pass, Pass, Pass }, // a gap of one bin is tolerated
        { { { 0, 4 }, { 6, 20 } }, Pass, Pass, ValueError },
        { { { 0, 4 }, { 4, 4 } }, ValueError, Pass, Pass },
    };
    // Turns an exception into its table value. The two caught types are siblings under
    // logic_error, so the order of the handlers does not matter; an exception of another type
    // escapes and fails the test.
    auto outcome = [](auto check) {
        try
        {
            check();
            return Pass;
        }
        catch (const std::out_of_range&)
        {
            return RangeError;
        }
        catch (const std::invalid_argument&)
        {
            return ValueError;
        }
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const auto& c = cases[i];
        EXPECT_EQ(outcome([&] { check_nonzero_bandwidth(c.bands); }), c.nonzero) << "case " << i;
        EXPECT_EQ(outcome([&] { check_no_overlap(c.bands); }), c.overlap) << "case " << i;
        EXPECT_EQ(outcome([&] { check_no_gap(c.bands); }), c.gap) << "case " << i;
    }
    // Widths are plain end minus start, with no order check or clamping: { 7, 5 } gives -2.
    EXPECT_EQ(band_widths_from_specs({ { 0, 4 }, { 4, 10 }, { 7, 5 } }), (std::vector<int64_t> { 4, 6, -2 }));
}

// Stricter than the gap check: bands must start at 0, meet exactly and end at the given bin count.
// { 0, 4 }, { 5, 9 } skips one bin, which the gap check tolerates and this one refuses. An
// overlap, an end at 8 instead of 9 and an empty list are refused too.
TEST(BandChecks, SideBySideLayoutsMustTileTheSpectrum)
{
    EXPECT_NO_THROW(check_side_by_side({ { 0, 4 }, { 4, 9 } }, 9));
    const BandSpecList refused[] = {
        { { 1, 4 }, { 4, 9 } }, { { 0, 4 }, { 5, 9 } }, { { 0, 4 }, { 3, 9 } }, { { 0, 4 }, { 4, 8 } }, {}
    };
    for (const auto& bands : refused)
        EXPECT_THROW(check_side_by_side(bands, 9), std::invalid_argument) << bands.size();
}

TEST(FixedLayouts, EveryLayoutTilesTheSpectrumFromBinZero)
{
    for (int64_t fft : { 1024, 2048, 4096 })
    {
        VersionedBandSpecification versioned(fft, 44100);
        // The first seven entries must stay in version order, because the loop below finds version
        // v at layouts[v - 1].
        std::vector<std::pair<std::string, BandSpecList>> layouts = {
            { "1", versioned.version1() },
            { "2", versioned.version2() },
            { "3", versioned.version3() },
            { "4", versioned.version4() },
            { "5", versioned.version5() },
            { "6", versioned.version6() },
            { "7", versioned.version7() },
            { "first split", FirstSplitBandSpecification(fft, 44100).get_band_specs() },
            { "second split", SecondSplitBandSpecification(fft, 44100).get_band_specs() },
        };
        for (const auto& [name, bands] : layouts)
        {
            // An empty band such as { 4, 4 } would still meet both its neighbours exactly, so the
            // widths are checked separately from the tiling.
            EXPECT_NO_THROW(check_side_by_side(bands, oneSidedBinCount(fft))) << name << " at " << fft;
            EXPECT_NO_THROW(check_nonzero_bandwidth(bands)) << name << " at " << fft;
        }
        for (int v = 1; v <= 7; ++v)
            EXPECT_EQ(VersionedBandSpecification(fft, 44100, std::to_string(v)).get_band_specs(),
                      layouts[v - 1].second);
    }
    EXPECT_EQ(FixedVersionBandSpecification(2048, 44100).get_band_specs(),
              VersionedBandSpecification(2048, 44100, FixedVersionBandSpecification::fixedVersion).get_band_specs());
    EXPECT_EQ(FirstSplitBandSpecification(2048, 44100, "1").get_band_specs(),
              FirstSplitBandSpecification(2048, 44100, "5").get_band_specs());
    // The version is matched as exact text, not parsed as a number: "07" and " 7" are refused
    // although both would parse to 7. The message has to quote the text as given.
    for (const char* bad : { "8", "0", "07", " 7" })
        EXPECT_NE(errorOf([&] {
                      VersionedBandSpecification(2048, 44100, bad).get_band_specs();
                  }).find("'version" + std::string(bad) + "'"),
                  std::string::npos)
            << bad;
    // Too small a transform for the finest run: refused rather than looping.
    EXPECT_THROW(FirstSplitBandSpecification(256, 44100).get_band_specs(), std::invalid_argument);
}

// Edges worked out from the recipes: split bins at 250 Hz to 16 kHz
// (octaves), run widths of 50, 100, 250, 500, 1000 and 2000 Hz, every hertz
// value rounded to the nearest bin.
TEST(FixedLayouts, FirstAndLastEdgesAtTwoTransformSizesAndRates)
{
    // Worked example for layout 3 at 2048 / 44100: 1000 Hz is 46.44 bins, rounded to 46, so the
    // run has edges at 46, 92, 138 and 184. The 4 kHz split is bin 186, which leaves a closing
    // band of two bins. At 4096 / 48000 the step is 85 and the split 341, so the closing band is
    // 340 to 341.
    const struct
    {
        const char* layout;
        int64_t fft, rate;
        // The count guards the bands between the two excerpts, which are not listed. Layout 3 has
        // nine bands, so there the six first and three last are the complete list.
        size_t count;
        BandSpecList first, last;
    } cases[] = {
        // clang-format off
        { "1", 2048, 44100, 23, { { 0, 46 }, { 46, 92 }, { 92, 138 }, { 138, 184 }, { 184, 230 }, { 230, 276 } }, { { 920, 966 }, { 966, 1012 }, { 1012, 1025 } } },
        { "2", 2048, 44100, 14, { { 0, 46 }, { 46, 92 }, { 92, 138 }, { 138, 184 }, { 184, 230 }, { 230, 276 } }, { { 558, 651 }, { 651, 743 }, { 743, 1025 } } },
        { "3", 2048, 44100, 9, { { 0, 46 }, { 46, 92 }, { 92, 138 }, { 138, 184 }, { 184, 186 }, { 186, 279 } }, { { 279, 372 }, { 372, 743 }, { 743, 1025 } } },
        { "4", 2048, 44100, 13, { { 0, 5 }, { 5, 10 }, { 10, 15 }, { 15, 20 }, { 20, 23 }, { 23, 69 } }, { { 279, 372 }, { 372, 743 }, { 743, 1025 } } },
        { "5", 2048, 44100, 18, { { 0, 5 }, { 5, 10 }, { 10, 15 }, { 15, 20 }, { 20, 23 }, { 23, 69 } }, { { 558, 651 }, { 651, 743 }, { 743, 1025 } } },
        { "6", 2048, 44100, 16, { { 0, 5 }, { 5, 10 }, { 10, 15 }, { 15, 20 }, { 20, 23 }, { 23, 46 } }, { { 279, 372 }, { 372, 743 }, { 743, 1025 } } },
        { "7", 2048, 44100, 26, { { 0, 5 }, { 5, 10 }, { 10, 15 }, { 15, 20 }, { 20, 23 }, { 23, 35 } }, { { 558, 651 }, { 651, 743 }, { 743, 1025 } } },
        { "first", 2048, 44100, 19, { { 0, 2 }, { 2, 4 }, { 4, 6 }, { 6, 8 }, { 8, 10 }, { 10, 12 } }, { { 186, 279 }, { 279, 372 }, { 372, 1025 } } },
        { "second", 2048, 44100, 32, { { 0, 2 }, { 2, 4 }, { 4, 6 }, { 6, 8 }, { 8, 10 }, { 10, 12 } }, { { 324, 370 }, { 370, 372 }, { 372, 1025 } } },
        { "1", 4096, 48000, 25, { { 0, 85 }, { 85, 170 }, { 170, 255 }, { 255, 340 }, { 340, 425 }, { 425, 510 } }, { { 1870, 1955 }, { 1955, 2040 }, { 2040, 2049 } } },
        { "2", 4096, 48000, 14, { { 0, 85 }, { 85, 170 }, { 170, 255 }, { 255, 340 }, { 340, 425 }, { 425, 510 } }, { { 1025, 1196 }, { 1196, 1365 }, { 1365, 2049 } } },
        { "3", 4096, 48000, 9, { { 0, 85 }, { 85, 170 }, { 170, 255 }, { 255, 340 }, { 340, 341 }, { 341, 512 } }, { { 512, 683 }, { 683, 1365 }, { 1365, 2049 } } },
        { "4", 4096, 48000, 13, { { 0, 9 }, { 9, 18 }, { 18, 27 }, { 27, 36 }, { 36, 43 }, { 43, 128 } }, { { 512, 683 }, { 683, 1365 }, { 1365, 2049 } } },
        { "5", 4096, 48000, 18, { { 0, 9 }, { 9, 18 }, { 18, 27 }, { 27, 36 }, { 36, 43 }, { 43, 128 } }, { { 1025, 1196 }, { 1196, 1365 }, { 1365, 2049 } } },
        { "6", 4096, 48000, 14, { { 0, 9 }, { 9, 18 }, { 18, 27 }, { 27, 36 }, { 36, 43 }, { 43, 86 } }, { { 512, 683 }, { 683, 1365 }, { 1365, 2049 } } },
        { "7", 4096, 48000, 26, { { 0, 9 }, { 9, 18 }, { 18, 27 }, { 27, 36 }, { 36, 43 }, { 43, 64 } }, { { 1025, 1196 }, { 1196, 1365 }, { 1365, 2049 } } },
        { "first", 4096, 48000, 17, { { 0, 4 }, { 4, 8 }, { 8, 12 }, { 12, 16 }, { 16, 20 }, { 20, 21 } }, { { 341, 512 }, { 512, 683 }, { 683, 2049 } } },
        { "second", 4096, 48000, 31, { { 0, 4 }, { 4, 8 }, { 8, 12 }, { 12, 16 }, { 16, 20 }, { 20, 24 } }, { { 596, 681 }, { 681, 683 }, { 683, 2049 } } },
        // clang-format on
    };
    for (const auto& c : cases)
    {
        const std::string name = c.layout;
        const auto bands = name == "first"    ? FirstSplitBandSpecification(c.fft, c.rate).get_band_specs()
                           : name == "second" ? SecondSplitBandSpecification(c.fft, c.rate).get_band_specs()
                                              : VersionedBandSpecification(c.fft, c.rate, name).get_band_specs();
        const auto label = name + " at " + std::to_string(c.fft) + " / " + std::to_string(c.rate);
        // A wrong count has to stop the test here: the slices below step six bands in from the
        // front and three from the back, and would run outside a shorter list.
        ASSERT_EQ(bands.size(), c.count) << label;
        EXPECT_EQ(BandSpecList(bands.begin(), bands.begin() + c.first.size()), c.first) << label;
        EXPECT_EQ(BandSpecList(bands.end() - c.last.size(), bands.end()), c.last) << label;
    }
    // Version 3 is written out here, which pins the constant that the earlier comparison takes
    // from the class itself.
    EXPECT_EQ(FixedVersionBandSpecification(4096, 48000).get_band_specs(),
              VersionedBandSpecification(4096, 48000, "3").get_band_specs());
}

TEST(FrequencyScales, InversesMatchAndScalesHaveTheirFormulas)
{
    for (double hz : { 20.0, 440.0, 1000.0, 15000.0 })
    {
        EXPECT_NEAR(pitchToHertz(hertzToPitch(hz)), hz, 1e-9 * hz);
        EXPECT_NEAR(barkToHertz(hertzToBark(hz)), hz, 1e-9 * hz);
        EXPECT_NEAR(erbToHertz(hertzToErb(hz)), hz, 1e-9 * hz);
    }
    // 880 Hz is one octave, or 12 semitones, above 440 Hz at pitch 69, hence 81. At the other two
    // points the formulas become simple: 600 / 600 = 1 inside asinh, and 0.00437 * 1000 = 4.37
    // inside the logarithm.
    EXPECT_DOUBLE_EQ(hertzToPitch(880.0), 81.0);
    EXPECT_DOUBLE_EQ(hertzToBark(600.0), 6.0 * std::asinh(1.0));
    EXPECT_DOUBLE_EQ(hertzToErb(1000.0), 21.4 * std::log10(1.0 + 4.37));
}

namespace
{
// Weights of every band added per bin.
torch::Tensor weightSums(const BandSpecList& bands, const std::vector<torch::Tensor>& weights, int64_t bins)
{
    auto sum = torch::zeros({ bins }, torch::kFloat64);
    // slice() returns a view, so += writes into sum itself. Bins shared by several bands
    // accumulate: with { 0, 4 } and { 1, 4 }, bins 1 to 3 receive two weights each.
    for (size_t k = 0; k < bands.size(); ++k)
        sum.slice(0, bands[k].first, bands[k].second) += weights[k];
    return sum;
}
}

// Filterbank bands may overlap, so their weights are normalised per bin: wherever at least one
// band reaches, they must total one. The six scales share these checks; properties of single
// scales follow after the loop.
TEST(FilterBankLayouts, WeightsAddUpToOneWhereverABandReaches)
{
    const int64_t fft = 2048, bins = 1025;
    const std::vector<std::pair<std::string, std::function<FilterbankBandSpecification()>>> specs = {
        { "mel", [] { return MelBandSpecification(fft, 44100, 24); } },
        { "musical", [] { return MusicalBandSpecification(fft, 44100, 24); } },
        { "bark", [] { return BarkBandSpecification(fft, 44100, 24); } },
        { "tribark", [] { return TriangularBarkBandSpecification(fft, 44100, 24); } },
        { "minibark", [] { return MiniBarkBandSpecification(fft, 44100, 24); } },
        { "erb", [] { return ErbBandSpecification(fft, 44100, 24); } },
    };
    for (const auto& [name, make] : specs)
    {
        const auto spec = make();
        const auto& bands = spec.get_band_specs();
        const auto& weights = spec.get_freq_weights();
        ASSERT_EQ(bands.size(), weights.size()) << name;
        ASSERT_FALSE(bands.empty()) << name;
        // Bins outside all bands have a sum of zero rather than one, so this mask keeps them out
        // of the comparison.
        auto covered = torch::zeros({ bins }, torch::kBool);
        for (size_t k = 0; k < bands.size(); ++k)
        {
            EXPECT_GE(bands[k].first, 0) << name;
            EXPECT_LE(bands[k].second, bins) << name;
            EXPECT_EQ(weights[k].size(0), bands[k].second - bands[k].first) << name;
            covered.slice(0, bands[k].first, bands[k].second).fill_(true);
        }
        auto sums = weightSums(bands, weights, bins);
        // Dividing by a total weight of zero would give NaN. This check also covers the bins that
        // the mask leaves out.
        EXPECT_FALSE(sums.isnan().any().item<bool>()) << name;
        EXPECT_TRUE(torch::allclose(sums.masked_select(covered),
                                    torch::ones({ covered.sum().item<int64_t>() }, torch::kFloat64)))
            << name;
        // bark and minibark are exempt: their lowest band is not required to start at bin 0.
        if (name != "bark" && name != "minibark")
        {
            EXPECT_EQ(bands.front().first, 0) << name << ": the lowest band reaches bin 0";
        }
    }
    const MusicalBandSpecification musical(fft, 44100, 24);
    EXPECT_EQ(musical.get_band_specs().back().second, bins);
    EXPECT_TRUE(torch::equal(MusicalBandSpecification(fft, 44100, 24, 300.0).filterbank, musical.filterbank));
    // Mini-Bark cuts the Bark filters' weak skirts away: never wider bands.
    const BarkBandSpecification bark(fft, 44100, 24);
    const MiniBarkBandSpecification mini(fft, 44100, 24);
    ASSERT_EQ(bark.get_band_specs().size(), mini.get_band_specs().size());
    int64_t narrower = 0;
    for (size_t k = 0; k < bark.get_band_specs().size(); ++k)
    {
        const auto barkWidth = bark.get_band_specs()[k].second - bark.get_band_specs()[k].first;
        const auto miniWidth = mini.get_band_specs()[k].second - mini.get_band_specs()[k].first;
        EXPECT_LE(miniWidth, barkWidth);
        // The comparison adds 0 or 1. Requiring at least one strictly narrower band keeps the test
        // from passing when both layouts are identical.
        narrower += miniWidth < barkWidth;
    }
    EXPECT_GT(narrower, 0);
}

TEST(FilterBankLayouts, RowsBecomeBandsAndUnweightedBinsAreSharedWithoutNaN)
{
    // 8 bins (fft 14); row 1 all zero; bin 2 lies inside rows 0 and 2 but has
    // no weight in either; bin 6 is a single-bin band.
    const FilterBankFunction rows = [](int64_t bands, int64_t, double, double, int64_t bins) {
        // The unnamed arguments are ignored and the rows are fixed, so the expected weights can be
        // worked out by hand. Rows up to 3 are written, so at least four bands must be requested.
        auto fb = torch::zeros({ bands, bins }, torch::kFloat64);
        fb[0][0] = 1.0;
        fb[0][3] = 1.0;
        fb[2][1] = 2.0;
        fb[2][3] = 3.0;
        fb[3][6] = 0.5;
        return fb;
    };
    FilterbankBandSpecification spec(14, 14, rows, 4);
    // A band runs from the first to the last non-zero bin of its row, so row 0 with weights at 0
    // and 3 becomes { 0, 4 }, zeros between included. The all-zero row 1 yields no band, which
    // leaves three of the four requested.
    EXPECT_EQ(spec.get_band_specs(), (BandSpecList { { 0, 4 }, { 1, 4 }, { 6, 7 } }));
    const auto& w = spec.get_freq_weights();
    // Each bin is divided by its column total. Bin 3 holds 1 and 3, giving 0.25 and 0.75; bin 6
    // gives 0.5 / 0.5 = 1. Bin 2 has a total of zero but lies inside two bands, so each gets 0.5
    // instead of 0 / 0.
    EXPECT_TRUE(torch::allclose(w[0], torch::tensor({ 1.0, 0.0, 0.5, 0.25 }, torch::kFloat64)));
    EXPECT_TRUE(torch::allclose(w[1], torch::tensor({ 1.0, 0.5, 0.75 }, torch::kFloat64)));
    EXPECT_TRUE(torch::allclose(w[2], torch::tensor({ 1.0 }, torch::kFloat64)));

    EXPECT_NE(errorOf([&] { FilterbankBandSpecification(14, 14, rows, 0); }).find("band_count"), std::string::npos);
    // Equal limits are refused as well as reversed ones, since they leave no range for the
    // filters.
    EXPECT_NE(errorOf([&] { FilterbankBandSpecification(14, 14, rows, 4, 5.0, 5.0); }).find("max_hz"),
              std::string::npos);
    EXPECT_NE(errorOf([&] { MelBandSpecification(2048, 44100, 8, 3000.0, 1000.0); }).find("max_hz"), std::string::npos);
}

// A compound name resolves to one layout by a fixed precedence: mel_bark gives Mel, musical_erb
// gives Musical, tribark the triangular form, and minibark the plain Bark bands. Changing that
// precedence would silently move existing names to other bands.
TEST(BandSpecSelection, NamesSelectInTheirOrder)
{
    const int64_t fft = 2048, rate = 44100, count = 12;
    const struct
    {
        const char* name;
        std::function<BandSpecList()> expected;
        bool overlapping;
    } cases[] = {
        { "versioned", [&] { return VersionedBandSpecification(fft, rate).get_band_specs(); }, false },
        { "fixed", [&] { return VersionedBandSpecification(fft, rate).get_band_specs(); }, false },
        { "mel_bark", [&] { return MelBandSpecification(fft, rate, count).get_band_specs(); }, true },
        { "musical_erb", [&] { return MusicalBandSpecification(fft, rate, count).get_band_specs(); }, true },
        { "tribark", [&] { return TriangularBarkBandSpecification(fft, rate, count).get_band_specs(); }, true },
        { "bark16", [&] { return BarkBandSpecification(fft, rate, count).get_band_specs(); }, true },
        { "minibark", [&] { return BarkBandSpecification(fft, rate, count).get_band_specs(); }, true },
        { "erb", [&] { return ErbBandSpecification(fft, rate, count).get_band_specs(); }, true },
        { "equivalent_rectangular", [&] { return ErbBandSpecification(fft, rate, count).get_band_specs(); }, true },
    };
    for (const auto& c : cases)
    {
        const auto layout = get_band_specs(c.name, fft, rate, count);
        EXPECT_EQ(layout.band_specs, c.expected()) << c.name;
        EXPECT_EQ(layout.overlapping_bands, c.overlapping) << c.name;
        // Weights accompany the overlapping layouts and are absent for the side-by-side ones.
        EXPECT_EQ(layout.freq_weights.has_value(), c.overlapping) << c.name;
    }
    // A versioned layout follows from transform size and rate, so the band count may be missing;
    // the mel layout cannot be built without it.
    EXPECT_NO_THROW(get_band_specs("versioned", fft, rate, std::nullopt));
    EXPECT_NE(errorOf([&] { get_band_specs("mel", fft, rate, std::nullopt); }).find("band_count"), std::string::npos);
    EXPECT_NE(errorOf([&] { get_band_specs("linear", fft, rate, count); }).find("'linear'"), std::string::npos);
}

TEST(BandSpecSelection, MapsListTheirStemsInOrder)
{
    const auto four = get_band_specs_map(band_layout_names::fourStemMap, 2048, 44100);
    ASSERT_EQ(four.band_specs_map.size(), 4u);
    EXPECT_EQ(four.band_specs_map[0].first, "kick");
    EXPECT_EQ(four.band_specs_map[1].second, FixedVersionBandSpecification(2048, 44100).get_band_specs());
    EXPECT_EQ(four.band_specs_map[3].second, SecondSplitBandSpecification(2048, 44100).get_band_specs());
    EXPECT_FALSE(four.overlapping_bands);
    const auto three = get_band_specs_map(band_layout_names::threeStemMap, 2048, 44100);
    ASSERT_EQ(three.band_specs_map.size(), 3u);
    EXPECT_EQ(three.band_specs_map[0].second, three.band_specs_map[2].second);
    // The text before _single: is free; what follows the colon becomes the stem's name, and that
    // one stem receives the default versioned layout.
    const auto single = get_band_specs_map("anything_single:ride", 2048, 44100);
    ASSERT_EQ(single.band_specs_map.size(), 1u);
    EXPECT_EQ(single.band_specs_map[0].first, "ride");
    EXPECT_EQ(single.band_specs_map[0].second, VersionedBandSpecification(2048, 44100).get_band_specs());
    EXPECT_NE(errorOf([] { get_band_specs_map("nope", 2048, 44100); }).find("'nope'"), std::string::npos);
}
