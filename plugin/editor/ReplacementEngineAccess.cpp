#include "editor/ReplacementEngineAccess.h"

#include "processor/StemProcessor.h"

KestrovaVultPlugin* replacementEngineOf(StemProcessor*)
{
    return nullptr;
}
