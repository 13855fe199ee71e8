/*
 * Multiplies audio by random factors or chains such changes, taking its random numbers from the
 * caller's ItemRandom. Gain and polarity each build one factor per item and multiply the signal by
 * it. A composition passes the signal and the same generator through its members in turn, so their
 * order decides which draws each one gets. The factories turn keyword options into these modules,
 * and the constructors check the values.
 */
#include "training/data/WaveformAugmentations.h"

#include <cmath>
#include <stdexcept>

#include "models/common/ModelOptionReader.h"

namespace pexora
{
namespace
{
void checkProbability(double p, const char* owner)
{
    // Written as a negated range test so that NaN, which fails both comparisons, is rejected too.
    if (!(p >= 0.0 && p <= 1.0))
        throw std::invalid_argument(std::string(owner) + ": p must lie between 0 and 1");
}

// One factor per item (items x channels x samples) or one for the signal,
// each drawn by `draw`, broadcast over the rest.
torch::Tensor perItemFactors(const torch::Tensor& samples, const std::function<double()>& draw)
{
    const auto items = samples.dim() >= 3 ? samples.size(0) : 1;
    std::vector<double> factors;
    for (int64_t i = 0; i < items; ++i)
        factors.push_back(draw());
    // A 4 x 2 x 44100 batch gives the shape 4 x 1 x 1 and a 2 x 44100 signal gives 1 x 1, so the
    // channels of an item share one factor.
    auto shape = std::vector<int64_t>(static_cast<size_t>(std::max<int64_t>(samples.dim(), 1)), 1);
    if (samples.dim() >= 3)
        shape[0] = items;
    return torch::tensor(factors, samples.options().dtype(torch::kDouble)).to(samples.scalar_type()).reshape(shape);
}
}

Gain::Gain(double min_gain_in_db_, double max_gain_in_db_, double p_)
    : min_gain_in_db(min_gain_in_db_), max_gain_in_db(max_gain_in_db_), p(p_)
{
    checkProbability(p, "Gain");
    if (min_gain_in_db > max_gain_in_db)
        throw std::invalid_argument("Gain: min_gain_in_db must not exceed max_gain_in_db");
}

torch::Tensor Gain::forward(const torch::Tensor& samples, ItemRandom& random)
{
    return samples * perItemFactors(samples, [&] {
               // Both numbers are drawn even when the gain is not applied, so an item uses up the
               // same calls either way. At 6 dB the factor is 10^0.3, about 2.0; at -18 dB it is
               // about 0.126.
               const bool apply = random.unit() < p;
               const double db = random.uniform(min_gain_in_db, max_gain_in_db);
               return apply ? std::pow(10.0, db / 20.0) : 1.0;
           });
}

PolarityInversion::PolarityInversion(double p_) : p(p_)
{
    checkProbability(p, "PolarityInversion");
}

torch::Tensor PolarityInversion::forward(const torch::Tensor& samples, ItemRandom& random)
{
    return samples * perItemFactors(samples, [&] { return random.unit() < p ? -1.0 : 1.0; });
}

// The list registers the same objects that `members` holds, so module-wide calls such as train()
// reach them; `members` keeps the type whose forward takes a generator.
Compose::Compose(std::vector<std::shared_ptr<WaveformAugmentation>> members_, double p_)
    : transforms(register_module("transforms", torch::nn::ModuleList())), p(p_), members(std::move(members_))
{
    checkProbability(p, "Compose");
    for (const auto& member : members)
        transforms->push_back(member);
}

torch::Tensor Compose::forward(const torch::Tensor& samples, ItemRandom& random)
{
    // One draw decides for the whole tensor, even a batch. On a skip the members draw nothing and
    // the input tensor itself is returned, not a copy.
    if (random.unit() >= p)
        return samples;
    auto result = samples;
    for (const auto& member : members)
        result = member->forward(result, random);
    return result;
}

const NameRegistry<WaveformAugmentation>& waveformAugmentations()
{
    static const NameRegistry<WaveformAugmentation> registry(
        "waveform augmentations", {
                                      { "Gain",
                                        [](const YAML::Node& kwargs) {
                                            ModelOptionReader reader(kwargs, "Gain");
                                            double low = -18.0, high = 6.0, p = 0.5;
                                            reader.read("min_gain_in_db", low);
                                            reader.read("max_gain_in_db", high);
                                            reader.read("p", p);
                                            reader.finish();
                                            return std::make_shared<Gain>(low, high, p);
                                        } },
                                      { "PolarityInversion",
                                        [](const YAML::Node& kwargs) {
                                            ModelOptionReader reader(kwargs, "PolarityInversion");
                                            double p = 0.5;
                                            reader.read("p", p);
                                            reader.finish();
                                            return std::make_shared<PolarityInversion>(p);
                                        } },
                                  });
    return registry;
}

std::shared_ptr<WaveformAugmentation> makeCompose(std::vector<std::shared_ptr<WaveformAugmentation>> members,
                                                  const YAML::Node& kwargs)
{
    ModelOptionReader reader(kwargs, composite_class_name);
    double p = 1.0;
    reader.read("p", p);
    reader.finish();
    return std::make_shared<Compose>(std::move(members), p);
}
}
