// The mask heads and the residual blocks of both network versions against
// small PyTorch modules written from their descriptions, on seeded weights
// that are no identities (norm gains around 1, never 1) and seeded inputs.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ReferenceModules.h"
#include "common/CheckpointFixture.h"
#include "models/bandsplit/AttentionTfStack.h"
#include "models/bandsplit/BandMaskHeads.h"
#include "models/bandsplit/ConvTfStack.h"
#include "models/bandsplit/RnnTfStack.h"
#include "models/bandsplit/bandit_v2/MaskHeads.h"
#include "models/bandsplit/bandit_v2/TimeFrequencyStackV2.h"
#include "models/common/CheckpointLoader.h"

using namespace pexora;
namespace fs = std::filesystem;

namespace
{
// The first version's layers.
const char* firstVersionCases = R"PY(
def conv(i, o):
    return nn.Conv2d(i, o, 3, dilation=3, padding=3)

# Channel norm, convolution and activation, projection, plus the input.
class ConvBlock(nn.Module):
    def __init__(self, features, hidden):
        super().__init__()
        self.norm = nn.GroupNorm(1, features)
        self.conv = nn.Sequential(conv(features, hidden), nn.ReLU())
        self.proj = conv(hidden, features)

    def forward(self, x):
        return self.proj(self.conv(self.norm(x))) + x

class ConvStack(nn.Module):
    def __init__(self, layers, features, hidden):
        super().__init__()
        self.blocks = nn.Sequential(*[ConvBlock(features, hidden) for _ in range(2 * layers)])

    def forward(self, z):
        return self.blocks(z.permute(0, 3, 1, 2)).permute(0, 2, 3, 1)

class AttentionBlock(nn.Module):
    def __init__(self, features, hidden, both_ways):
        super().__init__()
        self.encoder = nn.TransformerEncoderLayer(features, 4, dim_feedforward=hidden, dropout=0.0, batch_first=True)
        self.causal = not both_ways

    def forward(self, x):
        n, r, c, f = x.shape
        mask = torch.full((c, c), float('-inf')).triu(1) if self.causal else None
        return self.encoder(x.reshape(n * r, c, f), src_mask=mask).reshape(n, r, c, f)

# One norm first; the blocks add nothing back.
class AttentionStack(nn.Module):
    def __init__(self, layers, features, hidden, both_ways):
        super().__init__()
        self.norm = nn.LayerNorm(features)
        self.blocks = nn.ModuleList([AttentionBlock(features, hidden, both_ways) for _ in range(2 * layers)])

    def forward(self, z):
        z = self.norm(z)
        for block in self.blocks:
            z = swap(block(z))
        return z

HEAD = ('input_layer', 'hidden_block', 'output_block')
run([
    ('head_complex', Head(HEAD, 6, 5, 3, 2, nn.Tanh(), True), (2, 4, 6)),
    ('head_real_elu', Head(HEAD, 6, 7, 4, 1, nn.ELU(alpha=0.5), False), (3, 2, 6)),
    ('dual_head', Head(HEAD, 5, 4, 2, 2, nn.Tanh(), True, dual=True), (2, 3, 5)),
    ('rnn_block_lstm', RecurrentBlock(V1, 6, 4, True, 'LSTM'), (2, 3, 5, 6)),
    ('rnn_block_gru_group_norm', RecurrentBlock(V1, 6, 5, False, 'GRU', layer_norm=False), (2, 3, 5, 6)),
    ('rnn_stack', RecurrentStack(2, 6, 4, True, 'LSTM'), (2, 3, 4, 6)),
    ('rnn_stack_pairs', RecurrentStack(1, 6, 4, False, 'RNN', parallel=True), (2, 3, 4, 6)),
    ('conv_stack', ConvStack(1, 6, 5), (2, 4, 5, 6)),
    ('attention_stack_causal', AttentionStack(1, 8, 12, False), (2, 3, 4, 8)),
    ('attention_stack', AttentionStack(1, 8, 12, True), (2, 3, 4, 8)),
])
)PY";

// The second version's layers.
const char* secondVersionCases = R"PY(
class AxisSwap(nn.Module):
    def forward(self, x):
        return swap(x)

