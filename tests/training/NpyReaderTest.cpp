/*
 * Writes small .npy files with chosen headers and reads them back. Accepted files must keep their
 * element type, shape and order; refused ones must raise an error that names both the cause and
 * the file.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "TrainingFixtures.h"
#include "training/data/NpyReader.h"

using namespace pexora;
using namespace training_fixtures;

TEST(NpyReader, ReadsLittleEndianFloatsAndShortsInCOrder)
{
    const auto folder = freshFolder("npy");
    const float floats[6] = { 1, 2, 3, 4, 5, 6.5f };
    // 1e300 lies outside the range of a float, so it survives only if doubles are not narrowed on
    // the way.
    const double doubles[3] = { -1.5, 0.25, 1e300 };
    // The two ends of the 16-bit range show that shorts come back as raw integers, neither scaled
    // nor made unsigned.
    const int16_t shorts[4] = { -32768, -1, 0, 32767 };
    writeNpy(folder / "f.npy", "<f4", "(2, 3)", floats, sizeof floats);
    writeNpy(folder / "d.npy", "<f8", "(3,)", doubles, sizeof doubles, false, 2);
    writeNpy(folder / "s.npy", "<i2", "(1, 2, 2)", shorts, sizeof shorts);

    const auto f = readNpy(folder / "f.npy");
    EXPECT_EQ(f.scalar_type(), torch::kFloat);
    EXPECT_EQ(f.sizes(), torch::IntArrayRef({ 2, 3 }));
    EXPECT_FLOAT_EQ(f[1][2].item<float>(), 6.5f);
    // In C order the second stored value is at [0][1]; column order would put 3 there.
    EXPECT_FLOAT_EQ(f[0][1].item<float>(), 2.0f);
    const auto d = readNpy(folder / "d.npy");
    EXPECT_EQ(d.scalar_type(), torch::kDouble);
    EXPECT_DOUBLE_EQ(d[2].item<double>(), 1e300);
    const auto s = readNpy(folder / "s.npy");
    EXPECT_EQ(s.scalar_type(), torch::kShort);
    EXPECT_EQ(s.sizes(), torch::IntArrayRef({ 1, 2, 2 }));
    EXPECT_EQ(s[0][0][0].item<int16_t>(), -32768);
    EXPECT_EQ(s[0][1][1].item<int16_t>(), 32767);
}

TEST(NpyReader, RefusesOtherFilesNamingTheReason)
{
    const auto folder = freshFolder("npy-bad");
    const float floats[4] = { 1, 2, 3, 4 };
    struct Case
    {
        std::string name, descr, shape;
        bool fortran;
        size_t bytes;
        std::string reason;
    };
    // The "short" case declares 5 floats, 20 bytes, over 16 bytes of data. "int32" is
    // little-endian, but its element type is refused under the same message.
    for (const auto& c : std::vector<Case> { { "big", ">f4", "(4,)", false, 16, "not little-endian" },
                                             { "int32", "<i4", "(4,)", false, 16, "not little-endian" },
                                             { "fortran", "<f4", "(2, 2)", true, 16, "Fortran" },
                                             { "short", "<f4", "(5,)", false, 16, "shorter" },
                                             { "shape", "<f4", "(a,)", false, 16, "shape" } })
    {
        writeNpy(folder / (c.name + ".npy"), c.descr, c.shape, floats, c.bytes, c.fortran);
        try
        {
            readNpy(folder / (c.name + ".npy"));
            // Reached only when the read did not throw.
            ADD_FAILURE() << c.name;
        }
        catch (const std::runtime_error& e)
        {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
            EXPECT_NE(message.find(c.name + ".npy"), std::string::npos) << message;
        }
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // read.
    std::ofstream(folder / "text.npy") << "not an array";
    EXPECT_THROW(readNpy(folder / "text.npy"), std::runtime_error);
    EXPECT_THROW(readNpy(folder / "missing.npy"), std::runtime_error);
}
