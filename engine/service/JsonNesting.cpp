/*
 * Measures bracket nesting in one pass without recursion; a closing bracket at depth zero is
 * ignored, and brackets need not match in kind.
 */
#include "service/JsonNesting.h"

namespace pexora
{
size_t jsonNestingDepth(const std::string& text)
{
    size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (const char c : text)
    {
        if (inString)
        {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
            deepest = ++depth > deepest ? depth : deepest;
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return deepest;
}
}
