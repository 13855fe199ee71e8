#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// Attack location and attack-snippet correlation. The work buffers are
// allocated once; analysing allocates nothing.
class CSnippet
{
public:
    static constexpr unsigned work_capacity = 10000;

    CSnippet();
    virtual ~CSnippet();
    CSnippet(const CSnippet&) = delete;
    CSnippet& operator=(const CSnippet&) = delete;

    // Locates the attack in x[0..n-1]; unless attackOnly, also correlates the
    // stretch with the slot's attack snippet and votes on polarity.
    void transientDetection(const float* x, unsigned n, unsigned& attack, int& offsetPositive, int& offsetNegative,
                            bool& inverted, unsigned slot, bool resetVotes, bool attackOnly, bool ignored,
                            float factor) noexcept;

    float best_positive = 0.0f;
    float best_negative = 0.0f;
    int32_t offset_positive = 0;
    int32_t offset_negative = 0;
    float last_correlation = 0.0f;
    float polarity_votes[2] {};

    // Per-slot attack snippets.
    uint32_t slot_capacity = 0;
    uint32_t snippet_capacity = work_capacity;
    std::vector<std::vector<float>> attack_snippet;
    std::vector<int32_t> snippet_peak;
    std::vector<int32_t> snippet_attack;
    std::vector<int32_t> snippet_length;

    uint32_t work_length = work_capacity;
    uint32_t block_hop = 50;
    uint32_t block_length = 100;
    uint32_t scan_step = 1;

protected:
    unsigned locate_attack(const float* x, unsigned n, unsigned& peakIndex) noexcept;
    void correlate(const float* x, unsigned n, unsigned attack, unsigned peakIndex, unsigned slot,
                   float factor) noexcept;

    std::unique_ptr<float[]> magnitude;
    std::unique_ptr<float[]> difference;
    std::unique_ptr<float[]> mean_before_mag;
    std::unique_ptr<float[]> mean_before_diff;
    std::unique_ptr<float[]> mean_after_mag;
    std::unique_ptr<float[]> mean_after_diff;
    std::unique_ptr<float[]> rise_score;
    std::unique_ptr<float[]> block_envelope;
    std::unique_ptr<float[]> envelope_model;
    std::unique_ptr<uint32_t[]> candidates;
    std::unique_ptr<uint32_t[]> window_candidates;
    std::unique_ptr<int32_t[]> zero_crossings;
    // The two vectors a correlation compares.
    std::unique_ptr<float[]> correlation_a;
    std::unique_ptr<float[]> correlation_b;
    uint32_t candidate_count = 0;
};

// The engine's analysis object: the attack analysis plus the per-slot
// snippets of the loaded samples.
class Cdrum_replace : public CSnippet
{
public:
    explicit Cdrum_replace(int engineRate = 44100);

    // Fresh, zeroed snippet storage for slots 0..slots-1 (second argument ignored).
    void resetReplacmentBuffers(unsigned slots, unsigned ignored = 0);

    // Analyses one sample (interleaved stereo, `values` floats) for the slot:
    // stores its attack snippet; returns the sample's peak level and its
    // attack offset in frames.
    void analyse_sample(unsigned slot, const float* data, int values, float& level, int& attackOffset);

    std::unique_ptr<float[]> analysis_input;
};