class Stack(nn.Module):
    def __init__(self, layers, features, hidden, both_ways, kind, parallel=False):
        super().__init__()
        self.parallel = parallel
        block = lambda: RecurrentBlock(V2, features, hidden, both_ways, kind)
        if parallel:
            self.layers = nn.ModuleList([nn.ModuleList([block(), block()]) for _ in range(layers)])
        else:
            chain = []
            for _ in range(2 * layers):
                chain += [block(), AxisSwap()]
            self.layers = nn.Sequential(*chain)

    def forward(self, z):
        if not self.parallel:
            return self.layers(z)
        for t, f in self.layers:
            z = t(z) + swap(f(swap(z)))
        return z

HEAD = ('norm', 'hidden_layer', 'output_layer')
run([
    ('head_complex', Head(HEAD, 6, 5, 3, 1, nn.Tanh(), True), (2, 4, 6)),
    ('head_real', Head(HEAD, 6, 7, 4, 2, nn.ReLU(), False), (3, 2, 6)),
    ('block_lstm', RecurrentBlock(V2, 6, 4, True, 'LSTM'), (2, 3, 5, 6)),
    ('block_gru', RecurrentBlock(V2, 6, 5, False, 'GRU'), (2, 3, 5, 6)),
    ('stack', Stack(2, 6, 4, True, 'LSTM'), (2, 3, 4, 6)),
    ('stack_parallel', Stack(1, 6, 4, False, 'GRU', parallel=True), (2, 3, 4, 6)),
])
)PY";

using Outputs = std::vector<torch::Tensor>;

// One layer under test. The name links three things: this entry, the case of the same name in the
// Python list, and the .ckpt and .io files that case writes, so it has to be spelled alike on both
// sides.
struct LayerCase
{
    std::string name;
    // Held as the plain module base, which is enough for switching to eval mode and loading
    // weights.
    std::shared_ptr<torch::nn::Module> module;
    // The base class has no forward that returns tensors, so each case brings its own call. It
    // must run the same instance as module, or the loaded weights would not be the ones tested.
    std::function<Outputs(const torch::Tensor&)> run;
};

// Wraps a layer whose forward gives one tensor. The lambda keeps its own shared pointer to the
// layer, so the weights loaded through module are seen by run.
template <typename Layer>
LayerCase single(std::string name, std::shared_ptr<Layer> layer)
{
    return { std::move(name), layer, [layer](const torch::Tensor& x) { return Outputs { layer->forward(x) }; } };
}

// For each case, loads the reference weights, feeds the recorded input and compares the outputs in
// order. The ASSERT checks return from this helper, so a case that cannot load or has the wrong
// shape also ends the cases after it, while a mere difference in values lets them go on.
void expectCasesMatch(const fs::path& dir, const std::vector<LayerCase>& cases)
{
    torch::NoGradGuard noGrad;
    for (const auto& c : cases)
    {
        // The reference ran in eval mode as well; dropout or similar training behaviour would make
        // the outputs differ.
        c.module->eval();
        // Parameter names and shapes are tested here as well as values: the state dict comes from
        // the Python module, so the layer has to register its members under the same names.
        ASSERT_NO_THROW(loadStateDict(*c.module, readCheckpoint((dir / (c.name + ".ckpt")).string()))) << c.name;
        const auto io = readCheckpoint((dir / (c.name + ".io")).string());
        const auto outputs = c.run(io.at("input"));
        for (size_t i = 0; i < outputs.size(); ++i)
        {
            // The script stores complex results as real pairs with a trailing axis of 2, so the
            // same view is taken here before sizes are compared.
            const auto actual = outputs[i].is_complex() ? torch::view_as_real(outputs[i]) : outputs[i];
            const auto& expected = io.at("output" + std::to_string(i));
            // Sizes come first because allclose broadcasts, and a wrong shape could otherwise pass
            // or throw.
            ASSERT_EQ(actual.sizes(), expected.sizes()) << c.name << " output " << i;
            // The allowed gap is 1e-5 plus 1e-4 of the expected value: for an expected 0.5 that is
            // 0.00006.
            EXPECT_TRUE(torch::allclose(actual, expected, 1e-4, 1e-5))
                << c.name << " output " << i << ": largest difference "
                << (actual - expected).abs().max().item<double>();
        }
        // One entry is the input, the rest are outputs, so dual_head must have 3. This catches a
        // reference output that the layer never returned, which the loop above would not visit.
        EXPECT_EQ(io.size(), outputs.size() + 1) << c.name;
    }
}

