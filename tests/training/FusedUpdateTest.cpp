/*
 * Trains the same small network by several update paths and compares weights, averages and
 * optimiser state afterwards. The fused pass does clipping, the AdamW step and the weight average
 * in one call; it must match the library up to rounding and the sharded update bit for bit, at
 * several thread counts. train runs one path from a fixed seed and returns what it changed, and
 * expectSame compares two such runs. The remaining tests cover optimisers the pass declines and
 * the version counters of the tensors it writes.
 */
#include "training/trainer/FusedUpdate.h"
#include "training/trainer/ShardedUpdate.h"

#include "UpdateTestNetwork.h"

#include <gtest/gtest.h>

using namespace pexora;

namespace
{
// Its parameters go in two groups, the second with its own rate and decay;
// the last parameter never gets a gradient.
using Network = training_fixtures::UpdateTestNetwork;

enum class Way
{
    library, // the library's clipping and AdamW, the average's own update
    sharded, // the sharded update over two threads
    fused1,  // the fused pass on one thread
    fused3,  // on three
    fused8   // on more threads than some parameters have values
};

struct Trained
{
    std::shared_ptr<Network> network;
    std::shared_ptr<torch::optim::AdamW> optimizer;
    std::shared_ptr<WeightAverage> average;
};

Trained train(Way way, int steps)
{
    // Seeded before the network is made, so that each path starts from the same weights; without
    // this the runs could not be compared.
    torch::manual_seed(4);
    Trained run { std::make_shared<Network>(), {}, {} };
    const auto& w = run.network->weights;
    run.optimizer = run.network->twoGroupAdamW();
    run.average = std::make_shared<WeightAverage>(*run.network, 0.9);
    const ShardedUpdate sharded(2);
    // The library and sharded paths fall through to 1 here, but they never call the fused pass.
    const int threads = way == Way::fused8 ? 8 : way == Way::fused3 ? 3 : 1;
    const FusedUpdate fused(threads);
    for (int step = 0; step < steps; ++step)
    {
        run.optimizer->zero_grad();
        run.network->lossOfAllButTheLast().backward();
        // The first group's rate grows from 0.01 to 0.06 over six steps, so an update that kept
        // the rate of an earlier step would drift away. The second group keeps its own rate.
        static_cast<torch::optim::AdamWOptions&>(run.optimizer->param_groups()[0].options()).lr(0.01 * (step + 1));
        // Clipped on even steps, left as they are on odd ones.
        const double maxNorm = step % 2 == 0 ? 50.0 : 1e6;
        if (way == Way::library)
        {
            torch::nn::utils::clip_grad_norm_(run.network->parameters(), maxNorm);
            run.optimizer->step();
            run.average->update(*run.network);
        }
        else if (way == Way::sharded)
        {
            sharded.clipGradientNorm(run.network->parameters(), maxNorm);
            const_cast<ShardedUpdate&>(sharded).step(*run.optimizer);
            sharded.update(*run.average, *run.network);
        }
        else
        {
            // Returns whether the pass took on the update. One call replaces the three of the
            // other branches, so nothing may clip, step or average around it.
            EXPECT_TRUE(
                fused.apply(*run.optimizer, run.network->parameters(), maxNorm, run.average.get(), *run.network));
            // The pass leaves zeroed gradients behind. The last weight is left out because it
            // never receives a gradient, so there is no tensor to read.
            for (std::size_t i = 0; i + 1 < w.size(); ++i)
                EXPECT_EQ(w[i].grad().abs().max().item<float>(), 0.0F) << "the gradient of w" << i << " is left";
        }
    }
    return run;
}

// The optimiser keys its state by the address of the parameter's tensor object, so a parameter can
// be looked up only in its own run. at() throws for the weight that has no state.
const torch::optim::AdamWParamState& stateOf(const Trained& run, const torch::Tensor& parameter)
{
    return static_cast<const torch::optim::AdamWParamState&>(
        *run.optimizer->state().at(c10::guts::to_string(parameter.unsafeGetTensorImpl())));
}

void expectSame(const Trained& a, const Trained& b, bool exactly, const char* what)
{
    // The tolerance scales with the largest value of x: at a maximum of 0.5 a difference of about
    // 5e-7 still passes. The tiny constant keeps a tensor of zeros from demanding less than
    // rounding allows.
    const auto same = [&](const torch::Tensor& x, const torch::Tensor& y) {
        // Off by rounding: near the tensor's largest value (a moment's values cross zero).
        return exactly ? torch::equal(x, y)
                       : (x - y).abs().max().item<double>() <= 1e-6 * x.abs().max().item<double>() + 1e-12;
    };
    // Checked first, so that a path which creates state for the weight without a gradient, or
    // misses some, is caught before the lookups.
    ASSERT_EQ(a.optimizer->state().size(), b.optimizer->state().size()) << what;
    for (std::size_t i = 0; i < a.network->weights.size(); ++i)
    {
        const auto& x = a.network->weights[i];
        const auto& y = b.network->weights[i];
        EXPECT_TRUE(same(x, y)) << what << ", w" << i;
        // The average is compared for the last weight too, as it covers weights without a
        // gradient.
        EXPECT_TRUE(same(a.average->parameters()[i].second, b.average->parameters()[i].second))
            << what << ", average of w" << i;
        if (i + 1 == a.network->weights.size())
            continue; // no gradient, no state
        // The step count is exact in either mode, since it drives the bias correction of the
        // moments.
        EXPECT_EQ(stateOf(b, y).step(), stateOf(a, x).step()) << what << ", w" << i;
        EXPECT_TRUE(same(stateOf(a, x).exp_avg(), stateOf(b, y).exp_avg())) << what << ", w" << i;
        EXPECT_TRUE(same(stateOf(a, x).exp_avg_sq(), stateOf(b, y).exp_avg_sq())) << what << ", w" << i;
    }
}
}

