/*
 * Finds where a drum hit starts and how a stored sample should be placed against it.
 * transientDetection calls locate_attack, which also fills the candidate list, and then correlate,
 * which compares the slot's snippet with the input at those candidates for both polarities.
 * Cdrum_replace fills the slots: resetReplacmentBuffers sizes them, then analyse_sample stores
 * each sample's snippet, peak and attack, using the same attack search. The work buffers are
 * shared by these calls, so one object cannot run two of them at once.
 */
#include "sampler/CSnippet.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float envelope_rise = 1.2f;
constexpr int max_correlations = 31;
// Silent frames placed before a sample under analysis, so that the attack search has a quiet
// stretch to compare with even when the sample starts at full level.
constexpr unsigned sample_lead_in = 4000;

// Pearson correlation of a and b over the given indices; 0 when undefined.
template <typename Index>
double pearson(const float* a, const float* b, Index first, Index end, Index step)
{
    double sa = 0.0, sb = 0.0, saa = 0.0, sbb = 0.0, sab = 0.0;
    double count = 0.0;
    for (Index i = first; i < end; i += step)
    {
        const double x = a[i];
        const double y = b[i];
        sa += x;
        sb += y;
        saa += x * x;
        sbb += y * y;
        sab += x * y;
        count += 1.0;
    }
    if (count <= 0.0)
        return 0.0;
    const double va = saa - sa * sa / count;
    const double vb = sbb - sb * sb / count;
    // Written as negations so that NaN is rejected together with zero and negative variance.
    if (!(va > 0.0) || !(vb > 0.0))
        return 0.0;
    const double rho = (sab - sa * sb / count) / std::sqrt(va * vb);
    return std::isfinite(rho) ? rho : 0.0;
}
}

CSnippet::CSnippet()
    : magnitude(new float[work_capacity]()), difference(new float[work_capacity]()),
      mean_before_mag(new float[work_capacity]()), mean_before_diff(new float[work_capacity]()),
      mean_after_mag(new float[work_capacity]()), mean_after_diff(new float[work_capacity]()),
      rise_score(new float[work_capacity]()), block_envelope(new float[work_capacity]()),
      envelope_model(new float[work_capacity]()), candidates(new uint32_t[work_capacity]()),
      window_candidates(new uint32_t[work_capacity]()), zero_crossings(new int32_t[work_capacity]()),
      correlation_a(new float[2 * work_capacity]()), correlation_b(new float[2 * work_capacity]())
{
}

CSnippet::~CSnippet() = default;

void CSnippet::transientDetection(const float* x, unsigned n, unsigned& attack, int& offsetPositive,
                                  int& offsetNegative, bool& inverted, unsigned slot, bool resetVotes, bool attackOnly,
                                  bool, float factor) noexcept
{
    // The work buffers bound the length; input beyond work_length is ignored.
    n = std::min(n, work_length);
    unsigned peakIndex = 0;
    attack = locate_attack(x, n, peakIndex);
    // In this mode the offsets, the inverted flag and the polarity votes keep their values.
    if (attackOnly)
        return;

    correlate(x, n, attack, peakIndex, slot, factor);
    offsetPositive = offset_positive;
    offsetNegative = offset_negative;

    if (resetVotes)
        polarity_votes[0] = polarity_votes[1] = 0.0f;
    // A tie counts as positive. The vote total outweighs a single hit only when one side has less
    // than half the votes of the other: at 1 to 3 the result is inverted even if this hit matched
    // positively, while at 2 to 3 this hit's own polarity stands.
    const int polarity = best_negative > best_positive ? 1 : 0;
    polarity_votes[polarity] += 1.0f;
    int reported = polarity;
    if (polarity_votes[0] < 0.5f * polarity_votes[1])
        reported = 1;
    else if (polarity_votes[1] < 0.5f * polarity_votes[0])
        reported = 0;
    inverted = reported == 1;
}

