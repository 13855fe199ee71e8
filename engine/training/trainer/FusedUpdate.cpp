/*
 * Performs gradient clipping, the AdamW step and the weight average in one threaded sweep over raw
 * float pointers. apply first checks that the optimiser, gradients and average fit the pass,
 * returning false while nothing has changed. It then computes the clip factor, advances the
 * optimiser's state and describes each parameter's memory as a Span. Tasks split the concatenated
 * values of the spans evenly and run the same arithmetic through an AVX2/FMA or a plain build of
 * the kernel. Version counters are bumped last, since writes through pointers bypass them.
 */
#include "training/trainer/FusedUpdate.h"

#include "models/common/SharedWork.h"
#include "training/trainer/OnePassAdamW.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace pexora
{
namespace
{
// One parameter's values and what the pass does to them.
struct Span
{
    float* w = nullptr;
    float* g = nullptr; // null: no step, the average only
    float* m = nullptr;
    float* v = nullptr;
    float* average = nullptr; // null: no average
    int64_t count = 0;
    // Multipliers of the old moments (keep) and of the new gradient (take), then the root of the
    // second moment's bias correction. stepSize already holds the minus sign and the first
    // moment's correction.
    float decay = 1.0F, keep1 = 0.0F, take1 = 0.0F, keep2 = 0.0F, take2 = 0.0F, root2 = 1.0F, eps = 0.0F,
          stepSize = 0.0F;
};

// What is common to the spans of one update.
struct Pass
{
    float clip = 1.0F;
    bool clipping = false;
    float towards = 0.0F; // the average's share of the new weights
};

// The library's float kernels take the first moment's product and sum, and
// the average's, as one fused multiply-add where the processor has one.
template <bool Fused>
__attribute__((always_inline)) inline float multiplyAdd(float a, float b, float c)
{
    if constexpr (Fused)
        return __builtin_fmaf(a, b, c);
    else
        return a * b + c;
}

// Clipping is a template argument so that the loop carries no branch per value. First step with g
// = 2, rate 0.001, betas 0.9 and 0.999, no decay: m = 0.2, second = 0.004, root2 = 0.0316,
// stepSize = -0.01, so the weight moves by -0.01 * 0.2 / 2 = -0.001.
template <bool Fused, bool Clipping>
__attribute__((always_inline)) inline void stepValues(const Span& s, float clip, int64_t first, int64_t last)
{
    for (int64_t i = first; i < last; ++i)
    {
        float g = s.g[i];
        if constexpr (Clipping)
            g = g * clip;
        // As the next step's zero_grad would leave it.
        s.g[i] = 0.0F;
        const float m = multiplyAdd<Fused>(g, s.take1, s.m[i] * s.keep1);
        s.m[i] = m;
        // A decay of 1 leaves every weight as it is.
        const float weight = s.w[i] * s.decay;
        // Grouped from the left as (take2 * g) * g and left without multiplyAdd, unlike the first
        // moment; regrouping could change the last bit of the result.
        const float second = s.v[i] * s.keep2 + s.take2 * g * g;
        s.v[i] = second;
        s.w[i] = weight + s.stepSize * m / (std::sqrt(second) / s.root2 + s.eps);
    }
}

// The bounds count from the span's own start, so two tasks can each take a part of one parameter.
template <bool Fused>
__attribute__((always_inline)) inline void runSpan(const Span& s, const Pass& pass, int64_t first, int64_t last)
{
    if (s.g != nullptr && pass.clipping)
        stepValues<Fused, true>(s, pass.clip, first, last);
    else if (s.g != nullptr)
        stepValues<Fused, false>(s, pass.clip, first, last);
    // Runs after the step on the same range, so the average moves towards the new weights, not the
    // old ones.
    if (s.average != nullptr)
        for (int64_t i = first; i < last; ++i)
            s.average[i] = multiplyAdd<Fused>(pass.towards, s.w[i] - s.average[i], s.average[i]);
}

// The always_inline templates are compiled into this function with its instruction sets, so it may
// be called only after the processor has been checked for both AVX2 and FMA.
__attribute__((target("avx2,fma"))) void runSpanFused(const Span& s, const Pass& pass, int64_t first, int64_t last)
{
    runSpan<true>(s, pass, first, last);
}

void runSpanPlain(const Span& s, const Pass& pass, int64_t first, int64_t last)
{
    runSpan<false>(s, pass, first, last);
}

// As torch::nn::utils::clip_grad_norm_ with the 2-norm: the norms of the
// gradients, one library call each, joined in the parameters' order.
float clipFactor(const std::vector<torch::Tensor>& gradients, double maxNorm, int threads)
{
    std::vector<torch::Tensor> norms(gradients.size());
    int64_t total = 0;
    for (const auto& gradient : gradients)
        total += gradient.numel();
    // Task t takes the gradients from starts[t] up to starts[t + 1]; whole tensors are handed out,
    // balanced by their number of values.
    std::vector<std::size_t> starts { 0 };
    int64_t seen = 0;
    for (std::size_t i = 0; i < gradients.size(); ++i)
    {
        // Opens the next task's range once the values seen reach its share. Sizes 60, 20 and 20 on
        // 2 threads: the half, 50, is passed before the second gradient, so the starts become 0, 1
        // and 3.
        while (static_cast<int64_t>(starts.size()) < threads
               && seen >= total * static_cast<int64_t>(starts.size()) / threads)
            starts.push_back(i);
        seen += gradients[i].numel();
    }
    // Fills up to threads + 1 entries so that starts[task + 1] exists for the last task; one
    // gradient on 4 threads leaves three tasks with empty ranges.
    while (static_cast<int>(starts.size()) <= threads)
        starts.push_back(gradients.size());
    runTasks(
        threads,
        [&](int task) {
            // Each task writes its own slots of `norms`, so no lock is needed, and the join below
            // does not depend on which task finished first.
            for (auto i = starts[static_cast<std::size_t>(task)]; i < starts[static_cast<std::size_t>(task) + 1]; ++i)
                norms[i] = gradients[i].norm(2.0);
        },
        threads);
    const auto joined = norms.size() == 1 ? norms.front() : torch::stack(norms).norm(2.0);
    // The upper limit of 1 leaves small gradients unscaled. Gradients 3 and 4 have norm 5: a
    // maxNorm of 1 gives about 0.2, a maxNorm of 10 gives 1.
    return torch::clamp(maxNorm / (joined + 1e-6), c10::nullopt, 1.0).item<float>();
}
}

bool FusedUpdate::apply(torch::optim::Optimizer& optimizer, const std::vector<torch::Tensor>& clipped, double maxNorm,
                        WeightAverage* average, torch::nn::Module& network) const
{
    auto* adamw = dynamic_cast<torch::optim::AdamW*>(&optimizer);
    if (adamw == nullptr)
        return false;
    // The average's parameters by the tensors they follow.
    std::unordered_map<const void*, torch::Tensor> averaged;
    const auto current =
        average != nullptr ? network.named_parameters() : torch::OrderedDict<std::string, torch::Tensor>();
    if (average != nullptr)
    {
        // Below a half the library's interpolation takes the form the pass repeats.
        if (!(1.0 - average->decay() < 0.5))
            return false;
        if (current.size() != average->parameters().size())
            return false;
        // Matched to the network by name, then keyed by tensor identity, because the optimiser's
        // parameters carry no names. Equal value counts matter: the pass walks weights and average
        // with one index.
        for (const auto& [name, tensor] : average->parameters())
        {
            const auto* found = current.find(name);
            if (found == nullptr || !plainFloat32(*found) || !plainFloat32(tensor) || found->numel() != tensor.numel())
                return false;
            averaged[found->unsafeGetTensorImpl()] = tensor;
        }
    }
    // Everything checked before anything changes.
    std::unordered_set<const void*> stepped;
    // The callback turns down a parameter the average does not follow and records the accepted
    // ones for the check of the clipped gradients.
    const bool onePass = stepsInOnePass(*adamw, [&](const torch::Tensor& parameter) {
        if (average != nullptr && averaged.count(parameter.unsafeGetTensorImpl()) == 0)
            return false;
        stepped.insert(parameter.unsafeGetTensorImpl());
        return true;
    });
    if (!onePass)
        return false;
    // The clipped gradients, in the order the library's clipping joins their norms; the pass
    // scales only those it steps.
    std::vector<torch::Tensor> gradients;
    for (const auto& parameter : clipped)
        if (parameter.grad().defined())
        {
            // Such a gradient would count in the norm without being scaled by the pass, so the
            // whole update is declined.
            if (maxNorm > 0.0 && stepped.count(parameter.unsafeGetTensorImpl()) == 0)
                return false;
            gradients.push_back(parameter.grad());
        }

    torch::NoGradGuard noGradient;
    Pass pass;
    if (maxNorm > 0.0 && !gradients.empty())
    {
        // Has to come before the pass, which zeroes the gradients as it goes.
        pass.clip = clipFactor(gradients, maxNorm, count);
        pass.clipping = true;
    }
    if (average != nullptr)
        pass.towards = static_cast<float>(1.0 - average->decay());

    // Spans hold bare pointers; the memory stays owned by the network, the optimiser's state and
    // the average, none of which may be reallocated before the tasks end.
    std::vector<Span> spans;
    // Everything the pass writes through its pointers.
    std::vector<c10::TensorImpl*> written;
    for (auto& group : adamw->param_groups())
    {
        const auto& options = static_cast<const torch::optim::AdamWOptions&>(group.options());
        for (auto& parameter : group.params())
        {
            if (!parameter.grad().defined())
                continue;
            const auto key = c10::guts::to_string(parameter.unsafeGetTensorImpl());
            auto found = adamw->state().find(key);
            // A parameter's first step: its state starts with zero moments and a count of 0,
            // stored in the optimiser so that later steps find it.
            if (found == adamw->state().end())
            {
                auto state = std::make_unique<torch::optim::AdamWParamState>();
                state->step(0);
                state->exp_avg(torch::zeros_like(parameter, torch::MemoryFormat::Preserve));
                state->exp_avg_sq(torch::zeros_like(parameter, torch::MemoryFormat::Preserve));
                found = adamw->state().emplace(key, std::move(state)).first;
            }
            auto& state = static_cast<torch::optim::AdamWParamState&>(*found->second);
            // Counted before the corrections are computed: at step 0 both would be 1 - 1 = 0 and
            // the divisions by them would fail.
            state.step(state.step() + 1);
            const auto [beta1, beta2] = options.betas();
            const auto step = static_cast<double>(state.step());
            // Kept in double and narrowed to float only in the finished scalars; at step 1 with
            // beta1 = 0.9 the first correction is 0.1.
            const double correction1 = 1.0 - std::pow(beta1, step), correction2 = 1.0 - std::pow(beta2, step);
            // The scalars as the library's float kernels take them.
            Span span;
            span.w = parameter.data_ptr<float>();
            span.g = parameter.grad().data_ptr<float>();
            span.m = state.exp_avg().data_ptr<float>();
            span.v = state.exp_avg_sq().data_ptr<float>();
            span.count = parameter.numel();
            // Decay shrinks the weight directly instead of entering the gradient: rate 0.001 and
            // decay 0.01 give the factor 0.99999.
            span.decay =
                options.weight_decay() != 0.0 ? static_cast<float>(1.0 - options.lr() * options.weight_decay()) : 1.0F;
            span.keep1 = static_cast<float>(beta1);
            span.take1 = static_cast<float>(1.0 - beta1);
            span.keep2 = static_cast<float>(beta2);
            span.take2 = static_cast<float>(1.0 - beta2);
            span.root2 = static_cast<float>(std::sqrt(correction2));
            span.eps = static_cast<float>(options.eps());
            span.stepSize = static_cast<float>(-options.lr() / correction1);
            written.insert(written.end(),
                           { parameter.unsafeGetTensorImpl(), parameter.grad().unsafeGetTensorImpl(),
                             state.exp_avg().unsafeGetTensorImpl(), state.exp_avg_sq().unsafeGetTensorImpl() });
            if (average != nullptr)
            {
                const auto& followed = averaged[parameter.unsafeGetTensorImpl()];
                span.average = followed.data_ptr<float>();
                written.push_back(followed.unsafeGetTensorImpl());
                // Erasing marks this average as handled, so the loop below meets only parameters
                // without a step. It comes last because `followed` refers to the erased entry.
                averaged.erase(parameter.unsafeGetTensorImpl());
            }
            spans.push_back(span);
        }
    }
    // Parameters without a step still move the average.
    if (average != nullptr)
        for (const auto& [name, tensor] : average->parameters())
        {
            const auto& weights = current[name];
            const auto left = averaged.find(weights.unsafeGetTensorImpl());
            if (left == averaged.end())
                continue;
            // g stays null, which makes runSpan skip the step and move the average alone.
            Span span;
            span.w = weights.data_ptr<float>();
            span.average = left->second.data_ptr<float>();
            span.count = weights.numel();
            written.push_back(left->second.unsafeGetTensorImpl());
            spans.push_back(span);
        }

    int64_t total = 0;
    for (const auto& span : spans)
        total += span.count;
    const auto run = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? runSpanFused : runSpanPlain;
    // No more tasks than values, and at least one even when there is nothing to do, since `tasks`
    // is a divisor below.
    const int tasks = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(count, total)));
    // Equal runs of values, whatever parameters they fall in.
    runTasks(
        tasks,
        [&](int task) {
            // Each task ends where the next begins, so no value is missed or stepped twice: 10
            // values over 4 tasks are cut at 0, 2, 5, 7 and 10.
            const auto first = total * task / tasks, last = total * (task + 1) / tasks;
            int64_t start = 0;
            for (const auto& span : spans)
            {
                const auto end = start + span.count;
                // Turns the overlap into positions within the span: a span covering 4 to 10 and a
                // task covering 5 to 7 give the range 1 to 3.
                if (end > first && start < last)
                    run(span, pass, std::max(first, start) - start, std::min(last, end) - start);
                start = end;
                if (start >= last)
                    break;
            }
        },
        tasks);
    // Tensors derived from these (joined, converted, folded weights) tell a change by its version.
    for (auto* tensor : written)
        tensor->bump_version();
    return true;
}
}
