#pragma once

#include <string>

#include "models/bandsplit/BandSpecification.h"

namespace pexora
{
// Runs of equal-width bands between the split bins, finer at the bottom,
// capped by one or two wide top bands. Widths in hertz, W1 to W6.
namespace band_widths_hz
{
inline constexpr double w1 = 50.0;
inline constexpr double w2 = 100.0;
inline constexpr double w3 = 250.0;
inline constexpr double w4 = 500.0;
inline constexpr double w5 = 1000.0;
inline constexpr double w6 = 2000.0;
}

// Seven layouts; get_band_specs builds the one `version` names ("1" to "7").
class VersionedBandSpecification : public BandSpecification
{
public:
    static constexpr const char* defaultVersion = "7";

    VersionedBandSpecification(int64_t fft_size, int64_t sample_rate, std::string version = defaultVersion);

    // An unknown version fails here, naming the layout looked for.
    BandSpecList get_band_specs() const override;

    BandSpecList version1() const;
    BandSpecList version2() const;
    BandSpecList version3() const;
    BandSpecList version4() const;
    BandSpecList version5() const;
    BandSpecList version6() const;
    BandSpecList version7() const;

    const std::string version;
};

// The versioned recipe with its version fixed.
class FixedVersionBandSpecification : public VersionedBandSpecification
{
public:
    static constexpr const char* fixedVersion = "3";

    FixedVersionBandSpecification(int64_t fft_size, int64_t sample_rate);
};

// Six-part layouts ending in one band from split 6 to the top.
class FirstSplitBandSpecification : public BandSpecification
{
public:
    // `version` is accepted and has no effect.
    FirstSplitBandSpecification(int64_t fft_size, int64_t sample_rate,
                                const std::string& version = VersionedBandSpecification::defaultVersion);
    BandSpecList get_band_specs() const override;
};

class SecondSplitBandSpecification : public BandSpecification
{
public:
    SecondSplitBandSpecification(int64_t fft_size, int64_t sample_rate);
    BandSpecList get_band_specs() const override;
};
}
