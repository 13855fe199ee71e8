#pragma once

// AudioUnit stand-in: the host-facing C interface of the VoramiAU library.
// A host finds the unit through the exported factory, opens an instance,
// renders blocks and keeps the unit's state in its own dictionary, under
// the key "jucePluginState", as an AudioUnit host does.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct VoramiAUComponentDescription
    {
        uint32_t componentType;         // 'aufx'
        uint32_t componentSubType;      // 'Vrmi'
        uint32_t componentManufacturer; // 'Pxra'
    } VoramiAUComponentDescription;

    // The host's state dictionary: string keys, byte values.
    typedef struct VoramiAUDictionary
    {
        void* context;
        void (*setValue)(void* context, const char* key, const void* data, size_t size);
        // Returns the value's size and points *data at it; 0 when the key is missing.
        size_t (*getValue)(void* context, const char* key, const void** data);
    } VoramiAUDictionary;

    typedef struct VoramiAUInstance VoramiAUInstance;

    typedef struct VoramiAUPlugInInterface
    {
        VoramiAUInstance* (*Open)(void);
        void (*Close)(VoramiAUInstance* unit);
        // 0 on success.
        int32_t (*Initialize)(VoramiAUInstance* unit, double sampleRate, uint32_t maximumFrames);
        uint32_t (*GetInputChannelCount)(VoramiAUInstance* unit);
        uint32_t (*GetOutputChannelCount)(VoramiAUInstance* unit);
        uint32_t (*GetLatencySamples)(VoramiAUInstance* unit);
        // One block: the host's timeline position and transport state, the input
        // channels and all output channels (main mix first, then the stem buses).
        int32_t (*Render)(VoramiAUInstance* unit, int64_t sampleTime, int32_t isPlaying, const float* const* inputs,
                          uint32_t numInputs, float* const* outputs, uint32_t numOutputs, uint32_t frames);
        uint32_t (*GetParameterCount)(VoramiAUInstance* unit);
        // Normalised values 0..1.
        float (*GetParameter)(VoramiAUInstance* unit, uint32_t index);
        void (*SetParameter)(VoramiAUInstance* unit, uint32_t index, float value);
        // The unit's class info: written into and read from the host's dictionary.
        int32_t (*SaveState)(VoramiAUInstance* unit, const VoramiAUDictionary* dictionary);
        int32_t (*RestoreState)(VoramiAUInstance* unit, const VoramiAUDictionary* dictionary);
    } VoramiAUPlugInInterface;

    // Null when the description names another unit.
    const VoramiAUPlugInInterface* VoramiAUFactory(const VoramiAUComponentDescription* description);

#ifdef __cplusplus
}
#endif