// Works in stages: measure magnitudes and slopes, find the rise in a block envelope, damp what
// lies before its knee, then score each index by how much louder and busier the signal is after it
// than before it. Empty or null input returns 0 with no candidates.
unsigned CSnippet::locate_attack(const float* x, unsigned n, unsigned& peakIndex) noexcept
{
    candidate_count = 0;
    peakIndex = 0;
    if (x == nullptr || n == 0)
        return 0;
    // The peak and the rise are searched only past the first 30 percent; for 1000 samples, from
    // index 301 on.
    const float late = 0.3f * static_cast<float>(n);
    float peak = 0.0f;
    for (unsigned i = 0; i < n; ++i)
    {
        magnitude[i] = std::fabs(x[i]);
        difference[i] = i > 0 ? std::fabs(x[i] - x[i - 1]) : 0.0f;
        if (static_cast<float>(i) > late && magnitude[i] > peak)
        {
            peak = magnitude[i];
            peakIndex = i;
        }
    }

    // Block envelope, and the last block where the level rose clearly.
    unsigned blocks = 0;
    unsigned rise = 0;
    float level = 0.0f;
    for (unsigned start = 0; start + block_length < n && blocks < work_capacity; start += block_hop, ++blocks)
    {
        float running = 0.0f;
        for (unsigned i = start; i < start + block_length; ++i)
        {
            running = std::max(running, magnitude[i]);
            // The level moves up only on a clear rise: from 0.5, a block needs a sample above 0.6
            // to become the new rise.
            if (static_cast<float>(i) > late && running > envelope_rise * level)
            {
                level = running;
                rise = blocks;
            }
        }
        block_envelope[blocks] = running;
    }

    // Knee fit: where does the envelope leave its floor before the rise?
    unsigned knee = 0;
    if (rise >= 1 && blocks > rise)
    {
        double bestCorrelation = 0.0;
        const float* env = block_envelope.get();
        const float tailSlope = (env[rise] - env[blocks - 1]) / static_cast<float>(blocks - rise);
        // Each block before the rise is tried as the knee of a three-part line: first block to
        // knee, knee to rise, then a straight fall to the end. The shape that correlates best with
        // the envelope wins. If no correlation is positive, the knee stays 0 and the damping below
        // is skipped.
        for (int k = static_cast<int>(rise) - 1; k >= 0; --k)
        {
            const auto uk = static_cast<unsigned>(k);
            for (unsigned b = 0; b < blocks; ++b)
            {
                float model;
                if (b <= uk)
                    model =
                        uk == 0 ? env[0] : env[0] + (env[uk] - env[0]) * static_cast<float>(b) / static_cast<float>(uk);
                else if (b <= rise)
                    model =
                        env[uk] + (env[rise] - env[uk]) * static_cast<float>(b - uk) / static_cast<float>(rise - uk);
                else
                    model = env[rise] - tailSlope * static_cast<float>(b - rise);
                envelope_model[b] = model;
            }
            const double c = pearson<unsigned>(envelope_model.get(), env, 0u, blocks, 1u);
            if (c > bestCorrelation)
            {
                bestCorrelation = c;
                knee = uk;
            }
        }
    }
    if (knee > 0)
    {
        // The weight grows from 0 towards 0.25 at q, and from q on the values stay untouched.
        // Halfway there it is 0.25 squared, or 0.0625, so early noise adds little to the scores.
        const float q = static_cast<float>(knee * block_hop + block_length);
        for (unsigned i = 0; i < n && static_cast<float>(i) < q; ++i)
        {
            const float w = static_cast<float>(i) * 0.5f / q;
            magnitude[i] *= w * w;
            difference[i] *= w * w;
        }
    }

    // Candidates: upward zero crossings and local magnitude maxima.
    const unsigned s = std::max(scan_step, 1u);
    unsigned crossings = 0;
    for (unsigned i = 0; i + 2 * s < n; i += s)
    {
        const unsigned c = i + s;
        // Crossings are tested on the raw input, maxima on the damped magnitudes. Candidates come
        // out in rising order, and those past the buffer's capacity are dropped.
        const bool crossing = x[i] < 0.0f && 0.0f < x[i + 2 * s];
        if (crossing && crossings < work_capacity)
            zero_crossings[crossings++] = static_cast<int32_t>(c);
        const bool maximum = magnitude[c] > magnitude[i] && magnitude[c] > magnitude[i + 2 * s];
        if ((crossing || maximum) && candidate_count < work_capacity)
            candidates[candidate_count++] = c;
    }

    // Running means before (0..i) and after (i..n-1).
    double sumMag = 0.0, sumDiff = 0.0;
    // Index i is part of both means, so neither divisor can be 0.
    for (unsigned i = 0; i < n; ++i)
    {
        sumMag += magnitude[i];
        sumDiff += difference[i];
        mean_before_mag[i] = static_cast<float>(sumMag / (i + 1));
        mean_before_diff[i] = static_cast<float>(sumDiff / (i + 1));
    }
    sumMag = sumDiff = 0.0;
    for (unsigned i = n; i-- > 0;)
    {
        sumMag += magnitude[i];
        sumDiff += difference[i];
        mean_after_mag[i] = static_cast<float>(sumMag / (n - i));
        mean_after_diff[i] = static_cast<float>(sumDiff / (n - i));
    }

    unsigned a = 0;
    float best = 0.0f;
    for (unsigned i = 0; i <= peakIndex && i < n; ++i)
    {
        // A ramp over the first quarter of the way to the peak holds back very early indices: with
        // the peak at 400, index 50 counts half and everything from 100 on counts fully.
        const float w =
            peakIndex == 0 ? 1.0f : std::min(1.0f, static_cast<float>(i) / (0.25f * static_cast<float>(peakIndex)));
        rise_score[i] = w * ((mean_after_diff[i] - mean_before_diff[i]) + (mean_after_mag[i] - mean_before_mag[i]));
        if (i == 0 || rise_score[i] > best)
        {
            best = rise_score[i];
            a = i;
        }
    }
    // An earlier index that scores nearly as well and stands out locally.
    if (a > 1)
    {
        for (unsigned i = 1; i < a; ++i)
        {
            // The score must exceed 75 percent of the best and lie half a percent above the mean
            // of its neighbours. The neighbour at i + 1 is already scored because i stays below a.
            if (rise_score[i] > 0.75f * best && rise_score[i] > 1.005f * 0.5f * (rise_score[i - 1] + rise_score[i + 1]))
            {
                a = i;
                break;
            }
        }
    }
    // Walk back to the foot of the attack.
    while (a >= 2 && a + 1 < n && magnitude[a + 1] - magnitude[a] > 2.0f * (magnitude[a] - magnitude[a - 1]))
        --a;
    return a;
}

