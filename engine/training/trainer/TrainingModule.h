#pragma once

#include "models/bandsplit/SeparatorBatch.h"
#include "training/trainer/DataParallelGroup.h"
#include "training/trainer/OptimizerSetup.h"
#include "training/trainer/TrainingLog.h"

#include <torch/torch.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pexora
{
// What a training module shares whatever its batches: logging into the
// trainer's logs, its device, the network whose weights a checkpoint holds and
// the optimiser setup.
class LoggingModule : public torch::nn::Module
{
public:
    // Logs a scalar (a one-element tensor) under `key`. Without a trainer
    // attached nothing is recorded.
    void log(const std::string& key, const torch::Tensor& value, const LogOptions& options = {});
    void log_dict(const NamedTensors& values, const LogOptions& options = {});

    torch::Device device() const { return moduleDevice; }

    // The network a checkpoint saves (engine-loadable weights) and restores.
    virtual torch::nn::Module& network() = 0;
    virtual OptimizerSetup configure_optimizers() = 0;

    // Set by the trainer for the length of a stage.
    void attachTrainer(TrainingLog* log, torch::Device device);

private:
    TrainingLog* trainingLog = nullptr;
    torch::Device moduleDevice = torch::kCPU;
};

// The hooks a trainer calls, on one thread, batch by batch.
template <class Batch>
class TrainingModule : public LoggingModule
{
public:
    // Returns the step's values; the trainer minimises the entry "loss".
    virtual NamedTensors training_step(Batch& batch, int64_t batch_idx) = 0;
    // True when training_step leaves its loss's gradients in the parameters
    // itself (a step split over threads); its "loss" is then only logged.
    virtual bool computesGradients() const { return false; }
    // Takes part in a data-parallel run: every process gets the whole global
    // batch and leaves in the parameters the gradients of its share of it
    // (the trainer sums them over the processes); the logged values are the
    // whole batch's. Returns false when the module can't.
    virtual bool attachDataParallel(DataParallelGroup* /*group*/) { return false; }
    virtual void on_train_batch_end(const NamedTensors& /*outputs*/, Batch& /*batch*/, int64_t /*batch_idx*/) {}
    virtual void validation_step(Batch& /*batch*/, int64_t /*batch_idx*/, int64_t /*dataloader_idx*/) {}
    virtual void on_validation_epoch_end() {}
    virtual void on_test_epoch_start() {}
    virtual void test_step(Batch& /*batch*/, int64_t /*batch_idx*/, int64_t /*dataloader_idx*/) {}
    virtual void on_test_epoch_end() {}
    virtual void predict_step(Batch& /*batch*/, int64_t /*batch_idx*/, int64_t /*dataloader_idx*/) {}
    virtual void transfer_batch_to_device(Batch& /*batch*/, torch::Device /*device*/) {}
    // On a batch thread, as soon as a training batch is made, ahead of its
    // step: work that depends on the batch alone. Must not change the module.
    virtual void prepare_batch(Batch& /*batch*/) const {}
};

// Batches of one loader: a pure function of the run seed, the epoch and the
// batch's index, safe to call from another thread (the trainer makes the next
// batch while a step runs). size() 0 means an endless epoch.
template <class Batch>
class BatchSource
{
public:
    virtual ~BatchSource() = default;
    virtual int64_t size() const = 0;
    virtual Batch batch(uint64_t seed, int64_t epoch, int64_t index) const = 0;

    // Checks the source's material before a fit's first step: throws with a
    // plain message what would fail later; returns what trains but deserves a
    // word (the trainer writes it to the log).
    virtual std::vector<std::string> check() const { return {}; }

    // A source whose batches also depend on generators of its own (one that
    // streams examples) says so; the trainer then makes its batches one at a
    // time, in order, takes its state before each and saves the state its
    // next batch starts from with the run.
    virtual bool hasGeneratorState() const { return false; }
    virtual std::string generatorState() const { return {}; }
    virtual void restoreGeneratorState(const std::string& /*state*/) {}
};

template <class Batch>
using BatchSourcePtr = std::shared_ptr<BatchSource<Batch>>;

// The loaders of every stage; a stage may have several (validation and test
// loaders are numbered from 0).
template <class Batch>
struct TrainerData
{
    BatchSourcePtr<Batch> train;
    std::vector<BatchSourcePtr<Batch>> val;
    std::vector<BatchSourcePtr<Batch>> test;
    std::vector<BatchSourcePtr<Batch>> predict;
};
}
