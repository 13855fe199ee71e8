/*
 * Finds instruments that share a recording with a held-out kit and removes them from the other
 * kits. Each layer is reduced to a SoundPrint, whose parts are compared from cheapest to dearest,
 * so that few pairs reach the shift-by-shift waveform test. dropHeldOutSounds first collects the
 * prints of all held-out kits, then tests the other kits against them, and takes out emptied kits
 * last. The collected entries point into the kits, so the vector of kits must not change before
 * that last step.
 */
#include "corpus/HeldOutSounds.h"

#include "corpus/CorpusPlan.h"
#include "corpus/FftConvolution.h"

#include <algorithm>
#include <cmath>

namespace drumcorpus
{
namespace
{
// Blocks of 128 frames divide this evenly, giving an envelope of 32 values.
constexpr std::size_t headFrames = 4096;
constexpr std::size_t blockFrames = 128;
// Tried in both directions, which makes 65 shifts and gives the same answer whichever sound comes
// first.
constexpr int maxShift = 32;
// The envelope only picks which pairs are worth the waveform's comparison.
constexpr double sameEnvelope = 0.9;
constexpr double sameWaveform = 0.9;
// Zero-padded to twice the head, so the transform's correlation is the
// linear one at every shift.
constexpr std::size_t spectrumPoints = 2 * headFrames;
// Room for the float transform's rounding, so the spectral bound never
// rejects a pair that the waveform would have passed.
constexpr double boundSlack = 1e-3;

std::vector<float> unitNorm(std::vector<float> values)
{
    double sum = 0.0;
    for (float v : values)
        sum += (double) v * v;
    // The negated comparison also catches NaN, which a plain "less than" would let through. An
    // empty result marks a sound that can't be compared.
    if (!(sum > 1e-20) || !std::isfinite(sum))
        return {};
    const auto scale = (float) (1.0 / std::sqrt(sum));
    for (auto& v : values)
        v *= scale;
    return values;
}

std::vector<float> monoHead(const StereoAudio& audio)
{
    std::vector<float> head(headFrames, 0.0f);
    const auto frames = std::min(headFrames, audio.frames());
    // The sum isn't halved, as unitNorm later removes any common scale. A shorter sound keeps
    // zeros at the end, so all heads have equal length.
    for (std::size_t i = 0; i < frames; ++i)
        head[i] = audio.left[i] + audio.right[i];
    return head;
}

std::vector<float> envelopeOf(const std::vector<float>& head)
{
    std::vector<float> envelope(headFrames / blockFrames, 0.0f);
    for (std::size_t b = 0; b < envelope.size(); ++b)
    {
        double sum = 0.0;
        for (std::size_t i = b * blockFrames; i < (b + 1) * blockFrames; ++i)
            sum += (double) head[i] * head[i];
        // Root of the block's energy, so the envelope follows amplitude. With unit norm, the dot
        // product of two envelopes is their cosine similarity, 1 for equal shapes.
        envelope[b] = (float) std::sqrt(sum);
    }
    return unitNorm(envelope);
}

// Sum of a[i] b[i + shift] over the frames both hold.
double shiftedDot(const std::vector<float>& a, const std::vector<float>& b, int shift)
{
    const auto n = (std::ptrdiff_t) a.size();
    double sum = 0.0;
    // The limits keep both indices inside: for 5 values, shift 2 runs i from 0 to 2 and shift -2
    // from 2 to 4. Both vectors must have the same length.
    for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(0, -shift); i < std::min(n, n - shift); ++i)
        sum += (double) a[(std::size_t) i] * b[(std::size_t)(i + shift)];
    return sum;
}

// |X[k]| / sqrt(N) of the head's transform, so the values' squares sum to
// one. Every shifted correlation of two heads is at most the sum of their
// magnitudes' products (Cauchy-Schwarz), which costs one pass instead of a
// pass per shift.
std::vector<float> magnitudesOf(const std::vector<float>& head)
{
    // Built on the first call and then shared by all later ones.
    static const FftConvolution fft(spectrumPoints);
    StereoAudio padded;
    padded.left = head;
    padded.right.assign(head.size(), 0.0f);
    const auto spectrum = fft.responseSpectrum(padded);
    std::vector<float> magnitude(spectrumPoints);
    const auto scale = 1.0 / std::sqrt((double) spectrumPoints);
    for (std::size_t k = 0; k < spectrumPoints; ++k)
        magnitude[k] = (float) (std::hypot((double) spectrum.re[k], (double) spectrum.im[k]) * scale);
    return magnitude;
}

struct SoundPrint
{
    std::vector<float> head; // unit norm; empty when silent
    std::vector<float> envelope;
    std::vector<float> magnitude;

