/*
 * Takes a training module through one stage at a time, with a fresh TrainerSession per call and
 * the module attached to that session's log until the stage ends. Fitting restores or starts the
 * run, lines up the processes, then loops: take a prepared batch, compute gradients, update the
 * weights, log, and validate or save when due. RunState carries the step, epoch and batch position
 * through the loop and into the checkpoint. The evaluation stages share prepareEvaluation for
 * weights and eval mode, then walk their loaders in order without gradients.
 */
#pragma once

#include "training/trainer/BatchPrefetch.h"
#include "training/trainer/FusedUpdate.h"
#include "training/trainer/ShardedUpdate.h"
#include "training/trainer/TrainerSession.h"
#include "training/trainer/TrainingModule.h"
#include "training/trainer/TrainingThreads.h"

#include <ATen/record_function.h>

#include <future>
#include <sstream>
#include <stdexcept>

namespace pexora
{
// The one training loop: fit (with validation), validate, test and predict,
// calling the module's hooks batch by batch on the calling thread. The next
// training batches are made on batch threads while a step runs.
class Trainer
{
public:
    explicit Trainer(TrainerOptions options) : settings(std::move(options)) {}

    // Trains until max_steps, max_epochs or max_minutes, or until SIGINT or
    // SIGTERM; saves every save_minutes and at the end. A run folder that
    // holds a run resumes it where it stopped. Returns the state at the end.
    template <class Batch>
    RunState fit(TrainingModule<Batch>& module, const TrainerData<Batch>& data);

    // One validation pass outside a fit, under the step, epoch and seed of the run's checkpoint
    // when there is one.
    template <class Batch>
    void validate(TrainingModule<Batch>& module, const TrainerData<Batch>& data);
    template <class Batch>
    void test(TrainingModule<Batch>& module, const TrainerData<Batch>& data);
    template <class Batch>
    void predict(TrainingModule<Batch>& module, const TrainerData<Batch>& data);

private:
    // Serves both fit, between two steps, and validate. A pass that runs leaves the module in
    // training mode, whatever mode it came in.
    template <class Batch>
    void runValidation(TrainerSession& session, TrainingModule<Batch>& module, const TrainerData<Batch>& data,
                       const RunState& state);
    template <class Batch>
    void prepareEvaluation(TrainerSession& session, TrainingModule<Batch>& module);

