#pragma once

#include <torch/torch.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pexora
{
// How the copies of a state from several workers combine.
enum class StateReduction
{
    Sum,
    Max,
    Min
};

// A metric accumulated over batches: registered states with an initial value
// and a reduction; update adds a batch, compute reads the states, reset
// restores the initial values.
class Metric
{
public:
    virtual ~Metric() = default;

    virtual void update(const torch::Tensor& estimate, const torch::Tensor& target) = 0;
    virtual torch::Tensor compute() = 0;
    void reset();
    // Folds another copy's states into this one, each by its reduction.
    void merge(const Metric& other);

    const torch::Tensor& state(const std::string& name) const;

protected:
    void add_state(const std::string& name, torch::Tensor initial, StateReduction reduction);
    torch::Tensor& mutable_state(const std::string& name);

private:
    struct State
    {
        std::string name;
        torch::Tensor initial;
        torch::Tensor value;
        StateReduction reduction;
    };
    std::vector<State> states;
};

// Metrics by key, updated together; compute reports each under its key.
class MetricCollection
{
public:
    explicit MetricCollection(std::vector<std::pair<std::string, std::shared_ptr<Metric>>> metrics);

    void update(const torch::Tensor& estimate, const torch::Tensor& target);
    std::vector<std::pair<std::string, torch::Tensor>> compute();
    void reset();

    const std::vector<std::pair<std::string, std::shared_ptr<Metric>>>& items() const { return metrics; }

private:
    std::vector<std::pair<std::string, std::shared_ptr<Metric>>> metrics;
};
}
