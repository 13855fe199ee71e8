/*
 * Turns a Hydrogen drumkit.xml into a DrumKit by searching the raw text for tags, with no document
 * tree. The whole file is read into one string, and the helpers work on offsets into it: a begin
 * and a limit fence each search into the kit header, one instrument or one layer. The parsing step
 * leaves the disk alone; only the loading step reads the file and then checks which samples exist.
 */
#include "corpus/DrumKit.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace drumcorpus
{
namespace
{
// drumkit.xml is flat and regular: a small tag scanner is enough and keeps
// the corpus tool free of an XML library.
struct Element
{
    // Offsets into the searched text. All three stay npos when no complete element is found, and
    // callers test end for that.
    std::size_t contentBegin = std::string::npos;
    std::size_t contentEnd = std::string::npos;
    std::size_t end = std::string::npos;
};

// Finds the next <tag>...</tag> (or <tag/>) starting at from, before limit.
Element findElement(const std::string& text, const std::string& tag, std::size_t from, std::size_t limit)
{
    Element element;
    const std::string open = "<" + tag;
    std::size_t position = from;
    while (true)
    {
        position = text.find(open, position);
        if (position == std::string::npos || position >= limit)
            return element;
        // The character after the tag name must end it, otherwise a search for instrument would
        // stop at instrumentList. On such a longer name the loop moves on.
        const char next = position + open.size() < text.size() ? text[position + open.size()] : '\0';
        if (next == '>' || next == ' ' || next == '/' || next == '\t' || next == '\n' || next == '\r')
            break;
        position += open.size();
    }
    const auto tagEnd = text.find('>', position);
    if (tagEnd == std::string::npos || tagEnd >= limit)
        return element;
    // A self-closing tag counts as found but has empty content, so readers see an empty string and
    // end still lets the scan advance.
    if (text[tagEnd - 1] == '/')
    {
        element.contentBegin = element.contentEnd = tagEnd + 1;
        element.end = tagEnd + 1;
        return element;
    }
    const std::string close = "</" + tag + ">";
    // The first closing tag ends the element, so this works only for tags that do not nest inside
    // themselves.
    const auto closePosition = text.find(close, tagEnd + 1);
    if (closePosition == std::string::npos || closePosition + close.size() > limit)
        return element;
    element.contentBegin = tagEnd + 1;
    element.contentEnd = closePosition;
    element.end = closePosition + close.size();
    return element;
}

std::string decodeEntities(const std::string& raw)
{
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i)
    {
        if (raw[i] != '&')
        {
            out += raw[i];
            continue;
        }
        const auto semicolon = raw.find(';', i);
        if (semicolon == std::string::npos)
        {
            out += raw[i];
            continue;
        }
        const std::string entity = raw.substr(i + 1, semicolon - i - 1);
        if (entity == "amp")
            out += '&';
        else if (entity == "lt")
            out += '<';
        else if (entity == "gt")
            out += '>';
        else if (entity == "quot")
            out += '"';
        else if (entity == "apos")
            out += '\'';
        else if (!entity.empty() && entity[0] == '#')
        {
            const bool hex = entity.size() > 1 && (entity[1] == 'x' || entity[1] == 'X');
            // Skips the # or #x before the digits: #39 gives an apostrophe and #x41 gives A. Codes
            // outside 1 to 127 become a question mark, since one char cannot hold them.
            const long code = std::strtol(entity.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10);
            out += code > 0 && code < 128 ? (char) code : '?';
        }
        else
        {
            // Unknown entities are copied through unchanged, ampersand and semicolon included.
            out += raw.substr(i, semicolon - i + 1);
        }
        i = semicolon;
    }
    return out;
}

std::string trim(const std::string& s)
{
    const auto begin = s.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    const auto end = s.find_last_not_of(" \t\r\n");
    return s.substr(begin, end - begin + 1);
}

// Text of the first direct <tag> inside [from, limit) that does not lie
// inside a <layer> (instrument fields come before or between layers).
std::string childText(const std::string& text, const std::string& tag, std::size_t from, std::size_t limit)
{
    std::size_t position = from;
    while (true)
    {
        const auto element = findElement(text, tag, position, limit);
        if (element.end == std::string::npos)
            return {};
        // The position is inside a layer when the last layer opening before it has no closing
        // after it. Openings before from belong to an earlier instrument and are ignored. This
        // keeps a layer's gain from being taken for the gain of its instrument.
        const auto layerOpen = text.rfind("<layer>", element.contentBegin);
        const auto layerClose = text.rfind("</layer>", element.contentBegin);
        const bool insideLayer = layerOpen != std::string::npos && layerOpen >= from
                                 && (layerClose == std::string::npos || layerClose < layerOpen);
        if (!insideLayer)
            return trim(decodeEntities(text.substr(element.contentBegin, element.contentEnd - element.contentBegin)));
        position = element.end;
    }
}

std::string firstText(const std::string& text, const std::string& tag, std::size_t from, std::size_t limit)
{
    const auto element = findElement(text, tag, from, limit);
    if (element.end == std::string::npos)
        return {};
    return trim(decodeEntities(text.substr(element.contentBegin, element.contentEnd - element.contentBegin)));
}

float toFloat(const std::string& text, float fallback)
{
    if (text.empty())
        return fallback;
    try
    {
        // Reads a leading number and ignores what follows it. Text with no number, or one out of
        // float range, throws and ends in the fallback.
        return std::stof(text);
    }
    catch (const std::exception&)
    {
        return fallback;
    }
}
}

