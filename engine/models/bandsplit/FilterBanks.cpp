/*
 * Builds matrices that say how strongly each frequency bin belongs to each band, one row per band.
 * The public functions share one signature, so each can serve as a FilterBankFunction. Arguments
 * are checked first; then a common bank builder is called, or corners or centres are computed
 * here. Some banks also get weight at the low end that their plain filters leave empty, and none
 * is normalised across bands here.
 */
#include "models/bandsplit/FilterBanks.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "models/bandsplit/BandSpecList.h"
#include "models/common/BarkFilterBank.h"
#include "models/common/FrequencyScales.h"
#include "models/common/MelFilterBank.h"
#include "models/common/TriangularFilterBank.h"

namespace pexora
{
namespace
{
constexpr double fullWeight = 1.0;

// Two bins are the minimum because binFrequencies divides by bin_count - 1 and fftSizeOf would
// yield 0 for a single bin. The negated comparison also refuses NaN limits.
void checkArguments(const char* bank, int64_t band_count, int64_t sample_rate, double min_hz, double max_hz,
                    int64_t bin_count)
{
    if (band_count < 1 || sample_rate <= 0 || bin_count < 2 || !(max_hz > min_hz))
        throw std::invalid_argument(std::string(bank) + " filter bank needs band_count >= 1, a positive sample rate, "
                                    + "at least two bins and max_hz above min_hz (got " + std::to_string(min_hz)
                                    + " and " + std::to_string(max_hz) + ")");
}

// Inverts the size of a one-sided spectrum: 1025 bins come from an FFT of 2048.
int64_t fftSizeOf(int64_t bin_count)
{
    return spectrumDivisor * (bin_count - binOffset);
}

// Bin frequencies from 0 to the integer Nyquist frequency, both included.
std::vector<double> binFrequencies(int64_t sample_rate, int64_t bin_count)
{
    // The division is on integers: a rate of 11025 gives 5512, not 5512.5.
    const double top = static_cast<double>(sample_rate / spectrumDivisor);
    std::vector<double> hertz(bin_count);
    for (int64_t j = 0; j < bin_count; ++j)
        hertz[j] = top * static_cast<double>(j) / static_cast<double>(bin_count - 1);
    return hertz;
}

// The first band with any weight reaches down to bin 0.
void extendLowEnd(torch::Tensor& bank)
{
    auto w = bank.accessor<double, 2>();
    for (int64_t b = 0; b < bank.size(0); ++b)
    {
        // Rows without weight are skipped, and only the first row with weight is changed: if it
        // starts at bin 3, its bins 0 to 2 become 1.
        int64_t first = -1;
        for (int64_t j = 0; j < bank.size(1) && first < 0; ++j)
            if (w[b][j] != 0.0)
                first = j;
        if (first < 0)
            continue;
        for (int64_t j = 0; j < first; ++j)
            w[b][j] = fullWeight;
        return;
    }
}

// Triangular filters whose band_count + 2 corners are evenly spaced on a scale.
torch::Tensor triangularOnScale(int64_t band_count, int64_t sample_rate, double min_hz, double max_hz,
                                int64_t bin_count, double (*toScale)(double), double (*fromScale)(double))
{
    // The steps are even between these two scale values, so the corners run from min_hz to max_hz
    // in Hz; three bands give 5 corners and four steps.
    const double low = toScale(min_hz), high = toScale(max_hz);
    std::vector<double> corners(band_count + spectrumDivisor);
    for (size_t i = 0; i < corners.size(); ++i)
        corners[i] = fromScale(low + (high - low) * static_cast<double>(i) / static_cast<double>(corners.size() - 1));
    auto bank = triangularFilterBank(binFrequencies(sample_rate, bin_count), corners);
    extendLowEnd(bank);
    return bank;
}
}

torch::Tensor mel_filterbank(int64_t band_count, int64_t sample_rate, double min_hz, double max_hz, int64_t bin_count)
{
    checkArguments("mel", band_count, sample_rate, min_hz, max_hz, bin_count);
    auto bank = melFilterBank(static_cast<double>(sample_rate), band_count, min_hz, max_hz, bin_count);
    // Sets bin 0 alone, in place through a view. Zero bins between it and the filter's own start
    // stay zero here; FilterbankBandSpecification takes them into the band's range.
    bank[0][0] = fullWeight;
    return bank;
}

torch::Tensor musical_filterbank(int64_t band_count, int64_t sample_rate, double, double max_hz, int64_t bin_count)
{
    const double binWidth = static_cast<double>(sample_rate) / static_cast<double>(fftSizeOf(bin_count));
    if (max_hz == 0.0)
        max_hz = static_cast<double>(sample_rate) / spectrumDivisor;
    // The lower limit is the first bin above 0 Hz, because the ratio below would divide by zero at
    // 0 Hz.
    const double min_hz = binWidth;
    checkArguments("musical", band_count, sample_rate, min_hz, max_hz, bin_count);

    const double octaves = std::log2(max_hz / min_hz);
    // At 44100 Hz with 1025 bins and max_hz at Nyquist, 22050 / 21.53 is 1024, or 10 octaves; 10
    // bands then get a ratio of 2, one octave either side of the centre.
    const double bandRatio = std::exp2(octaves / static_cast<double>(band_count));
    const double lowPitch = std::max(0.0, hertzToPitch(min_hz));
    const double highPitch = hertzToPitch(max_hz);

    auto bank = torch::zeros({ band_count, bin_count }, torch::kFloat64);
    auto w = bank.accessor<double, 2>();
    int64_t firstLow = 0, lastHigh = 0;
    for (int64_t i = 0; i < band_count; ++i)
    {
        const double pitch =
            band_count == 1
                ? lowPitch
                : lowPitch + (highPitch - lowPitch) * static_cast<double>(i) / static_cast<double>(band_count - 1);
        const double centre = pitchToHertz(pitch);
        // Edges round outwards: a centre of 100 Hz, a ratio of 1.25 and bins of 10 Hz give 8 and
        // 12.5, so the band holds bins 8 to 13.
        const auto low = static_cast<int64_t>(std::floor(centre / bandRatio / binWidth));
        const auto high = static_cast<int64_t>(std::ceil(centre * bandRatio / binWidth));
        for (int64_t j = std::max<int64_t>(low, 0); j < std::min(high + binOffset, bin_count); ++j)
            w[i][j] = fullWeight;
        if (i == 0)
            firstLow = low;
        lastHigh = high;
    }
    // The two loops give the bins below the first band and past the last one full weight, so
    // neither end of the spectrum is left out.
    for (int64_t j = 0; j < std::min(firstLow, bin_count); ++j)
        w[0][j] = fullWeight;
    for (int64_t j = std::max<int64_t>(lastHigh + binOffset, 0); j < bin_count; ++j)
        w[band_count - 1][j] = fullWeight;
    return bank;
}

torch::Tensor bark_filterbank(int64_t band_count, int64_t sample_rate, double min_hz, double max_hz, int64_t bin_count)
{
    checkArguments("Bark", band_count, sample_rate, min_hz, max_hz, bin_count);
    return barkFilterBank(band_count, fftSizeOf(bin_count), static_cast<double>(sample_rate), min_hz, max_hz);
}

torch::Tensor minibark_filterbank(int64_t band_count, int64_t sample_rate, double min_hz, double max_hz,
                                  int64_t bin_count)
{
    auto bank = bark_filterbank(band_count, sample_rate, min_hz, max_hz, bin_count);
    // The comparison is strict, so a weight equal to the threshold stays. A row may lose all its
    // weights.
    bank.masked_fill_(bank < miniBarkThreshold, 0.0);
    return bank;
}

torch::Tensor triangular_bark_filterbank(int64_t band_count, int64_t sample_rate, double min_hz, double max_hz,
                                         int64_t bin_count)
{
    checkArguments("triangular Bark", band_count, sample_rate, min_hz, max_hz, bin_count);
    return triangularOnScale(band_count, sample_rate, min_hz, max_hz, bin_count, hertzToBark, barkToHertz);
}

// The two scale functions must be inverses, or the corners would miss the limits in Hz.
torch::Tensor erb_filterbank(int64_t band_count, int64_t sample_rate, double min_hz, double max_hz, int64_t bin_count)
{
    checkArguments("ERB", band_count, sample_rate, min_hz, max_hz, bin_count);
    return triangularOnScale(band_count, sample_rate, min_hz, max_hz, bin_count, hertzToErb, erbToHertz);
}
}
