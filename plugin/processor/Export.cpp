#include "processor/PexoraAudioProcessor.h"

// Export of stems and mixdown. Placeholder until the export lands.

void PexoraAudioProcessor::exportAudio(const juce::File& folder)
{
    customPrintf("exportAudio: not available yet (%s)\n", folder.getFullPathName().toRawUTF8());
}
