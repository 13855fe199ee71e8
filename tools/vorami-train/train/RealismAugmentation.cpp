/*
 * Colours the separate drum stems of one example with random dynamics, saturation, equalisation,
 * room echo and stereo placement, at 44.1 kHz. colourStems draws one room for the example and one
 * StemColour per stem, then applies the steps in that order, transforming all sounding stems
 * together. equalise and roomEcho do the same work for a single stem through the same helpers.
 * Random values come from the caller's CorpusRandom, so the order of the draws is part of the
 * result. The equaliser's curves are cached per thread.
 */
#include "train/RealismAugmentation.h"

#include "corpus/StemNames.h"

#include <algorithm>
#include <cmath>

namespace drumtraining
{
namespace
{
constexpr double sampleRate = 44100.0;
// Stems peaking below this count as silent, which keeps the divisions by the peak away from zero.
constexpr double silentPeak = 1e-8;

double decibelsToGain(double db)
{
    return std::pow(10.0, db / 20.0);
}
}

const std::vector<double>& colourBandHz()
{
    static const std::vector<double> centres { 60.0, 150.0, 400.0, 1000.0, 2500.0, 6000.0, 12000.0 };
    return centres;
}

namespace
{
// The shapes of the equaliser's curves over a transform's bins: the same for
// every stem of a crop length, made once per batch thread and length.
struct EqualiserShapes
{
    // No transform has this length, so a thread's first call fills the cache.
    int64_t frames = -1;
    torch::Tensor octaves;            // from 1 kHz, clamped to the tilt's span
    std::vector<torch::Tensor> bells; // one per band centre
};

// The key is `frames` alone, so `bins` must be the bin count belonging to it. The reference points
// into the thread's cache, and a later call with another length overwrites what it refers to.
const EqualiserShapes& equaliserShapes(int64_t frames, int64_t bins)
{
    thread_local EqualiserShapes shapes;
    if (shapes.frames == frames)
        return shapes;
    // Bin k lies at k * 44100 / frames Hz. The floor of 20 Hz keeps bin 0 out of the logarithm's
    // minus infinity.
    const auto hz = (torch::arange(bins, torch::kDouble) * (sampleRate / (double) frames)).clamp_min(20.0);
    // 20 Hz lies 5.6 octaves below 1 kHz and counts as 5, so a tilt of 1.5 dB per octave stays
    // within -7.5 to +6 dB.
    shapes.octaves = torch::log2(hz / 1000.0).clamp(-5.0, 4.0);
    shapes.bells.clear();
    for (const auto centre : colourBandHz())
    {
        // A bell about an octave wide.
        const auto distance = torch::log2(hz / centre) / 0.6;
        shapes.bells.push_back(torch::exp(-0.5 * distance * distance));
    }
    shapes.frames = frames;
    return shapes;
}

// One stem's equaliser gains over the transform's bins.
torch::Tensor equaliserGain(const EqualiserShapes& shapes, double tiltDbPerOctave,
                            const std::vector<double>& bandGainsDb)
{
    // Curves are summed in decibels, which multiplies their gains. Bands without a given gain stay
    // flat, and gains beyond the last bell are ignored.
    auto db = tiltDbPerOctave * shapes.octaves;
    for (std::size_t b = 0; b < bandGainsDb.size() && b < shapes.bells.size(); ++b)
        db = db + bandGainsDb[b] * shapes.bells[b];
    return torch::pow(10.0, db / 20.0).to(torch::kFloat);
}
}

torch::Tensor equalise(const torch::Tensor& stem, double tiltDbPerOctave, const std::vector<double>& bandGainsDb)
{
    const auto frames = stem.size(-1);
    const auto spectrum = torch::fft::rfft(stem, frames, -1);
    const auto gain = equaliserGain(equaliserShapes(frames, spectrum.size(-1)), tiltDbPerOctave, bandGainsDb);
    // The length is passed because the bins don't settle it: 5 bins fit both 8 and 9 samples.
    return torch::fft::irfft(spectrum * gain, frames, -1);
}

torch::Tensor syntheticRoom(drumcorpus::CorpusRandom& random, double rt60, int64_t frames)
{
    // 88 to 1102 samples that stay zero. A room no longer than its pre-delay comes out entirely
    // silent.
    const auto preDelay = (int64_t) (random.uniform(0.002, 0.025) * sampleRate);
    // exp(-6.91) is about 0.001, which is -60 dB; with rt60 0.5 that level is reached after 22050
    // samples.
    const double lowDecay = 6.91 / (rt60 * sampleRate); // -60 dB after rt60
    const double highDecay = lowDecay * random.uniform(1.5, 3.0);
    auto room = torch::zeros({ 2, frames });
    // Each channel gets its own noise, so the tail differs between left and right.
    for (int channel = 0; channel < 2; ++channel)
    {
        auto* out = room[channel].data_ptr<float>();
        double low = 0.0;
        for (int64_t i = preDelay; i < frames; ++i)
        {
            const double t = (double) (i - preDelay);
            const double noise = random.normal();
            low += 0.25 * (noise - low); // one-pole low-pass: the body of the tail
            // The noise is split into its low-passed part and the remainder, which add up to the
            // plain noise at t = 0 and then fade at their own rates.
            out[i] = (float) (low * std::exp(-lowDecay * t) + (noise - low) * std::exp(-highDecay * t));
        }
    }
    // Halved for the two channels, so after scaling they average an energy of 1 each, whatever the
    // decay time. An all-zero room is returned as it is rather than divided by zero.
    const auto energy = room.pow(2).sum().item<double>() / 2.0;
    return energy > 0.0 ? room / (float) std::sqrt(energy) : room;
}

namespace
{
// The least length of at least n whose prime factors are 2, 3, 5 and 7:
// the transform's fast sizes (a large prime factor costs it many times more).
int64_t fastTransformLength(int64_t n)
{
    for (int64_t length = std::max<int64_t>(n, 1);; ++length)
    {
        // Divides out the allowed primes; only 1 is left when there are no others. For n = 97 the
        // answer is 98 = 2 * 7 * 7.
        int64_t rest = length;
        for (const int64_t prime : { 2, 3, 5, 7 })
            while (rest % prime == 0)
                rest /= prime;
        if (rest == 1)
            return length;
    }
}

// A room's spectrum, made once for every stem it colours.
struct RoomTransform
{
    // A transform of at least both lengths together leaves space for the whole tail, which would
    // otherwise wrap round onto the stem's start.
    RoomTransform(const torch::Tensor& room, int64_t stemFrames)
        : length(fastTransformLength(stemFrames + room.size(-1))), spectrum(torch::fft::rfft(room, length, -1))
    {
    }
    // The stem convolved with the room, cut to the stem's length.
    torch::Tensor echo(const torch::Tensor& stem) const
    {
        // The room's 2 x bins spectrum broadcasts over leading axes, so one stem or a stack of
        // them works, left with left and right with right.
        return torch::fft::irfft(torch::fft::rfft(stem, length, -1) * spectrum, length, -1)
            .narrow(-1, 0, stem.size(-1));
    }

