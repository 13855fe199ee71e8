/*
 * Builds a separate chain from a live one and runs a whole stem through it in blocks.
 * makeRenderChain constructs the chain, copies the settings across and prepares it. renderStem
 * then feeds it the stem followed by enough silence to push out the delay reported by
 * chainLatency, and shifts the output back by that delay. A chain has to be prepared before
 * renderStem gets it, and its state carries over from one block to the next.
 */
#include "processor/StemRender.h"

namespace stemrender
{
// A setting that is not copied here keeps the value the new chain starts with, so a new setting
// has to be added here to be heard in a render.
void copyChainSettings(const StemProcessor& from, StemProcessor& to)
{
    to.setGateThreshold(from.gateThresholdDb.load());
    to.setGateAttack(from.gateAttackMs.load());
    to.setGateRelease(from.gateReleaseMs.load());
    to.setGateHold(from.gateHoldMs.load());
    to.setGateEnabled(from.gateEnabled.load());
    to.setKestrovaEnabled(from.kestrovaEnabled.load());
    to.setBlend(from.replacementBlend.load());
    to.setReplacementSensitivity(from.replacementSensitivityDb.load());
    to.setShaperEnabled(from.shaperEnabled.load());
    to.setShaperAttack(from.shaperAttack.load());
    to.setShaperSustain(from.shaperSustain.load());
    to.shaperRelease = from.shaperRelease;
    for (int r = 0; r < 3; ++r)
    {
        to.replacementRoomNames[r] = from.replacementRoomNames[r];
        to.replacementRoomIsDirect[r] = from.replacementRoomIsDirect[r];
        to.replacementRoomLevels[r] = from.replacementRoomLevels[r];
    }
    to.replacementRoomCount = from.replacementRoomCount;
    for (int r = 0; r < KestrovaVultPlugin::max_rooms; ++r)
        to.kestrova.room_level[r].store(from.kestrova.room_level[r].load());
    to.setMidiOutEnabled(from.midiOutEnabled.load());
    to.setMidiNote(from.midiNote.load());
    to.setMidiChannel(from.midiChannel.load());
}

std::unique_ptr<StemProcessor> makeRenderChain(const StemProcessor& live, double sampleRate)
{
    auto chain = std::make_unique<StemProcessor>(live.getStemIndex());
    copyChainSettings(live, *chain);
    // The settings go in first, so that this preparation already sees them.
    chain->prepareToPlay(sampleRate, renderBlockSize);
    if (live.replacementPresetPath.isNotEmpty())
    {
        // Loaded at the render rate; the preparation after it starts the render from silence.
        chain->loadKestrovaFile(juce::File(live.replacementPresetPath));
        chain->prepareToPlay(sampleRate, renderBlockSize);
    }
    return chain;
}

int chainLatency(const StemProcessor& chain) noexcept
{
    return chain.getLookaheadSamples() + chain.getReplacementLatency();
}

juce::AudioBuffer<float> renderStem(StemProcessor& chain, const juce::AudioBuffer<float>& stem)
{
    const int length = stem.getNumSamples();
    const int stemChannels = stem.getNumChannels();
    const int outChannels = juce::jmin(2, stemChannels);
    juce::AudioBuffer<float> result(outChannels, length);
    result.clear();
    if (length == 0 || stemChannels == 0)
        return result;

    // A negative sum would shift the result the wrong way, so it counts as 0.
    const int latency = juce::jmax(0, chainLatency(chain));
    // 64 bits keep the sum, and the start positions derived from it, from overflowing for very
    // long stems.
    const juce::int64 total = (juce::int64) length + latency;
    juce::AudioBuffer<float> block(2, renderBlockSize);
    // With 1000 samples and a latency of 100, total is 1100: blocks start at 0, 512 and 1024, and
    // the last holds 76 samples.
    for (juce::int64 start = 0; start < total; start += renderBlockSize)
    {
        const int n = (int) juce::jmin((juce::int64) renderBlockSize, total - start);
        block.setSize(2, n, false, false, true);
        block.clear();
        // In that example the three blocks take 512, 488 and 0 stem samples; the rest of each
        // block stays at the zeros just written.
        const int available = (int) juce::jlimit((juce::int64) 0, (juce::int64) n, (juce::int64) length - start);
        if (available > 0)
            for (int c = 0; c < 2; ++c)
                block.copyFrom(c, 0, stem, c % stemChannels, (int) start, available);

        chain.processBlock(block, nullptr);

        // Chain output sample start + j belongs to stem sample start + j - latency.
        const juce::int64 first = juce::jmax((juce::int64) 0, (juce::int64) latency - start);
        // Continuing the example, the first block skips 100 samples and fills 0 to 411, the second
        // fills 412 to 923, and the third fills 924 to 999. A block that lies wholly within the
        // latency copies nothing, as first is then at least n.
        for (juce::int64 j = first; j < n;)
        {
            const juce::int64 target = start + j - latency;
            if (target >= length)
                break;
            const int count = (int) juce::jmin((juce::int64) n - j, (juce::int64) length - target);
            for (int c = 0; c < outChannels; ++c)
                result.copyFrom(c, (int) target, block, c, (int) j, count);
            j += count;
        }
    }
    return result;
}
}
