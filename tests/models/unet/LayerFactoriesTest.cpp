#include <gtest/gtest.h>

#include "models/unet/LayerFactories.h"

using namespace pexora;

namespace
{
template <typename Impl>
std::shared_ptr<Impl> as(const torch::nn::AnyModule& m)
{
    return std::dynamic_pointer_cast<Impl>(m.ptr());
}
}

TEST(LayerFactories, NormalisationKindsChooseTheirLayer)
{
    const auto x = torch::randn({ 2, 8, 3, 5 });
    EXPECT_TRUE(as<torch::nn::BatchNorm2dImpl>(get_norm("BatchNorm")(8)));
    auto instance = as<torch::nn::InstanceNorm2dImpl>(get_norm("InstanceNorm")(8));
    ASSERT_TRUE(instance);
    EXPECT_TRUE(instance->options.affine());
    for (const char* kind : { "GroupNorm4", "4GroupNorm" })
    {
        auto group = as<torch::nn::GroupNormImpl>(get_norm(kind)(8));
        ASSERT_TRUE(group) << kind;
        EXPECT_EQ(group->options.num_groups(), 4) << kind;
        EXPECT_EQ(group->options.num_channels(), 8) << kind;
    }
    // Anything else passes the map through unchanged.
    for (const char* kind : { "batchnorm", "", "LayerNorm", "BatchNorm " })
    {
        auto layer = get_norm(kind)(8);
        ASSERT_TRUE(as<torch::nn::IdentityImpl>(layer)) << kind;
        EXPECT_TRUE(torch::equal(layer.forward(x), x)) << kind;
    }
}

TEST(LayerFactories, EveryFactoryCallBuildsAFreshLayer)
{
    auto factory = get_norm("BatchNorm");
    auto a = factory(4), b = factory(4);
    EXPECT_NE(a.ptr(), b.ptr());
    EXPECT_NE(a.ptr()->parameters()[0].data_ptr(), b.ptr()->parameters()[0].data_ptr());
}

TEST(LayerFactories, ABadGroupCountFailsAtTheFirstLayerNamingTheKind)
{
    for (const char* kind : { "GroupNorm", "GroupNormx", "GroupNorm3" })
    {
        auto factory = get_norm(kind); // never fails itself
        try
        {
            factory(8);
            ADD_FAILURE() << kind << " built a layer";
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_NE(std::string(e.what()).find(kind), std::string::npos) << e.what();
        }
    }
}

TEST(LayerFactories, ActivationKindsChooseTheirLayer)
{
    EXPECT_TRUE(as<torch::nn::GELUImpl>(get_act("gelu")));
    EXPECT_TRUE(as<torch::nn::ReLUImpl>(get_act("relu")));
    const struct
    {
        const char* kind;
        double alpha;
    } elus[] = { { "elu0.5", 0.5 }, { "elu1e-1", 0.1 }, { "elu2", 2.0 } };
    for (const auto& c : elus)
    {
        auto elu = as<torch::nn::ELUImpl>(get_act(c.kind));
        ASSERT_TRUE(elu) << c.kind;
        EXPECT_DOUBLE_EQ(elu->options.alpha(), c.alpha) << c.kind;
    }
    EXPECT_TRUE(get_act("relu").ptr()->parameters().empty());
}

TEST(LayerFactories, UnknownActivationKindsAreRefusedNamingTheText)
{
    for (const char* kind : { "", "GELU", "Relu", "tanh", "elu", "elux", " gelu" })
    {
        try
        {
            get_act(kind);
            ADD_FAILURE() << "accepted '" << kind << "'";
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_NE(std::string(e.what()).find("'" + std::string(kind) + "'"), std::string::npos) << e.what();
        }
    }
}
