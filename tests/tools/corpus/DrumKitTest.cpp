/*
 * Parses small drumkit XML texts held in memory and checks names, levels, velocity ranges and
 * sample paths. The folder given to parseDrumKit is put before the file names, so these kits need
 * no samples on disk; loadDrumKit is given a folder to read.
 */
#include "corpus/DrumKit.h"

#include <gtest/gtest.h>

using namespace drumcorpus;

TEST(DrumKit, ReadsLayersWithVelocityRangesAndKeepsInstrumentFieldsApart)
{
    // The kick's volume and gain come before its layers, whose own gain has the same tag, and
    // names carry XML entities that must be decoded.
    const std::string xml = R"(<drumkit_info><name>Kit &amp; Co</name><instrumentList>
  <instrument><id>0</id><name>Kick</name><volume>0.5</volume><gain>0.9</gain><isMuted>false</isMuted>
   <layer><filename>soft.wav</filename><min>0</min><max>0.4</max><gain>1.2</gain></layer>
   <layer><filename>hard.wav</filename><min>0.4</min><max>1</max><gain>0.8</gain></layer>
  </instrument>
  <instrument><id>1</id><name>Snare &quot;A&quot;</name><volume>1</volume><isMuted>true</isMuted><exclude />
   <layer><filename>s.wav</filename><min>0</min><max>1</max><gain>1</gain></layer></instrument>
</instrumentList></drumkit_info>)";
    const auto kit = parseDrumKit(xml, "/kits/k");
    EXPECT_EQ(kit.name, "Kit & Co");
    ASSERT_EQ(kit.instruments.size(), 2u);
    const auto& kick = kit.instruments[0];
    EXPECT_EQ(kick.name, "Kick");
    EXPECT_FLOAT_EQ(kick.volume, 0.5f);
    EXPECT_FLOAT_EQ(kick.gain, 0.9f); // not the first layer's gain
    ASSERT_EQ(kick.layers.size(), 2u);
    EXPECT_EQ(kick.layers[1].file, std::filesystem::path("/kits/k/hard.wav"));
    EXPECT_FLOAT_EQ(kick.layers[0].maxVelocity, 0.4f);
    EXPECT_FLOAT_EQ(kick.layers[0].gain, 1.2f);
    EXPECT_EQ(kit.instruments[1].name, "Snare \"A\"");
    EXPECT_TRUE(kit.instruments[1].muted);
}

TEST(DrumKit, ReadsTheOlderOneFilePerInstrumentFormat)
{
    // The first instrument names its file directly and has no layer element; the second names no
    // file.
    const std::string xml = R"(<drumkit_info><name>Old</name><instrumentList>
  <instrument><id>0</id><filename>bd1.flac</filename><name>Kick</name><volume>1</volume></instrument>
  <instrument><id>1</id><name>17</name></instrument>
</instrumentList></drumkit_info>)";
    const auto kit = parseDrumKit(xml, "/k");
    ASSERT_EQ(kit.instruments.size(), 2u);
    // A file named on the instrument itself counts as one layer; with no file the instrument
    // stays, with an empty layer list.
    ASSERT_EQ(kit.instruments[0].layers.size(), 1u);
    EXPECT_EQ(kit.instruments[0].layers[0].file, std::filesystem::path("/k/bd1.flac"));
    EXPECT_TRUE(kit.instruments[1].layers.empty());
}

TEST(DrumKit, MissingFileIsAnError)
{
    EXPECT_THROW(loadDrumKit("/nonexistent/kit"), std::runtime_error);
}