    // Each stage's session keeps its own copy, so one trainer can run several stages in turn.
    TrainerOptions settings;
};

template <class Batch>
RunState Trainer::fit(TrainingModule<Batch>& module, const TrainerData<Batch>& data)
{
    if (!data.train)
        throw std::invalid_argument("fit needs training data");
    TrainerSession session(settings);
    // The module is on its device, and knows it through device(), before configure_optimizers
    // runs, so the optimiser is set up over parameters already in place.
    module.to(settings.device);
    module.attachTrainer(&session.log(), settings.device);
    auto setup = module.configure_optimizers();
    if (!setup.optimizer)
        throw std::invalid_argument("the training module set up no optimiser");
    RunState state;
    const bool resumed = session.resume(module.network(), setup, state);
    // Runs after the setup and the restore, so random numbers drawn there do not shift what the
    // first step draws. A source without generators of its own ignores the saved state.
    session.startGenerators(resumed, state, [&](const std::string& saved) {
        if (data.train->hasGeneratorState())
            data.train->restoreGeneratorState(saved);
    });
    const auto& parallel = settings.parallel;
    // Without a group this process writes. In a group the others still train every step but skip
    // validation and saving.
    const bool writes = !parallel || parallel->writes();
    if (parallel && parallel->size() > 1)
    {
        if (!module.attachDataParallel(parallel.get()))
            throw std::invalid_argument("this training system does not train over several processes");
        // Every process starts from the writer's weights, whatever it resumed or grew.
        std::vector<torch::Tensor> weights;
        // Parameters, then buffers: the processes must list the same tensors in the same order,
        // since the list carries no names.
        for (const auto& item : module.network().named_parameters())
            weights.push_back(item.value());
        for (const auto& item : module.network().named_buffers())
            weights.push_back(item.value());
        parallel->broadcastFromWriter(weights);
    }
    // After the broadcast: a new average starts at the weights every process shares.
    auto average = session.startAverage(module.network(), resumed);
    for (const auto& note : data.train->check())
        session.say(note);
    // The local answer is worked out first and the group is then asked whatever it was, so a
    // process that has no reason to stop still takes part in the exchange.
    const auto stopping = [&] {
        const bool stop = TrainerSession::stopRequested()
                          || (settings.max_minutes > 0.0 && session.sessionMinutes() >= settings.max_minutes);
        // One process's stop (a signal, its clock) stops them all at the same step.
        return parallel ? parallel->any(stop) : stop;
    };
    // Anything but "step", a missing interval included, means one scheduler step per epoch.
    const bool stepScheduler = setup.lr_scheduler && setup.lr_scheduler->interval.value_or("epoch") == "step";
    const int64_t epochSize = data.train->size();
    // Reads the live state by reference. A limit of 0 is off; with both limits off, only a stop
    // request or max_minutes ends the loop.
    const auto reached = [&] {
        return (settings.max_steps > 0 && state.step >= settings.max_steps)
               || (settings.max_epochs > 0 && state.epoch >= settings.max_epochs);
    };
    // The position after a given one, which lets the prefetch look past an epoch's end. With 100
    // batches, (2, 98) leads to (2, 99) and (2, 99) to (3, 0); with size 0 the index just grows:
    // (2, 99) leads to (2, 100).
    const auto followingBatch = [epochSize](int64_t epoch, int64_t index) {
        return epochSize > 0 && index + 1 >= epochSize ? std::make_pair(epoch + 1, int64_t { 0 })
                                                       : std::make_pair(epoch, index + 1);
    };
    // The callback runs on a batch thread while a step may be using the module, which is why
    // prepare_batch is const and must leave the module alone.
    BatchPrefetch<Batch> batches(*data.train, state.seed, settings.batch_threads,
                                 [&module](Batch& made) { module.prepare_batch(made); });
    // Batches made ahead have already moved the source's generators on, so the state saved is the
    // one before the next batch to be taken. A resumed run then makes that batch again instead of
    // skipping it.
    const auto save = [&] {
        const auto generators = TrainerSession::generatorStates(batches.generatorStateBeforeNext());
        session.save(module.network(), *setup.optimizer, state, &generators, average ? &*average : nullptr);
    };

    // The update is elementwise work over every parameter: on the main thread
    // alone it would keep the step's other threads waiting. The fused pass
    // takes an AdamW over plain tensors; anything else goes through the
    // sharded update, which, made once, keeps its shards' optimisers from
    // step to step.
    ShardedUpdate update(settings.update_threads);
    const FusedUpdate fusedUpdate(settings.update_threads);
    bool gradientsZeroed = false; // by the last step's fused update
    session.progress().start("train", state.step, settings.max_steps);
    module.train();
    while (!reached() && !stopping())
    {
        // Asks from the run's own position, so a resumed run goes on at its saved epoch and batch.
        // On the first pass nothing has been requested yet, and take needs this batch.
        batches.fill(state.epoch, state.batch, followingBatch);
        auto batch = [&] {
            RECORD_USER_SCOPE("batch wait");
            return batches.take();
        }();
        const int64_t index = state.batch;
        // The next batches are made while this step runs.
        batches.fill(state.epoch, state.batch, followingBatch);
        module.transfer_batch_to_device(batch, settings.device);
        // Gradients add up over backward calls, so they must start a step at zero. The fused
        // update leaves them zeroed; after any other update, and before the first step, it is done
        // here.
        if (!gradientsZeroed)
            setup.optimizer->zero_grad();
        const auto outputs = [&] {
            RECORD_USER_SCOPE("training step");
            return module.training_step(batch, index);
        }();
        // Refers into `outputs`, which has to live until the loss is read for the progress display
        // below.
        const auto& loss = namedTensor(outputs, "loss", "the training step's result");
        // A module that fills in the gradients itself would have them counted twice, or have no
        // graph to go back through, if backward ran as well.
        if (!module.computesGradients())
        {
            RECORD_USER_SCOPE("backward");
            loss.backward();
        }
        {
            // The sum over processes comes before any clipping: the norm limit applies to the
            // whole batch's gradient, and every process then makes the same update.
            if (parallel)
            {
                RECORD_USER_SCOPE("gradient sum");
                const WiderComputeThreads joining(settings.update_threads);
                parallel->sumGradients(module.parameters());
            }
            // On one thread the library's own calls, whose step rounds its
            // second moment as the pass does not: runs of earlier versions
            // resume to the same weights.
            const bool fused = settings.update_threads >= 2 && [&] {
                RECORD_USER_SCOPE("fused update");
                return fusedUpdate.apply(*setup.optimizer, module.parameters(), settings.gradient_clip_val,
                                         average ? &*average : nullptr, module.network());
            }();
            // A fused update has done the clipping, the optimiser step and the average in one go,
            // so the three blocks below are skipped together. Running one of them as well would
            // apply it twice.
            gradientsZeroed = fused;
            if (!fused && settings.gradient_clip_val > 0.0)
            {
                RECORD_USER_SCOPE("gradient clipping");
                update.clipGradientNorm(module.parameters(), settings.gradient_clip_val);
            }
            if (!fused)
            {
                RECORD_USER_SCOPE("optimizer step");
                update.step(*setup.optimizer);
            }
            // Follows the optimiser step, so the average takes in the weights this step produced.
            if (!fused && average)
            {
                RECORD_USER_SCOPE("weight average");
                update.update(*average, module.network());
            }
        }
        // The count goes into the checkpoint, and resume replays that many scheduler steps. Each
        // scheduler step here therefore needs its increment.
        if (stepScheduler)
        {
            setup.lr_scheduler->scheduler->step();
            ++state.scheduler_steps;
        }
        // The hook runs before the step record is written, so what it logs per step lands in this
        // step's record. The record carries the raised count: a new run's first step is written as
        // step 1.
        module.on_train_batch_end(outputs, batch, index);
        ++state.step;
        ++state.batch;
        // The first parameter group's rate, read after the scheduler: with a per-step scheduler it
        // is the rate the next step will use.
        session.log().log("lr", learningRates(*setup.optimizer).front(), {});
        session.log().writeStepRecord("train", state.step, state.epoch);
        session.progress().update(state.step, loss.template item<double>());

        // `state.batch` is already raised, so it equals the number of batches done in this epoch.
        // An endless epoch (size 0) never ends here.
        const bool epochEnds = epochSize > 0 && state.batch >= epochSize;
        // An interval of 500 validates after steps 500, 1000 and so on, across epochs; 0 validates
        // at each epoch end. It runs before the epoch is raised, so the record names the epoch
        // just trained.
        if (writes
            && ((settings.val_check_interval > 0 && state.step % settings.val_check_interval == 0)
                || (settings.val_check_interval == 0 && epochEnds)))
            runValidation(session, module, data, state);
        if (epochEnds)
        {
            session.log().writeEpochRecord("train", state.step, state.epoch);
            if (setup.lr_scheduler && !stepScheduler)
            {
                setup.lr_scheduler->scheduler->step();
                ++state.scheduler_steps;
            }
            ++state.epoch;
            state.batch = 0;
        }
        // When a limit has been reached the loop is about to end, and the save after it would
        // write the same step again.
        if (writes && session.saveDue() && !reached())
            save();
    }
    session.progress().finish();
    if (TrainerSession::stopRequested())
        session.say("stop requested");
    // Every process takes part, not just the writer, and the check comes before the last save so
    // that drifted weights do not replace the run's checkpoint.
    if (parallel && parallel->size() > 1)
    {
        std::vector<torch::Tensor> weights;
        for (const auto& item : module.network().named_parameters())
            weights.push_back(item.value());
        if (!parallel->agree(weights))
            throw std::runtime_error("the processes' weights have drifted apart: the run is not saved");
        session.say("weights agree over " + std::to_string(parallel->size()) + " processes");
    }
    if (writes)
        save();
    // The session and its log end with this call, so the module must not keep the pointer.
    module.attachTrainer(nullptr, settings.device);
    return state;
}

template <class Batch>
void Trainer::runValidation(TrainerSession& session, TrainingModule<Batch>& module, const TrainerData<Batch>& data,
                            const RunState& state)
{
    // Without loaders the module's mode stays as it was and no record is written.
    if (data.val.empty())
        return;
    module.eval();
    {
        torch::NoGradGuard noGradient;
        for (size_t loader = 0; loader < data.val.size(); ++loader)
        {
            // With 120 batches, a limit of 50 runs 50 and a limit of 500 runs 120. A loader of
            // size 0 gives no batches here.
            int64_t count = data.val[loader]->size();
            if (settings.limit_val_batches > 0)
                count = std::min(count, settings.limit_val_batches);
            for (int64_t i = 0; i < count && !TrainerSession::stopRequested(); ++i)
            {
                // The epoch is fixed at 0, so each validation of a run asks for the same batches
                // and its scores can be compared from step to step.
                auto batch = data.val[loader]->batch(state.seed, 0, i);
                module.transfer_batch_to_device(batch, settings.device);
                module.validation_step(batch, i, static_cast<int64_t>(loader));
            }
        }
        module.on_validation_epoch_end();
    }
    // Written after the epoch-end hook, so values logged there are included. It also turns the
    // latest values into the pass's means, which the summary line below reads.
    session.log().writeEpochRecord("val", state.step, state.epoch);
    std::ostringstream text;
    text << "validation at step " << state.step << ":";
    bool any = false;
    for (const char* key : { "val/loss", "val/mean/sdr" })
        if (const auto value = session.log().latest(key))
        {
            text << (any ? ", " : " ") << key << " " << *value;
            any = true;
        }
    if (any)
        session.say(text.str());
    module.train();
}

template <class Batch>
void Trainer::prepareEvaluation(TrainerSession& session, TrainingModule<Batch>& module)
{
    // With no checkpoint to load, the module keeps the weights it came with.
    session.loadWeights(module.network());
    module.to(settings.device);
    module.attachTrainer(&session.log(), settings.device);
    module.eval();
}

template <class Batch>
void Trainer::validate(TrainingModule<Batch>& module, const TrainerData<Batch>& data)
{
    TrainerSession session(settings);
    prepareEvaluation(session, module);
    RunState state;
    if (session.checkpoint().exists())
        state = session.checkpoint().readState();
    runValidation(session, module, data, state);
    module.attachTrainer(nullptr, settings.device);
}

template <class Batch>
void Trainer::test(TrainingModule<Batch>& module, const TrainerData<Batch>& data)
{
    TrainerSession session(settings);
    prepareEvaluation(session, module);
    RunState state;
    if (session.checkpoint().exists())
        state = session.checkpoint().readState();
    // Covers the start and end hooks as well as the test steps.
    torch::NoGradGuard noGradient;
    module.on_test_epoch_start();
    for (size_t loader = 0; loader < data.test.size(); ++loader)
    {
        const int64_t count = data.test[loader]->size();
        // Loaders are shown as "test0", "test1" and so on, each with its own count.
        session.progress().start("test" + std::to_string(loader), 0, count);
        for (int64_t i = 0; i < count && !TrainerSession::stopRequested(); ++i)
        {
            auto batch = data.test[loader]->batch(state.seed, 0, i);
            module.transfer_batch_to_device(batch, settings.device);
            module.test_step(batch, i, static_cast<int64_t>(loader));
            session.progress().update(i + 1, std::nullopt);
        }
        // A stop request ends the current loader early and leaves the later ones without batches,
        // but the end hook and the record still run on what was done.
        session.progress().finish();
    }
    module.on_test_epoch_end();
    session.log().writeEpochRecord("test", state.step, state.epoch);
    module.attachTrainer(nullptr, settings.device);
}

template <class Batch>
void Trainer::predict(TrainingModule<Batch>& module, const TrainerData<Batch>& data)
{
    TrainerSession session(settings);
    prepareEvaluation(session, module);
    torch::NoGradGuard noGradient;
    for (size_t loader = 0; loader < data.predict.size(); ++loader)
    {
        const int64_t count = data.predict[loader]->size();
        session.progress().start("predict", 0, count);
        for (int64_t i = 0; i < count && !TrainerSession::stopRequested(); ++i)
        {
            // No run state is read in this stage, so the batches follow the options' seed even
            // when the weights come from a run with another.
            auto batch = data.predict[loader]->batch(settings.seed, 0, i);
            module.transfer_batch_to_device(batch, settings.device);
            module.predict_step(batch, i, static_cast<int64_t>(loader));
            session.progress().update(i + 1, std::nullopt);
        }
        session.progress().finish();
    }
    module.attachTrainer(nullptr, settings.device);
}
}
