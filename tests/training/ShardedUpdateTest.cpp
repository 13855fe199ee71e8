/*
 * Checks that splitting an optimiser update over threads gives the result of a one-thread run. The
 * same seeded network is trained with different thread counts, each step going through clipping,
 * the optimiser step and the weight average in that order; then weights, averages, gradient norms
 * and AdamW state are compared. Further tests cover the tensor version counters and the way sizes
 * are shared out over the shards.
 */
#include "training/trainer/ShardedUpdate.h"

#include "UpdateTestNetwork.h"

#include <gtest/gtest.h>

#include <set>

using namespace pexora;

namespace
{
// Its parameters go in two groups, the second with its own rate; one
// parameter never gets a gradient.
using Network = training_fixtures::UpdateTestNetwork;

// What a run leaves to compare. The network has to stay alive with the optimiser, as the
// optimiser's state is looked up by the address of a parameter.
struct Trained
{
    std::shared_ptr<Network> network;
    std::shared_ptr<torch::optim::AdamW> optimizer;
    std::shared_ptr<WeightAverage> average;
    std::vector<double> norms;
};

Trained train(int threads, int steps)
{
    // The same seed before each network gives every run the same starting weights.
    torch::manual_seed(4);
    Trained run { std::make_shared<Network>(), {}, {}, {} };
    run.optimizer = run.network->twoGroupAdamW();
    run.average = std::make_shared<WeightAverage>(*run.network, 0.9);
    ShardedUpdate update(threads);
    for (int step = 0; step < steps; ++step)
    {
        // Gradients add up over backward calls, so they are cleared first.
        run.optimizer->zero_grad();
        run.network->lossOfAllButTheLast().backward();
        // The rate changes between steps, as a schedule changes it.
        static_cast<torch::optim::AdamWOptions&>(run.optimizer->param_groups()[0].options()).lr(0.01 * (step + 1));
        // Clipped on even steps, left as they are on odd ones.
        run.norms.push_back(update.clipGradientNorm(run.network->parameters(), step % 2 == 0 ? 50.0 : 1e6));
        // The step must follow the clipping, which changes the gradients it reads, and come before
        // the average, which takes in the new weights.
        update.step(*run.optimizer);
        update.update(*run.average, *run.network);
    }
    return run;
}

// The parameter must belong to this run's own network: the key is its address, and at() throws for
// one without state.
const torch::optim::AdamWParamState& stateOf(const Trained& run, const torch::Tensor& parameter)
{
    return static_cast<const torch::optim::AdamWParamState&>(
        *run.optimizer->state().at(c10::guts::to_string(parameter.unsafeGetTensorImpl())));
}
}

TEST(ShardedUpdate, StepsAsTheLibrarysOneThreadUpdate)
{
    // Holds the tensor library itself to one thread, so the thread count under test is that of
    // ShardedUpdate.
    torch::set_num_threads(1);
    const auto plain = train(1, 4);
    for (const int threads : { 2, 3, 8 })
    {
        const auto sharded = train(threads, 4);
        ASSERT_EQ(sharded.norms.size(), plain.norms.size());
        // The tolerance is relative, since adding squares in another order rounds differently.
        for (std::size_t s = 0; s < plain.norms.size(); ++s)
            EXPECT_NEAR(sharded.norms[s], plain.norms[s], 1e-5 * plain.norms[s]) << threads << " threads, step " << s;
        // The first limit is 50, so a norm above it proves that clipping took effect; it also
        // shows that the returned norm is the one before clipping.
        EXPECT_GT(plain.norms.front(), 50.0);
        EXPECT_EQ(sharded.optimizer->state().size(), plain.optimizer->state().size()) << threads << " threads";
        for (std::size_t i = 0; i < plain.network->weights.size(); ++i)
        {
            const auto& a = plain.network->weights[i];
            const auto& b = sharded.network->weights[i];
            EXPECT_TRUE(torch::allclose(b, a, 1e-6, 1e-7)) << threads << " threads, w" << i;
            EXPECT_TRUE(torch::allclose(sharded.average->parameters()[i].second, plain.average->parameters()[i].second,
                                        1e-6, 1e-7))
                << threads << " threads, average of w" << i;
            if (i + 1 == plain.network->weights.size())
                continue; // no gradient, no state
            // Four steps must count as four for each parameter, however many shards took part,
            // because AdamW's bias correction depends on this count.
            EXPECT_EQ(stateOf(sharded, b).step(), 4) << threads << " threads, w" << i;
            EXPECT_TRUE(torch::allclose(stateOf(sharded, b).exp_avg(), stateOf(plain, a).exp_avg(), 1e-6, 1e-7));
            EXPECT_TRUE(torch::allclose(stateOf(sharded, b).exp_avg_sq(), stateOf(plain, a).exp_avg_sq(), 1e-6, 1e-7));
        }
    }
}

// Tensors made from the weights between steps (joined, folded) are kept while
// the weights' versions stay the same: an update must change every version.
TEST(ShardedUpdate, AStepChangesTheVersionOfEveryUpdatedWeight)
{
    for (const int threads : { 1, 2, 3 })
    {
        torch::manual_seed(4);
        Network network;
        const auto& w = network.weights;
        torch::optim::AdamW optimizer(network.parameters(), torch::optim::AdamWOptions(0.01).weight_decay(0.01));
        ShardedUpdate update(threads);
        for (int step = 0; step < 2; ++step)
        {
            // The loss leaves out the last weight, which therefore has no gradient and is not
            // expected to change version.
            optimizer.zero_grad();
            torch::Tensor loss = torch::zeros({});
            for (std::size_t i = 0; i + 1 < w.size(); ++i)
                loss = loss + (w[i] * w[i]).sum();
            loss.backward();
            // Read after backward and just before the step, so a higher number can come only from
            // the step.
            std::vector<int64_t> before;
            for (const auto& weight : w)
                before.push_back(weight._version());
            update.step(optimizer);
            for (std::size_t i = 0; i + 1 < w.size(); ++i)
                EXPECT_GT(w[i]._version(), before[i]) << threads << " threads, step " << step << ", w" << i;
        }
    }
}

TEST(ShardedUpdate, BalancesSizesOverTheShards)
{
    // The sizes add up to 30, or 10 per shard; {10}, {7, 3} and {6, 3, 1} would be exact. The
    // bounds below let a shard be one off.
    const auto groups = ShardedUpdate::balance({ 10, 1, 7, 3, 3, 6 }, 3);
    ASSERT_EQ(groups.size(), 3u);
    std::set<std::size_t> seen;
    for (const auto& group : groups)
    {
        int64_t sum = 0;
        for (const auto index : group)
        {
            // The groups hold indexes into the sizes. A failed insert means an index was given out
            // twice; the final count of 6 shows that none was lost.
            EXPECT_TRUE(seen.insert(index).second) << index;
            sum += std::vector<int64_t> { 10, 1, 7, 3, 3, 6 }[index];
        }
        EXPECT_GE(sum, 9);
        EXPECT_LE(sum, 11);
    }
    EXPECT_EQ(seen.size(), 6u);
}
