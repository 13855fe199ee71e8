/*
 * Computes two short sounds and packs them into a complete SoundFont held in memory, which is then
 * written to disk in one go. Small helpers append little-endian values and fixed-width names to
 * byte buffers, and others wrap those buffers in sized chunks and lists. The record tables refer
 * to one another by index, from preset to zone to generator to instrument to sample, so a change
 * to one table's counts must be carried into the tables that point at it.
 */
#include "FixtureSoundFont.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<char>;

void put16(Bytes& out, std::uint16_t v)
{
    out.push_back((char) (v & 0xff));
    out.push_back((char) (v >> 8));
}

void put32(Bytes& out, std::uint32_t v)
{
    put16(out, (std::uint16_t)(v & 0xffff));
    put16(out, (std::uint16_t)(v >> 16));
}

void putName(Bytes& out, const std::string& name)
{
    // At most 19 characters are copied into the zeroed field, so a longer name is cut and a zero
    // byte still ends it.
    char field[20] = {};
    std::strncpy(field, name.c_str(), sizeof field - 1);
    out.insert(out.end(), field, field + sizeof field);
}

Bytes chunk(const std::string& id, const Bytes& body)
{
    Bytes out(id.begin(), id.end());
    put32(out, (std::uint32_t) body.size());
    out.insert(out.end(), body.begin(), body.end());
    // The pad byte keeps the next chunk on an even offset and isn't counted in the size: a 7-byte
    // body records 7 but takes 8 + 7 + 1 = 16 bytes.
    if (body.size() % 2 == 1)
        out.push_back(0);
    return out;
}

Bytes list(const std::string& type, const std::vector<Bytes>& chunks)
{
    Bytes body(type.begin(), type.end());
    for (const auto& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    return chunk("LIST", body);
}

void generator(Bytes& out, std::uint16_t operation, std::uint16_t amount)
{
    put16(out, operation);
    put16(out, amount);
}
}

