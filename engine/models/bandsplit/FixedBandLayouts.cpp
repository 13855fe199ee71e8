/*
 * Builds band lists by joining runs of equal-width bands, with the split bins as borders. A layout
 * names its runs as start bin, end bin and width in hertz; concatenate has the base class cut each
 * run into bands and then appends the wide top bands. The versioned class picks its layout by
 * string when the bands are asked for, while the two split classes have one layout each.
 */
#include "models/bandsplit/FixedBandLayouts.h"

#include <stdexcept>
#include <tuple>

namespace pexora
{
namespace
{
using namespace band_widths_hz;
using Run = std::tuple<int64_t, int64_t, double>;

// Runs and top bands are joined in the order given, with no sorting and no test for gaps or
// overlaps. Each caller must therefore start a run at the bin where the last one ended and pass a
// top list that begins at the final run's end.
BandSpecList concatenate(const BandSpecification& spec, std::initializer_list<Run> runs, const BandSpecList& top)
{
    BandSpecList bands;
    for (const auto& [start, end, width] : runs)
    {
        auto run = spec.get_band_specs_with_bandwidth(start, end, width);
        bands.insert(bands.end(), run.begin(), run.end());
    }
    bands.insert(bands.end(), top.begin(), top.end());
    return bands;
}
}

// The version is stored unchecked, so a wrong one does not show until get_band_specs is called.
VersionedBandSpecification::VersionedBandSpecification(int64_t fft_size_, int64_t sample_rate_, std::string version_)
    : BandSpecification(fft_size_, sample_rate_), version(std::move(version_))
{
}

BandSpecList VersionedBandSpecification::get_band_specs() const
{
    using Layout = BandSpecList (VersionedBandSpecification::*)() const;
    static const std::pair<const char*, Layout> layouts[] = {
        { "version1", &VersionedBandSpecification::version1 }, { "version2", &VersionedBandSpecification::version2 },
        { "version3", &VersionedBandSpecification::version3 }, { "version4", &VersionedBandSpecification::version4 },
        { "version5", &VersionedBandSpecification::version5 }, { "version6", &VersionedBandSpecification::version6 },
        { "version7", &VersionedBandSpecification::version7 },
    };
    // Only the bare number matches: "7" becomes "version7", while "07" or "version7" finds no
    // entry and reaches the throw.
    const auto name = "version" + version;
    for (const auto& [layoutName, layout] : layouts)
        if (name == layoutName)
            return (this->*layout)();
    throw std::invalid_argument("band specification: no layout '" + name + "' (versions are 1 to 7)");
}

BandSpecList VersionedBandSpecification::version1() const
{
    // The one layout without split bins or separate top bands: a single 1000 Hz run covers
    // everything up to max_index.
    return get_band_specs_with_bandwidth(0, max_index, w5);
}

BandSpecList VersionedBandSpecification::version2() const
{
    // split_index counts from zero, so s[6] is split 7 and the top list must be the one above
    // split 7. Layouts whose runs stop at s[5] take the list above split 6 instead.
    const auto& s = split_index;
    return concatenate(*this, { { 0, s[5], w5 }, { s[5], s[6], w6 } }, bands_above_split_7);
}

BandSpecList VersionedBandSpecification::version3() const
{
    const auto& s = split_index;
    return concatenate(*this, { { 0, s[4], w5 }, { s[4], s[5], w6 } }, bands_above_split_6);
}

BandSpecList VersionedBandSpecification::version4() const
{
    const auto& s = split_index;
    return concatenate(*this, { { 0, s[1], w2 }, { s[1], s[4], w5 }, { s[4], s[5], w6 } }, bands_above_split_6);
}

BandSpecList VersionedBandSpecification::version5() const
{
    const auto& s = split_index;
    return concatenate(*this, { { 0, s[1], w2 }, { s[1], s[5], w5 }, { s[5], s[6], w6 } }, bands_above_split_7);
}

BandSpecList VersionedBandSpecification::version6() const
{
    // s[2] is no border here: the 500 Hz run goes straight from s[1] to s[3].
    const auto& s = split_index;
    return concatenate(*this, { { 0, s[1], w2 }, { s[1], s[3], w4 }, { s[3], s[4], w5 }, { s[4], s[5], w6 } },
                       bands_above_split_6);
}

BandSpecList VersionedBandSpecification::version7() const
{
    const auto& s = split_index;
    return concatenate(
        *this, { { 0, s[1], w2 }, { s[1], s[3], w3 }, { s[3], s[4], w4 }, { s[4], s[5], w5 }, { s[5], s[6], w6 } },
        bands_above_split_7);
}

FixedVersionBandSpecification::FixedVersionBandSpecification(int64_t fft_size_, int64_t sample_rate_)
    : VersionedBandSpecification(fft_size_, sample_rate_, fixedVersion)
{
}

FirstSplitBandSpecification::FirstSplitBandSpecification(int64_t fft_size_, int64_t sample_rate_, const std::string&)
    : BandSpecification(fft_size_, sample_rate_)
{
}

BandSpecList FirstSplitBandSpecification::get_band_specs() const
{
    const auto& s = split_index;
    return concatenate(
        *this, { { 0, s[0], w1 }, { s[0], s[1], w2 }, { s[1], s[3], w4 }, { s[3], s[4], w5 }, { s[4], s[5], w6 } },
        { { s[5], max_index } });
}

SecondSplitBandSpecification::SecondSplitBandSpecification(int64_t fft_size_, int64_t sample_rate_)
    : BandSpecification(fft_size_, sample_rate_)
{
}

BandSpecList SecondSplitBandSpecification::get_band_specs() const
{
    // Each width reaches further up than in the first split layout: 50 Hz bands run to s[1]
    // instead of s[0], and no 2000 Hz run is used.
    const auto& s = split_index;
    return concatenate(
        *this, { { 0, s[1], w1 }, { s[1], s[2], w2 }, { s[2], s[3], w3 }, { s[3], s[4], w4 }, { s[4], s[5], w5 } },
        { { s[5], max_index } });
}
}