// Takes its sizes in the order of the script's Head: features, hidden, bins, channels. With 6, 5,
// 3, 2 and complex output, the last linear layer is 3 * 2 * 2 * 2 = 24 wide and its gate halves
// that to 12. For an input of 2 x 4 x 6 the mask is then 2 x 2 x 3 x 4: batch, channel, bin,
// frame.
BandMaskHeadOptions head(int64_t features, int64_t hidden, int64_t bins, int64_t channels, std::string activation,
                         std::optional<NamedOptions> activationOptions, bool complexOutput)
{
    // Filled by position. The four sizes share one type, so swapping two of them would still
    // compile.
    return { features, hidden, bins, channels, std::move(activation), std::move(activationOptions), complexOutput };
}
}

TEST(LayerReference, FirstVersionHeadsAndBlocksOnSeededWeights)
{
    // The prelude has to come first, since the case list uses its imports, Head, RecurrentBlock
    // and run.
    const auto dir = engine_test::writeLayoutCheckpoints("v1-layers", std::string(bandsplit_test::referencePrelude)
                                                                          + firstVersionCases);
    auto dual = std::make_shared<BandDualMaskHead>(head(5, 4, 2, 2, "Tanh", std::nullopt, true));
    // The sizes repeat those in the script, because a state dict fits only a module of equal
    // shape. The group norm case must match layer_norm=False there, which is GroupNorm(6, 6), one
    // group per feature. The attention cases use 8 features so that the reference's 4 heads get 2
    // each.
    const std::vector<LayerCase> cases {
        single("head_complex", std::make_shared<BandMaskHead>(head(6, 5, 3, 2, "Tanh", std::nullopt, true))),
        single("head_real_elu",
               std::make_shared<BandMaskHead>(head(6, 7, 4, 1, "ELU", NamedOptions { { "alpha", 0.5 } }, false))),
        { "dual_head", dual,
          [dual](const torch::Tensor& x) {
              // The order matters: output0 comes from output_block and output1 from
              // second_output_block.
              auto [first, second] = dual->forward(x);
              return Outputs { first, second };
          } },
        single("rnn_block_lstm", std::make_shared<RnnTfBlock>(6, 4, true, "LSTM")),
        single("rnn_block_gru_group_norm", std::make_shared<RnnTfBlock>(6, 5, false, "GRU", true, false)),
        single("rnn_stack", std::make_shared<RnnTfStack>(2, 6, 4, true, "LSTM")),
        single("rnn_stack_pairs", std::make_shared<RnnTfStack>(1, 6, 4, false, "RNN", true)),
        single("conv_stack", std::make_shared<ConvTfStack>(1, 6, 5, true, 0.0)),
        single("attention_stack_causal", std::make_shared<AttentionTfStack>(1, 8, 12, false, 0.0)),
        single("attention_stack", std::make_shared<AttentionTfStack>(1, 8, 12, true, 0.0)),
    };
    expectCasesMatch(dir, cases);
}

TEST(LayerReference, SecondVersionHeadsAndBlocksOnSeededWeights)
{
    using namespace bandit_v2;
    const auto dir = engine_test::writeLayoutCheckpoints("v2-layers", std::string(bandsplit_test::referencePrelude)
                                                                          + secondVersionCases);
    // In the script's serial stack, axis swaps sit between the blocks and take up an index without
    // having weights. Two layers give 8 entries with the blocks at 0, 2, 4 and 6, so the loaded
    // names run layers.0, layers.2 and so on. The parallel stack nests pairs instead: layers.0.0
    // and layers.0.1.
    const std::vector<LayerCase> cases {
        single("head_complex", std::make_shared<MaskHead>(head(6, 5, 3, 1, "Tanh", std::nullopt, true))),
        single("head_real", std::make_shared<MaskHead>(head(6, 7, 4, 2, "ReLU", NamedOptions {}, false))),
        single("block_lstm", std::make_shared<ResidualSequenceBlock>(6, 4, true, "LSTM")),
        single("block_gru", std::make_shared<ResidualSequenceBlock>(6, 5, false, "GRU")),
        single("stack", std::make_shared<TimeFrequencyStackV2>(2, 6, 4, true, "LSTM")),
        single("stack_parallel", std::make_shared<TimeFrequencyStackV2>(1, 6, 4, false, "GRU", true)),
    };
    expectCasesMatch(dir, cases);
}