void CSnippet::correlate(const float* x, unsigned n, unsigned attack, unsigned peakIndex, unsigned slot,
                         float factor) noexcept
{
    // Clearing the results first means that an early return reports no match instead of the
    // previous hit's values.
    last_correlation = 0.0f;
    best_positive = best_negative = 0.0f;
    offset_positive = offset_negative = 0;
    if (slot >= slot_capacity || slot >= snippet_length.size() || snippet_length[slot] <= 0)
        return;
    const std::vector<float>& snippet = attack_snippet[slot];
    const int length = std::min<int>(snippet_length[slot], static_cast<int>(snippet.size()));
    const int p = snippet_peak[slot];
    if (p < 0 || p >= length)
        return;
    // Frames from the snippet's attack to its peak. Each candidate below is treated as the place
    // where the input has that peak.
    const int r = p - snippet_attack[slot];
    const int A = static_cast<int>(attack);
    const int reachAhead = std::max(static_cast<int>(peakIndex) - A, r);
    // The window reaches twice the longer attack-to-peak distance. With the attack at 1000, the
    // peak at 1150 and r = 100, candidates from 1000 to 1299 are kept.
    const int windowEnd = A + 2 * std::max(reachAhead, 0);
    const float stretch = std::max(1.0f, factor);
    const int N = static_cast<int>(n);

    unsigned windowCount = 0;
    for (unsigned k = 0; k < candidate_count; ++k)
    {
        const int c = static_cast<int>(candidates[k]);
        if (c >= A && c < windowEnd && c < N)
            window_candidates[windowCount++] = candidates[k];
    }

    double sumAbs = 0.0;
    int tried = 0;
    for (unsigned k = 0; k < windowCount && tried < max_correlations; ++k)
    {
        const int c = static_cast<int>(window_candidates[k]);
        const int d = c - A;
        const int span = std::max(r, d);
        // Skips candidates too near the attack for the snippet's rise to fit. With r = 90 and a
        // stretch of 1.5, a distance of 60 passes and 59 does not.
        if (!(r <= static_cast<int>(static_cast<float>(d) * stretch)))
            continue;
        const int len = std::min({ N - c, length - p, span });
        const int total = len + span;
        if (len <= 0 || total <= 0 || total > static_cast<int>(2 * work_capacity))
            continue;
        float* a = correlation_a.get();
        float* b = correlation_b.get();
        // The rises of snippet and input may differ in length; the shorter one is padded by these
        // zeros.
        std::fill(a, a + total, 0.0f);
        std::fill(b, b + total, 0.0f);
        for (int i = 0; i < len; ++i)
        {
            a[i] = snippet[static_cast<size_t>(p + i)];
            b[i] = x[c + i];
        }
        // The part leading up to the peak is appended backwards, starting at the peak, so both
        // arrays stay aligned on it in each direction.
        for (int j = 0; j < r && j <= p; ++j)
            a[len + j] = snippet[static_cast<size_t>(p - j)];
        for (int j = 0; j < d && j <= c; ++j)
            b[len + j] = x[c - j];
        const int s = static_cast<int>(std::max(scan_step, 1u));
        const float rho = static_cast<float>(pearson<int>(a, b, s, total - 1, s));
        last_correlation = rho;
        ++tried;
        const float magnitudeRho = std::fabs(rho);
        if (rho >= 0.0f && rho > best_positive)
        {
            best_positive = rho;
            // Start position that puts the snippet's peak on the candidate: 1100 - 150 = 950. It
            // is negative when the peak would need the snippet to begin before the input.
            offset_positive = c - p;
        }
        else if (rho < 0.0f && magnitudeRho > best_negative)
        {
            best_negative = magnitudeRho;
            offset_negative = c - p;
        }
        sumAbs += magnitudeRho;
        const double average = sumAbs / tried;
        // The average includes the current value. After 0.8 and 0.8, a 0.2 brings it to 0.6, and
        // 0.2 < 0.3 ends the search because a match above 0.25 is already known.
        if (magnitudeRho < 0.5 * average && std::max(best_positive, best_negative) > 0.25f)
            break;
    }
}

