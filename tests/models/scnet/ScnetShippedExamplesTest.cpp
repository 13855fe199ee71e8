#include <gtest/gtest.h>
#include <torch/torch.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "service/ModelFactory.h"
#include "models/common/SeparationConfig.h"

using namespace pexora;

TEST(ScnetShippedExamples, BuildForTheSevenDrumStems)
{
    torch::NoGradGuard noGrad;
    for (const std::string type : { "scnet", "scnet_variant" })
    {
        std::ifstream in(std::filesystem::path(PEXORA_SHIPPED_RESOURCES) / (type + ".yaml"));
        std::stringstream text;
        text << in.rdbuf();
        const auto config = loadSeparationConfig(text.str(), type);
        EXPECT_EQ(prefer_target_instrument(config).size(), 7u) << type;
        auto network = get_model_from_config(type, config).first;
        ASSERT_TRUE(network) << type;
        network->eval();
        EXPECT_EQ(network->separate(torch::randn({ 1, 2, 4410 })).sizes(), (std::vector<int64_t> { 1, 7, 2, 4410 }))
            << type;
    }
}
