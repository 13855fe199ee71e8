#pragma once

#include "training/trainer/TrainerSession.h"
#include "training/trainer/TrainingModule.h"

#include <future>
#include <sstream>
#include <stdexcept>

namespace pexora
{
// The one training loop: fit (with validation), validate, test and predict,
// calling the module's hooks batch by batch on the calling thread. The next
// training batch is made on another thread while a step runs.
class Trainer
{
public:
    explicit Trainer(TrainerOptions options) : settings(std::move(options)) {}

    // Trains until max_steps, max_epochs or max_minutes, or until SIGINT or
    // SIGTERM; saves every save_minutes and at the end. A run folder that
    // holds a run resumes it where it stopped. Returns the state at the end.
    template <class Batch>
    RunState fit(TrainingModule<Batch>& module, const TrainerData<Batch>& data);

    template <class Batch>
    void validate(TrainingModule<Batch>& module, const TrainerData<Batch>& data);
    template <class Batch>
    void test(TrainingModule<Batch>& module, const TrainerData<Batch>& data);
    template <class Batch>
    void predict(TrainingModule<Batch>& module, const TrainerData<Batch>& data);

private:
    template <class Batch>
    void runValidation(TrainerSession& session, TrainingModule<Batch>& module, const TrainerData<Batch>& data,
                       const RunState& state);
    template <class Batch>
    void prepareEvaluation(TrainerSession& session, TrainingModule<Batch>& module);

    TrainerOptions settings;
};

template <class Batch>
RunState Trainer::fit(TrainingModule<Batch>& module, const TrainerData<Batch>& data)
{
    if (!data.train)
        throw std::invalid_argument("fit needs training data");
    TrainerSession session(settings);
    module.to(settings.device);
    module.attachTrainer(&session.log(), settings.device);
    auto setup = module.configure_optimizers();
    if (!setup.optimizer)
        throw std::invalid_argument("the training module set up no optimiser");
    RunState state;
    session.resume(module.network(), setup, state);
    const auto& parallel = settings.parallel;
    const bool writes = !parallel || parallel->writes();
    if (parallel && parallel->size() > 1)
    {
        if (!module.attachDataParallel(parallel.get()))
            throw std::invalid_argument("this training system does not train over several processes");
        // Every process starts from the writer's weights, whatever it resumed or grew.
        std::vector<torch::Tensor> weights;
        for (const auto& item : module.network().named_parameters())
            weights.push_back(item.value());
        for (const auto& item : module.network().named_buffers())
            weights.push_back(item.value());
        parallel->broadcastFromWriter(weights);
    }
    const auto stopping = [&] {
        const bool stop = TrainerSession::stopRequested()
                          || (settings.max_minutes > 0.0 && session.sessionMinutes() >= settings.max_minutes);
        // One process's stop (a signal, its clock) stops them all at the same step.
        return parallel ? parallel->any(stop) : stop;
    };
    const bool stepScheduler = setup.lr_scheduler && setup.lr_scheduler->interval.value_or("epoch") == "step";
    const int64_t epochSize = data.train->size();
    const auto reached = [&] {
        return (settings.max_steps > 0 && state.step >= settings.max_steps)
               || (settings.max_epochs > 0 && state.epoch >= settings.max_epochs);
    };

    auto makeBatch = [&data, seed = state.seed](int64_t epoch, int64_t index) {
        return std::async(std::launch::async,
                          [&data, seed, epoch, index] { return data.train->batch(seed, epoch, index); });
    };
    const auto followingBatch = [epochSize](int64_t epoch, int64_t index) {
        return epochSize > 0 && index + 1 >= epochSize ? std::make_pair(epoch + 1, int64_t { 0 })
                                                       : std::make_pair(epoch, index + 1);
    };

    session.progress().start("train", state.step, settings.max_steps);
    module.train();
    std::future<Batch> next;
    if (!reached())
        next = makeBatch(state.epoch, state.batch);
    while (!reached() && !stopping())
    {
        auto batch = next.get();
        const int64_t index = state.batch;
        {
            const auto [nextEpoch, nextIndex] = followingBatch(state.epoch, index);
            next = makeBatch(nextEpoch, nextIndex);
        }
        module.transfer_batch_to_device(batch, settings.device);
        torch::manual_seed(stepSeed(state.seed, state.step));
        setup.optimizer->zero_grad();
        const auto outputs = module.training_step(batch, index);
        const auto& loss = namedTensor(outputs, "loss", "the training step's result");
        if (!module.computesGradients())
            loss.backward();
        if (parallel)
            parallel->sumGradients(module.parameters());
        if (settings.gradient_clip_val > 0.0)
            torch::nn::utils::clip_grad_norm_(module.parameters(), settings.gradient_clip_val);
        setup.optimizer->step();
        if (stepScheduler)
        {
            setup.lr_scheduler->scheduler->step();
            ++state.scheduler_steps;
        }
        module.on_train_batch_end(outputs, batch, index);
        ++state.step;
        ++state.batch;
        session.log().log("lr", learningRates(*setup.optimizer).front(), {});
        session.log().writeStepRecord("train", state.step, state.epoch);
        session.progress().update(state.step, loss.template item<double>());

        const bool epochEnds = epochSize > 0 && state.batch >= epochSize;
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
        if (writes && session.saveDue() && !reached())
            session.save(module.network(), *setup.optimizer, state);
    }
    if (next.valid())
        next.wait();
    session.progress().finish();
    if (TrainerSession::stopRequested())
        session.say("stop requested");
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
        session.save(module.network(), *setup.optimizer, state);
    module.attachTrainer(nullptr, settings.device);
    return state;
}

template <class Batch>
void Trainer::runValidation(TrainerSession& session, TrainingModule<Batch>& module, const TrainerData<Batch>& data,
                            const RunState& state)
{
    if (data.val.empty())
        return;
    module.eval();
    {
        torch::NoGradGuard noGradient;
        for (size_t loader = 0; loader < data.val.size(); ++loader)
        {
            int64_t count = data.val[loader]->size();
            if (settings.limit_val_batches > 0)
                count = std::min(count, settings.limit_val_batches);
            for (int64_t i = 0; i < count && !TrainerSession::stopRequested(); ++i)
            {
                auto batch = data.val[loader]->batch(state.seed, 0, i);
                module.transfer_batch_to_device(batch, settings.device);
                module.validation_step(batch, i, static_cast<int64_t>(loader));
            }
        }
        module.on_validation_epoch_end();
    }
    session.log().writeEpochRecord("val", state.step, state.epoch);
    if (const auto loss = session.log().latest("val/loss"))
    {
        std::ostringstream text;
        text << "validation at step " << state.step << ": val/loss " << *loss;
        session.say(text.str());
    }
    module.train();
}

template <class Batch>
void Trainer::prepareEvaluation(TrainerSession& session, TrainingModule<Batch>& module)
{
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
    torch::NoGradGuard noGradient;
    module.on_test_epoch_start();
    for (size_t loader = 0; loader < data.test.size(); ++loader)
    {
        const int64_t count = data.test[loader]->size();
        session.progress().start("test" + std::to_string(loader), 0, count);
        for (int64_t i = 0; i < count && !TrainerSession::stopRequested(); ++i)
        {
            auto batch = data.test[loader]->batch(state.seed, 0, i);
            module.transfer_batch_to_device(batch, settings.device);
            module.test_step(batch, i, static_cast<int64_t>(loader));
            session.progress().update(i + 1, std::nullopt);
        }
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
