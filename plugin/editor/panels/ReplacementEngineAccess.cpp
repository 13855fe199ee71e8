/*
 * Lets callers reach a stem's engine while knowing just forward declarations.
 */
#include "editor/panels/ReplacementEngineAccess.h"

#include "processor/StemProcessor.h"

KestrovaVultPlugin* replacementEngineOf(StemProcessor* stem)
{
    return stem != nullptr ? &stem->kestrova : nullptr;
}