    explicit SoundPrint(const StereoAudio& audio)
    {
        // The envelope has to be taken before mono is moved away, and the magnitudes after the
        // head is scaled, since the bound in matches holds for unit-norm heads.
        auto mono = monoHead(audio);
        envelope = envelopeOf(mono);
        head = unitNorm(std::move(mono));
        if (!head.empty())
            magnitude = magnitudesOf(head);
    }

    bool matches(const SoundPrint& other) const
    {
        // The empty tests come first because shiftedDot expects equal lengths; a silent sound thus
        // matches nothing, not even another silent one. The envelope costs 32 products, the
        // spectral bound 8192, the loop below up to 4096 for each shift. A bound of 0.8985 is
        // rejected, one of 0.8995 goes on.
        if (head.empty() || other.head.empty() || envelope.empty() || other.envelope.empty()
            || shiftedDot(envelope, other.envelope, 0) < sameEnvelope
            || shiftedDot(magnitude, other.magnitude, 0) + boundSlack <= sameWaveform)
            return false;
        // The sign counts: a correlation near -1 is no match.
        for (int shift = -maxShift; shift <= maxShift; ++shift)
            if (shiftedDot(head, other.head, shift) > sameWaveform)
                return true;
        return false;
    }
};
}

bool sameRecording(const StereoAudio& a, const StereoAudio& b)
{
    // Computes both prints afresh, so for many comparisons it is cheaper to keep the prints, as
    // dropHeldOutSounds does.
    return SoundPrint(a).matches(SoundPrint(b));
}

void dropHeldOutSounds(std::vector<LoadedKit>& kits, const std::vector<std::string>& heldOut,
                       const std::function<void(const std::string&)>& say)
{
    struct HeldSound
    {
        const LoadedKit* kit;
        const LoadedInstrument* instrument;
        SoundPrint print;
    };
    std::vector<HeldSound> held;
    for (const auto& kit : kits)
        if (isHeldOut(kit.name, heldOut))
            for (const auto& instruments : kit.stems)
                for (const auto& instrument : instruments)
                    for (const auto& layer : instrument.layers)
                        held.push_back({ &kit, &instrument, SoundPrint(layer.audio) });
    // With no held-out sounds the kits stay untouched, including kits that were already empty.
    if (held.empty())
        return;

    // One matching layer is enough to condemn the whole instrument. Returns the first held-out
    // sound that matches, for the message, or null.
    const auto heldSoundIn = [&](const LoadedInstrument& instrument) -> const HeldSound* {
        for (const auto& layer : instrument.layers)
        {
            const SoundPrint print(layer.audio);
            for (const auto& sound : held)
                if (print.matches(sound.print))
                    return &sound;
        }
        return nullptr;
    };
    // Marks kits to remove later: erasing inside the loop would shift the kits that held points
    // to.
    std::vector<bool> emptied(kits.size(), false);
    for (std::size_t k = 0; k < kits.size(); ++k)
    {
        auto& kit = kits[k];
        // Held-out kits are never altered, which keeps the instrument pointers in held valid
        // during the loop.
        if (isHeldOut(kit.name, heldOut))
            continue;
        std::vector<std::string> dropped;
        for (auto& instruments : kit.stems)
        {
            std::vector<LoadedInstrument> kept;
            for (auto& instrument : instruments)
                if (const auto* sound = heldSoundIn(instrument))
                    dropped.push_back(instrument.name + " (" + sound->kit->name + " | " + sound->instrument->name
                                      + ")");
                else
                    kept.push_back(std::move(instrument));
            instruments = std::move(kept);
        }
        // A kit that lost nothing isn't marked, so one that came in empty stays.
        if (dropped.empty())
            continue;
        // Named up to a few, so a whole bank's overlap stays one readable line.
        constexpr std::size_t named = 6;
        std::string line = kit.name + ": " + std::to_string(dropped.size())
                           + " instrument(s) left out, the same recordings as a held-out kit's:";
        for (std::size_t i = 0; i < std::min(named, dropped.size()); ++i)
            line += (i == 0 ? " " : ", ") + dropped[i];
        // With 8 dropped instruments, six are named and the line ends in "and 2 more".
        if (dropped.size() > named)
            line += " and " + std::to_string(dropped.size() - named) + " more";
        say(line);
        emptied[k] = !kit.hasAnyInstrument();
    }
    std::vector<LoadedKit> kept;
    for (std::size_t k = 0; k < kits.size(); ++k)
        if (!emptied[k])
            kept.push_back(std::move(kits[k]));
    // From here on the pointers in held no longer serve, as the kits have moved. The remaining
    // kits keep their order.
    kits = std::move(kept);
}
}
