#include <gtest/gtest.h>

#include "BandSplitTestSupport.h"

#include "models/common/ActivationLayer.h"
#include "models/common/RecurrentLayer.h"
#include "models/common/SpectrogramTransform.h"

using namespace pexora;
using bandsplit_test::errorOf;

TEST(LayerRegistries, KnownNamesBuildWithTheirOptions)
{
    const auto x = torch::linspace(-2, 2, 9);
    const struct
    {
        const char* name;
        NamedOptions options;
        torch::Tensor expected;
    } activations[] = {
        { "ReLU", {}, torch::relu(x) },
        { "ELU", { { "alpha", 0.5 } }, torch::elu(x, 0.5) },
        { "GELU", { { "approximate", std::string("tanh") } }, torch::gelu(x, "tanh") },
        { "LeakyReLU", { { "negative_slope", int64_t(2) }, { "inplace", false } }, torch::leaky_relu(x, 2.0) },
        { "SiLU", {}, torch::silu(x) },
        { "Tanh", {}, torch::tanh(x) },
        { "Sigmoid", {}, torch::sigmoid(x) },
    };
    for (const auto& a : activations)
        EXPECT_TRUE(torch::allclose(ActivationLayer(a.name, a.options).forward(x), a.expected)) << a.name;

    for (const char* kind : { "LSTM", "GRU", "RNN" })
        for (bool both : { false, true })
        {
            auto layer = makeRecurrentLayer(kind, 3, 5, both);
            EXPECT_EQ(layer.run(torch::randn({ 2, 7, 3 })).sizes(), (std::vector<int64_t> { 2, 7, both ? 10 : 5 }))
                << kind;
        }
    auto hamming =
        libraryWindowFunction("hamming_window", { { "periodic", false }, { "alpha", 0.5 }, { "beta", 0.5 } });
    EXPECT_TRUE(torch::allclose(hamming(16, torch::kCPU), torch::hann_window(16, false)));
}

TEST(LayerRegistries, UnknownNamesAndOptionsAreErrorsNamingThem)
{
    const struct
    {
        std::function<void()> build;
        const char* mentions;
    } cases[] = {
        { [] { ActivationLayer("Swish", {}); }, "'Swish'" },
        { [] {
             ActivationLayer("ELU", { { "beta", 1.0 } });
         },
          "'beta'" },
        { [] {
             ActivationLayer("ELU", { { "alpha", std::string("big") } });
         },
          "'alpha'" },
        { [] {
             ActivationLayer("GELU", { { "approximate", std::string("erf") } });
         },
          "approximate" },
        { [] { makeRecurrentLayer("lstm", 3, 5, false); }, "'lstm'" },
        { [] { libraryWindowFunction("hann", {}); }, "'hann'" },
        { [] {
             libraryWindowFunction("kaiser_window", { { "alpha", 1.0 } });
         },
          "'alpha'" },
        { [] { checkPadMode("zeros"); }, "'zeros'" },
    };
    for (const auto& c : cases)
    {
        const auto message = errorOf(c.build);
        EXPECT_NE(message.find(c.mentions), std::string::npos) << c.mentions << ": " << message;
    }
}
