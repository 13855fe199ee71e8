/*
 * Checks the special names first, then walks the characters and stops at the first one that is not
 * allowed.
 */
#include "processor/PlainFileName.h"

bool isPlainFileName(const juce::String& name)
{
    if (name.isEmpty() || name == "." || name == "..")
        return false;
    for (auto p = name.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}