std::filesystem::path writeFixtureSoundFont(const std::filesystem::path& folder, const std::string& fileStem,
                                            unsigned recording)
{
    constexpr int rate = 44100;
    constexpr double pi = 3.141592653589793;
    // 13230 and 8820 samples, or 0.3 s and 0.2 s.
    std::vector<std::int16_t> kick(rate * 3 / 10), snare(rate / 5);
    for (std::size_t i = 0; i < kick.size(); ++i)
        kick[i] = (std::int16_t)(20000.0 * std::sin(2 * pi * (60.0 + 9.0 * recording) * (double) i / rate)
                                 * std::exp(-(double) i / (0.08 * rate)));
    // Seeding from the recording number makes the noise repeatable from run to run, yet different
    // between recordings.
    std::mt19937 random(3 + recording);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    for (std::size_t i = 0; i < snare.size(); ++i)
        snare[i] = (std::int16_t)(15000.0 * noise(random) * std::exp(-(double) i / (0.04 * rate)));

    // Each sample is followed by 46 zero samples, as the format asks.
    Bytes samples;
    // Positions count 16-bit samples, not bytes, within the one shared pool, and an end is one
    // past the last sample. The kick spans 0 to 13230, and after 46 zeros the snare spans 13276 to
    // 22096.
    std::vector<std::uint32_t> starts, ends;
    for (const auto* data : { &kick, &snare })
    {
        starts.push_back((std::uint32_t)(samples.size() / 2));
        for (auto s : *data)
            put16(samples, (std::uint16_t) s);
        ends.push_back((std::uint32_t)(samples.size() / 2));
        for (int i = 0; i < 46; ++i)
            put16(samples, 0);
    }

    Bytes ifil, isng, inam;
    put16(ifil, 2);
    put16(ifil, 1);
    const std::string engine = "EMU8000", name = "Fixture";
    isng.assign(engine.begin(), engine.end());
    // Seven characters plus the ending zero make eight, an even length.
    isng.resize(8, 0);
    inam.assign(name.begin(), name.end());
    inam.resize(8, 0);

    // With no modulators in use, pmod and imod hold just their closing record of 10 zero bytes.
    Bytes phdr, pbag, pmod(10, 0), pgen, inst, ibag, imod(10, 0), igen, shdr;
    const struct
    {
        const char* name;
        std::uint16_t program, bank;
    } presets[] { { "Standard", 0, 128 }, { "Copy", 1, 128 }, { "Piano", 0, 0 } };
    // Index of the next free zone. As each zone has one generator, it serves as the generator
    // index too.
    std::uint16_t bag = 0;
    for (const auto& p : presets)
    {
        putName(phdr, p.name);
        put16(phdr, p.program);
        put16(phdr, p.bank);
        put16(phdr, bag);
        put32(phdr, 0);
        put32(phdr, 0);
        put32(phdr, 0);
        put16(pbag, bag); // one zone per preset, one generator per zone
        put16(pbag, 0);
        generator(pgen, 41, 0); // instrument 0
        ++bag;
    }
    // A preset's zones end where the next record's begin, so this closing record must carry the
    // final count, 3, or "Piano" would have no end.
    putName(phdr, "EOP");
    for (int i = 0; i < 3; ++i)
        put16(phdr, i == 2 ? bag : 0);
    for (int i = 0; i < 3; ++i)
        put32(phdr, 0);
    put16(pbag, bag);
    put16(pbag, 0);
    generator(pgen, 0, 0);

    putName(inst, "Drums");
    put16(inst, 0);
    putName(inst, "EOI");
    // The closing record holds the zone count, which must follow the length of the key table.
    put16(inst, 5);
    // The closed hi-hat key plays the low sine, as a GS orchestra set plays
    // a timpano there.
    const std::uint16_t keys[] { 36, 38, 42, 46, 48 };
    const std::uint16_t sampleOfKey[] { 0, 1, 0, 1, 1 };
    // Three generators per zone put the zones' first generators at 0, 3, 6, 9 and 12, and the
    // closing record at 15. The format wants the key range first and the sample last in a zone.
    for (std::uint16_t zone = 0; zone < 5; ++zone)
    {
        put16(ibag, (std::uint16_t)(zone * 3));
        put16(ibag, 0);
        // Low and high key share one value, low byte first, so key 36 gives 0x2424 and the zone
        // answers to that key alone.
        generator(igen, 43, (std::uint16_t)(keys[zone] | (keys[zone] << 8))); // key range
        generator(igen, 58, keys[zone]);                                      // root key: played at its own pitch
        generator(igen, 53, sampleOfKey[zone]);                               // sample
    }
    put16(ibag, 15);
    put16(ibag, 0);
    generator(igen, 0, 0);

    const char* sampleNames[] { "kick", "snare" };
    for (int s = 0; s < 2; ++s)
    {
        putName(shdr, sampleNames[s]);
        put32(shdr, starts[(std::size_t) s]);
        put32(shdr, ends[(std::size_t) s]);
        // The loop points lie within the sample, but no generator turns looping on, so it plays
        // once.
        put32(shdr, starts[(std::size_t) s]);
        put32(shdr, ends[(std::size_t) s] - 1);
        put32(shdr, rate);
        // The zones' root key generators override this key.
        shdr.push_back(60);
        shdr.push_back(0);
        put16(shdr, 0);
        put16(shdr, 1); // mono
    }
    putName(shdr, "EOS");
    // A sample record is 46 bytes: the 20-byte name and 26 more.
    shdr.resize(shdr.size() + 26, 0);

    const auto info = list("INFO", { chunk("ifil", ifil), chunk("isng", isng), chunk("INAM", inam) });
    const auto sdta = list("sdta", { chunk("smpl", samples) });
    const auto pdta = list("pdta", { chunk("phdr", phdr), chunk("pbag", pbag), chunk("pmod", pmod), chunk("pgen", pgen),
                                     chunk("inst", inst), chunk("ibag", ibag), chunk("imod", imod), chunk("igen", igen),
                                     chunk("shdr", shdr) });
    Bytes body { 's', 'f', 'b', 'k' };
    for (const auto* part : { &info, &sdta, &pdta })
        body.insert(body.end(), part->begin(), part->end());
    const auto riff = chunk("RIFF", body);

    std::filesystem::create_directories(folder);
    const auto file = folder / (fileStem + ".sf2");
    // The temporary stream is closed at the end of this statement, so the file is closed before
    // its path is returned.
    std::ofstream(file, std::ios::binary).write(riff.data(), (std::streamsize) riff.size());
    return file;
}
