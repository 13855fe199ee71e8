#include "sampler/CSnippet.h"

CSnippet::CSnippet() = default;
CSnippet::~CSnippet() = default;

void CSnippet::transientDetection(const float*, unsigned, unsigned& attack, int& offsetPositive,
                                  int& offsetNegative, bool& inverted, unsigned, bool, bool, bool,
                                  float) noexcept
{
    attack = 0;
    offsetPositive = 0;
    offsetNegative = 0;
    inverted = false;
}

unsigned CSnippet::locate_attack(const float*, unsigned, unsigned& peakIndex, float) noexcept
{
    peakIndex = 0;
    return 0;
}

void CSnippet::correlate(const float*, unsigned, unsigned, unsigned, unsigned, float) noexcept {}

Cdrum_replace::Cdrum_replace(int) {}

void Cdrum_replace::resetReplacmentBuffers(unsigned slots, unsigned)
{
    slot_capacity = slots;
    attack_snippet.assign(slots, {});
    snippet_peak.assign(slots, 0);
    snippet_attack.assign(slots, 0);
    snippet_length.assign(slots, 0);
}

void Cdrum_replace::analyse_sample(unsigned, const float*, int, float& level, int& attackOffset)
{
    level = 0.0f;
    attackOffset = 0;
}
