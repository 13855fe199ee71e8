/*
 * Keeps named tensors that metrics accumulate into, and drives several metrics as a group. A
 * derived metric registers its states once, changes them through mutable_state during update and
 * reads them in compute; reset and merge work on the registered list alone, so derived classes
 * need no code for either.
 */
#include "training/metrics/Metric.h"

#include <stdexcept>

namespace pexora
{
void Metric::add_state(const std::string& name, torch::Tensor initial, StateReduction reduction)
{
    for (const auto& existing : states)
        if (existing.name == name)
            throw std::logic_error("metric state '" + name + "' registered twice");
    // Two clones, because updates may change value in place; with shared storage they would change
    // initial too, and reset would restore the wrong number.
    states.push_back({ name, initial.clone(), initial.clone(), reduction });
}

torch::Tensor& Metric::mutable_state(const std::string& name)
{
    for (auto& s : states)
        if (s.name == name)
            return s.value;
    throw std::out_of_range("no metric state '" + name + "'");
}

const torch::Tensor& Metric::state(const std::string& name) const
{
    return const_cast<Metric*>(this)->mutable_state(name);
}

void Metric::reset()
{
    for (auto& s : states)
        s.value = s.initial.clone();
}

// Walks this metric's own states, so other must have each of them by name, or the lookup throws
// std::out_of_range. Values 3 and 4 merge to 7, 4 or 3 under Sum, Max or Min.
void Metric::merge(const Metric& other)
{
    for (auto& s : states)
    {
        const auto& theirs = other.state(s.name);
        switch (s.reduction)
        {
            case StateReduction::Sum: s.value = s.value + theirs; break;
            case StateReduction::Max: s.value = torch::maximum(s.value, theirs); break;
            case StateReduction::Min: s.value = torch::minimum(s.value, theirs); break;
        }
    }
}

MetricCollection::MetricCollection(std::vector<std::pair<std::string, std::shared_ptr<Metric>>> metrics_)
    : metrics(std::move(metrics_))
{
}

void MetricCollection::update(const torch::Tensor& estimate, const torch::Tensor& target)
{
    for (auto& [key, metric] : metrics)
        metric->update(estimate, target);
}

std::vector<std::pair<std::string, torch::Tensor>> MetricCollection::compute()
{
    std::vector<std::pair<std::string, torch::Tensor>> report;
    for (auto& [key, metric] : metrics)
        report.emplace_back(key, metric->compute());
    return report;
}

void MetricCollection::reset()
{
    for (auto& [key, metric] : metrics)
        metric->reset();
}
}