Cdrum_replace::Cdrum_replace(int engineRate) : analysis_input(new float[work_capacity]())
{
    // Higher engine rates scan in larger steps, which limits the candidates and the points per
    // correlation.
    if (engineRate <= 44100)
        scan_step = 1;
    else if (engineRate <= 48000)
        scan_step = 2;
    else if (engineRate <= 88200)
        scan_step = 3;
    else
        scan_step = 4;
}

void Cdrum_replace::resetReplacmentBuffers(unsigned slots, unsigned)
{
    slot_capacity = slots;
    snippet_capacity = work_capacity;
    attack_snippet.assign(slots, {});
    snippet_peak.assign(slots, 0);
    snippet_attack.assign(slots, 0);
    // A length of 0 marks a slot as empty, and correlate returns at once for it.
    snippet_length.assign(slots, 0);
}

void Cdrum_replace::analyse_sample(unsigned slot, const float* data, int values, float& level, int& attackOffset)
{
    level = 0.0f;
    attackOffset = 0;
    if (data == nullptr || values <= 0)
        values = 0;
    for (int i = 0; i < values; ++i)
        level = std::max(level, std::fabs(data[i]));

    std::fill(analysis_input.get(), analysis_input.get() + work_capacity, 0.0f);
    // The data is interleaved stereo, so two values make a frame. Frames that do not fit behind
    // the lead-in are left out of the snippet, though they still count towards the level.
    const unsigned frames = std::min(static_cast<unsigned>(values / 2), work_capacity - sample_lead_in);
    for (unsigned f = 0; f < frames; ++f)
        analysis_input[sample_lead_in + f] = 0.5f * (data[2 * f] + data[2 * f + 1]);
    const unsigned filled = sample_lead_in + frames;
    unsigned peak = 0;
    // Starting below 0 makes index 0 the peak of a silent sample. Its stored peak is then -4000,
    // which correlate rejects.
    float peakValue = -1.0f;
    for (unsigned i = 0; i < filled; ++i)
    {
        if (std::fabs(analysis_input[i]) > peakValue)
        {
            peakValue = std::fabs(analysis_input[i]);
            peak = i;
        }
    }
    unsigned attack = 0;
    int ignoredPositive = 0, ignoredNegative = 0;
    bool ignoredInverted = false;
    transientDetection(analysis_input.get(), filled, attack, ignoredPositive, ignoredNegative, ignoredInverted, slot,
                       false, true, false, 1.2f);
    // An attack found inside the lead-in counts as frame 0; one at 4210 becomes 210.
    const int snippetAttack = attack < sample_lead_in ? 0 : static_cast<int>(attack - sample_lead_in);
    attackOffset = snippetAttack;
    // A slot outside the prepared range stores nothing, but the level and attack offset are still
    // returned.
    if (slot < slot_capacity)
    {
        snippet_attack[slot] = snippetAttack;
        snippet_peak[slot] = static_cast<int>(peak) - static_cast<int>(sample_lead_in);
        snippet_length[slot] = static_cast<int>(frames);
        attack_snippet[slot].assign(analysis_input.get() + sample_lead_in, analysis_input.get() + filled);
    }
}