DrumKit parseDrumKit(const std::string& xml, const std::filesystem::path& kitFolder)
{
    DrumKit kit;
    kit.folder = kitFolder;
    const auto list = findElement(xml, "instrumentList", 0, xml.size());
    // Without an instrumentList the whole text is searched for instruments. A found list never
    // begins at 0, because its opening tag comes first, so 0 can stand for "no list" below.
    const std::size_t listBegin = list.end == std::string::npos ? 0 : list.contentBegin;
    const std::size_t listEnd = list.end == std::string::npos ? xml.size() : list.contentEnd;
    // The search stops where the list begins, so a kit without a name of its own does not take the
    // name of its first instrument.
    kit.name = childText(xml, "name", 0, listBegin == 0 ? xml.size() : listBegin);
    if (kit.name.empty())
        kit.name = kitFolder.filename().string();

    std::size_t position = listBegin;
    while (true)
    {
        const auto element = findElement(xml, "instrument", position, listEnd);
        if (element.end == std::string::npos)
            break;
        position = element.end;
        const auto b = element.contentBegin;
        const auto e = element.contentEnd;

        KitInstrument instrument;
        instrument.name = childText(xml, "name", b, e);
        instrument.volume = toFloat(childText(xml, "volume", b, e), 1.0f);
        instrument.gain = toFloat(childText(xml, "gain", b, e), 1.0f);
        // Only the exact text true mutes; a missing or differently spelt value leaves the
        // instrument audible.
        instrument.muted = childText(xml, "isMuted", b, e) == "true";

        std::size_t layerPosition = b;
        while (true)
        {
            const auto layer = findElement(xml, "layer", layerPosition, e);
            if (layer.end == std::string::npos)
                break;
            layerPosition = layer.end;
            KitLayer kitLayer;
            const auto file = firstText(xml, "filename", layer.contentBegin, layer.contentEnd);
            // A layer that names no file is skipped, so it does not stop the one-file fallback
            // below from applying.
            if (file.empty())
                continue;
            kitLayer.file = kitFolder / file;
            kitLayer.minVelocity = toFloat(firstText(xml, "min", layer.contentBegin, layer.contentEnd), 0.0f);
            kitLayer.maxVelocity = toFloat(firstText(xml, "max", layer.contentBegin, layer.contentEnd), 1.0f);
            kitLayer.gain = toFloat(firstText(xml, "gain", layer.contentBegin, layer.contentEnd), 1.0f);
            instrument.layers.push_back(kitLayer);
        }
        // The older format names one file per instrument, outside any layer.
        if (instrument.layers.empty())
        {
            const auto file = childText(xml, "filename", b, e);
            if (!file.empty())
                instrument.layers.push_back(KitLayer { kitFolder / file, 0.0f, 1.0f, 1.0f });
        }
        // Instruments without any layer are kept too, so readers of the kit must cope with an
        // empty layer list.
        kit.instruments.push_back(std::move(instrument));
    }
    return kit;
}

DrumKit loadDrumKit(const std::filesystem::path& kitFolder)
{
    const auto path = kitFolder / "drumkit.xml";
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    auto kit = parseDrumKit(text.str(), kitFolder);
    for (auto& instrument : kit.instruments)
    {
        auto& layers = instrument.layers;
        // Only the layers go; an instrument that loses all of them stays in the kit with its name
        // and levels.
        layers.erase(
            std::remove_if(layers.begin(), layers.end(),
                           [](const KitLayer& layer) { return !std::filesystem::is_regular_file(layer.file); }),
            layers.end());
    }
    return kit;
}
}