TEST(FusedUpdate, StepsAsTheLibrarysClippingOptimiserAndAverage)
{
    // Holds the library's own operations to one thread, so that threads come only from the update
    // under test. The setting is global to the process.
    torch::set_num_threads(1);
    const auto library = train(Way::library, 6);
    // The untrained weights moved, and the average lags behind them.
    EXPECT_FALSE(torch::allclose(library.network->weights[0], library.average->parameters()[0].second));
    // Six steps take in both clipping limits three times. Eight threads exceed the number of
    // values in some parameters, so some threads get an empty share.
    for (const auto way : { Way::fused1, Way::fused3, Way::fused8 })
        expectSame(library, train(way, 6), false, "against the library");
}

TEST(FusedUpdate, RoundsAsTheShardedUpdate)
{
    torch::set_num_threads(1);
    const auto sharded = train(Way::sharded, 6);
    // Equality to the bit also means that the split among threads must not alter the result, the
    // gradient norm's summation included.
    for (const auto way : { Way::fused1, Way::fused3, Way::fused8 })
        expectSame(sharded, train(way, 6), true, "against the sharded update");
}

TEST(FusedUpdate, LeavesOtherOptimisersAlone)
{
    torch::manual_seed(5);
    Network network;
    const auto before = network.weights[0].clone();
    ((network.weights[0] * network.weights[0]).sum()).backward();
    const auto gradient = network.weights[0].grad().clone();
    const FusedUpdate fused(2);
    torch::optim::SGD sgd(network.parameters(), torch::optim::SGDOptions(0.1));
    // The average is optional; a null pointer means there is none to update.
    EXPECT_FALSE(fused.apply(sgd, network.parameters(), 1.0, nullptr, network));
    torch::optim::AdamW amsgrad(network.parameters(), torch::optim::AdamWOptions(0.1).amsgrad(true));
    // AMSGrad is AdamW by type but needs a further running maximum, so the pass has to look at the
    // options as well as the class.
    EXPECT_FALSE(fused.apply(amsgrad, network.parameters(), 1.0, nullptr, network));
    // A declined call must not even have clipped: the caller still has to run the ordinary update
    // on these gradients.
    EXPECT_TRUE(torch::equal(network.weights[0], before));
    EXPECT_TRUE(torch::equal(network.weights[0].grad(), gradient));
}

// Tensors made from the weights between steps (joined, folded) are kept while
// the weights' versions stay the same: the pass must change every version it writes.
TEST(FusedUpdate, AStepChangesTheVersionOfEveryWeightAndAverageItWrites)
{
    // Covers the single-threaded and the threaded pass, as either has to raise the counters.
    for (const int threads : { 1, 3 })
    {
        torch::manual_seed(4);
        Network network;
        const auto& w = network.weights;
        torch::optim::AdamW optimizer(network.parameters(), torch::optim::AdamWOptions(0.01).weight_decay(0.01));
        WeightAverage average(network, 0.9);
        const FusedUpdate fused(threads);
        for (int step = 0; step < 2; ++step)
        {
            // Gradients are cleared by hand only before the first step. The second backward adds
            // to what the pass left, which must be zeros for the step to be right.
            if (step == 0)
                optimizer.zero_grad();
            torch::Tensor loss = torch::zeros({});
            for (std::size_t i = 0; i + 1 < w.size(); ++i)
                loss = loss + (w[i] * w[i]).sum();
            loss.backward();
            std::vector<int64_t> weights, averages;
            for (std::size_t i = 0; i < w.size(); ++i)
            {
                // _version() counts in-place changes made through tensor operations. Writes
                // through a raw data pointer do not raise it, so a pass working on pointers has to
                // do so itself.
                weights.push_back(w[i]._version());
                averages.push_back(average.parameters()[i].second._version());
            }
            // Stops the test if the pass declines, since unchanged counters would then mean
            // nothing.
            ASSERT_TRUE(fused.apply(optimizer, network.parameters(), 1.0, &average, network));
            for (std::size_t i = 0; i < w.size(); ++i)
            {
                // The last weight has no gradient: only its average moves.
                if (i + 1 < w.size())
                {
                    EXPECT_GT(w[i]._version(), weights[i]) << threads << " threads, step " << step << ", w" << i;
                }
                EXPECT_GT(average.parameters()[i].second._version(), averages[i])
                    << threads << " threads, step " << step << ", average of w" << i;
            }
        }
    }
}
