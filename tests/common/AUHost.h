/*
 * Packs four-character codes into integers and offers a byte store through the callback struct
 * that the unit saves to and restores from.
 */
#pragma once

#include "platform/au/VoramiAU.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What a host keeps of an AudioUnit: its four-character codes and the state
// dictionary the unit saves into and restores from.
namespace au_host
{
// The first character lands in the top byte: "abcd" gives 0x61626364. Going through unsigned char
// keeps characters above 127 from sign-extending over the others.
constexpr uint32_t code(const char (&c)[5])
{
    return ((uint32_t) (unsigned char) c[0] << 24) | ((uint32_t) (unsigned char) c[1] << 16)
           | ((uint32_t) (unsigned char) c[2] << 8) | (uint32_t) (unsigned char) c[3];
}

struct Dictionary
{
    std::map<std::string, std::vector<char>> values;

    // The view carries this object's address, so the Dictionary must outlive it and stay where it
    // is.
    VoramiAUDictionary view()
    {
        return { this,
                 [](void* context, const char* key, const void* data, size_t size) {
                     auto& v = static_cast<Dictionary*>(context)->values[key];
                     v.assign((const char*) data, (const char*) data + size);
                 },
                 [](void* context, const char* key, const void** data) -> size_t {
                     // Uses find, since operator[] would add an empty entry for a missing key. The
                     // pointer handed out holds until that key is stored again.
                     auto& stored = static_cast<Dictionary*>(context)->values;
                     const auto found = stored.find(key);
                     if (found == stored.end())
                         return 0;
                     *data = found->second.data();
                     return found->second.size();
                 } };
    }
};
}