    // Must stay declared before `spectrum`, whose initialiser uses it.
    int64_t length;
    torch::Tensor spectrum;
};
}

torch::Tensor roomEcho(const torch::Tensor& stem, const torch::Tensor& room)
{
    return RoomTransform(room, stem.size(-1)).echo(stem);
}

torch::Tensor saturate(const torch::Tensor& stem, double drive)
{
    const auto peak = stem.abs().max().item<double>();
    if (drive <= 0.0 || peak < silentPeak)
        return stem;
    // With peak 0.5 and drive 2, a sample of 0.25 becomes 0.5 * tanh(1) / tanh(2), about 0.395,
    // while 0.5 stays 0.5.
    return torch::tanh(stem * (float) (drive / peak)) * (float) (peak / std::tanh(drive));
}

torch::Tensor reshapeDynamics(const torch::Tensor& stem, double exponent)
{
    namespace F = torch::nn::functional;
    const auto peak = stem.abs().max().item<double>();
    if (exponent == 1.0 || peak < silentPeak)
        return stem;
    // Odd, so that 220 samples on either side centre the window and the pooling keeps the length.
    constexpr int64_t window = 441; // 10 ms
    // The louder channel sets the level for both, so the gain doesn't shift the stereo image.
    const auto level = stem.abs().amax(0).view({ 1, 1, -1 });
    auto envelope = F::max_pool1d(level, F::MaxPool1dFuncOptions(window).stride(1).padding(window / 2));
    // The mean over the same window, from running sums (a pooling pass costs
    // the window's length per sample); the ends average what they reach.
    const auto peaks = envelope.view({ -1 }).narrow(0, 0, stem.size(-1)).to(torch::kDouble);
    const auto frames = peaks.size(0);
    // The leading zero makes sums[last] - sums[first] the sum of samples first to last - 1. Double
    // precision keeps these differences accurate over long stems.
    const auto sums = torch::cat({ torch::zeros({ 1 }, peaks.options()), peaks.cumsum(0) });
    const auto index = torch::arange(frames, torch::kLong);
    // Frame 0 averages samples 0 to 220 and divides by 221; frames away from the ends divide by
    // 441.
    const auto first = (index - window / 2).clamp_min(0), last = (index + window / 2 + 1).clamp_max(frames);
    envelope =
        ((sums.index({ last }) - sums.index({ first })) / (last - first).to(torch::kDouble)).to(stem.scalar_type());
    const auto relative = (envelope / envelope.max()).clamp_min(1e-3);
    // The stem already carries its level once, hence exponent - 1. At a tenth of the loudest
    // level, exponent 1.3 gives a gain of 0.5. For exponents below 1 the upper limit holds back
    // quiet passages: 0.75 at the floor of 0.001 would give 5.6 and is cut to 4.
    const auto gain = relative.pow(exponent - 1.0).clamp(0.05, 4.0);
    return stem * gain;
}

torch::Tensor place(const torch::Tensor& stem, double width, double pan)
{
    // Width 1 with pan 0 returns the input and width 0 makes it mono. A pan of 0.25 scales left by
    // 0.75 and right by 1.25.
    const auto mid = (stem[0] + stem[1]) * 0.5f;
    const auto side = (stem[0] - stem[1]) * (float) (0.5 * width);
    return torch::stack({ (mid + side) * (float) (1.0 - pan), (mid - side) * (float) (1.0 + pan) });
}

// Values are drawn even when the chance then discards them, so one setting being off doesn't shift
// the random numbers of those after it. Reordering the draws changes the colouring a seed gives.
StemColour drawStemColour(drumcorpus::CorpusRandom& random, int stem)
{
    StemColour colour;
    colour.tiltDbPerOctave = random.uniform(-1.5, 1.5);
    const bool bands = random.chance(0.7);
    for (std::size_t b = 0; b < colourBandHz().size(); ++b)
    {
        const double gain = random.uniform(-5.0, 5.0);
        colour.bandGainsDb.push_back(bands ? gain : 0.0);
    }
    // Close-miked drums carry less room than overhead-heard cymbals.
    const bool cymbal = stem == drumcorpus::ride || stem == drumcorpus::crash || stem == drumcorpus::hh;
    const double sendDb = random.uniform(-32.0, cymbal ? -6.0 : -10.0);
    // A gain of 0 means no send, and colourStems then leaves the stem out of the echo. The range
    // runs from about 0.025 up to 0.5 for cymbals and 0.32 for the others.
    colour.roomSend = random.chance(0.8) ? decibelsToGain(sendDb) : 0.0;
    const double drive = random.uniform(0.5, 2.5);
    colour.drive = random.chance(0.3) ? drive : 0.0;
    const double exponent = random.uniform(0.75, 1.35);
    colour.dynamics = random.chance(0.5) ? exponent : 1.0;
    const double width = random.uniform(0.3, 1.3);
    colour.width = random.chance(0.5) ? width : 1.0;
    colour.pan = random.uniform(-0.25, 0.25);
    return colour;
}

torch::Tensor colourStems(const torch::Tensor& stems, drumcorpus::CorpusRandom& random)
{
    const double rt60 = random.uniform(0.15, 1.0);
    // 1.2 times rt60 lets the tail fall to about -72 dB before it is cut; it is never longer than
    // the stems.
    const auto roomFrames = std::min<int64_t>((int64_t) (rt60 * 1.2 * sampleRate), stems.size(-1));
    const bool hasRoom = random.chance(0.7);
    // Made even when hasRoom is false, so the stems' colours don't depend on that choice.
    const auto room = syntheticRoom(random, rt60, std::max<int64_t>(roomFrames, 1));
    const auto count = stems.size(0), frames = stems.size(-1);
    std::vector<StemColour> colours;
    std::vector<torch::Tensor> shaped;
    // The sounding stems' places: a silent stem stays silent through the
    // equaliser and the room.
    std::vector<int64_t> sounding;
    for (int64_t s = 0; s < count; ++s)
    {
        // Silent stems draw a colour too, which keeps `colours` indexed by stem and the later
        // stems' draws independent of silence.
        colours.push_back(drawStemColour(random, (int) s));
        const auto& colour = colours.back();
        // The velocity curve comes first, so saturation works on the reshaped levels.
        shaped.push_back(saturate(reshapeDynamics(stems[s], colour.dynamics), colour.drive));
        if (shaped.back().abs().max().item<float>() > 0.0F)
            sounding.push_back(s);
    }
    // One transform over all sounding stems' channels in each direction: the
    // library's transform runs several rows at once, each as it runs alone.
    std::vector<torch::Tensor> coloured = shaped;
    // Stacking an empty list would throw, so an example with only silent stems skips the
    // transforms.
    if (!sounding.empty())
    {
        std::vector<torch::Tensor> rows, gains;
        for (const auto s : sounding)
            rows.push_back(shaped[(std::size_t) s]);
        const auto spectrum = torch::fft::rfft(torch::stack(rows), frames, -1);
        const auto& shapes = equaliserShapes(frames, spectrum.size(-1));
        for (const auto s : sounding)
        {
            const auto& colour = colours[(std::size_t) s];
            gains.push_back(equaliserGain(shapes, colour.tiltDbPerOctave, colour.bandGainsDb));
        }
        // The added axis applies one stem's curve to both of its channels.
        const auto equalised = torch::fft::irfft(spectrum * torch::stack(gains).unsqueeze(1), frames, -1);
        std::vector<int64_t> sent;
        for (std::size_t k = 0; k < sounding.size(); ++k)
        {
            const auto s = (std::size_t) sounding[k];
            // k counts rows of the stack and s counts stems: with stems 0 and 3 sounding, row 1
            // belongs to stem 3.
            coloured[s] = equalised[(int64_t) k];
            if (hasRoom && colours[s].roomSend > 0.0)
                sent.push_back((int64_t) k);
        }
        if (!sent.empty())
        {
            // `sent` holds rows, not stem numbers. The echo is taken from the equalised stem
            // before placement, so width and pan below act on the dry sound and its room together.
            const auto echoes = RoomTransform(room, frames).echo(equalised.index_select(0, torch::tensor(sent)));
            for (std::size_t j = 0; j < sent.size(); ++j)
            {
                const auto s = (std::size_t) sounding[(std::size_t) sent[j]];
                coloured[s] = coloured[s] + echoes[(int64_t) j] * (float) colours[s].roomSend;
            }
        }
    }
    // Runs over all stems in their original order, so the result has the input's layout, silent
    // stems included.
    for (int64_t s = 0; s < count; ++s)
        coloured[(std::size_t) s] =
            place(coloured[(std::size_t) s], colours[(std::size_t) s].width, colours[(std::size_t) s].pan);
    return torch::stack(coloured);
}
}
