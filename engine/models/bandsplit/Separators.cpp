#include "models/bandsplit/Separators.h"

namespace pexora
{
namespace
{
template <typename Core, typename Wrapper>
void buildCore(Wrapper& wrapper, const SeparatorOptions& o)
{
    BandLayout layout { wrapper.band_specs, wrapper.freq_weights, wrapper.overlapping_bands };
    wrapper.core_network =
        wrapper.register_module("core_network", std::make_shared<Core>(coreNetworkOptions(o, layout)));
}

template <typename Core>
void buildPerStemCores(PerStemSeparatorWrapper& wrapper, std::vector<std::shared_ptr<SingleStemCoreBase>>& networks,
                       const SeparatorOptions& o)
{
    torch::nn::ModuleDict dict;
    for (const auto& [stem, bands] : wrapper.band_specs_map)
    {
        auto core = std::make_shared<Core>(coreNetworkOptions(o, { bands, std::nullopt, false }));
        networks.push_back(core);
        dict->update({ { stem, core } });
    }
    wrapper.core_network = wrapper.register_module("core_network", dict);
}
}

void freezeCoreParts(CoreNetworkBase& core)
{
    for (auto* part : { static_cast<torch::nn::Module*>(core.band_split_layer.get()),
                        static_cast<torch::nn::Module*>(core.sequence_layer.get()) })
        for (auto& parameter : part->parameters())
            parameter.set_requires_grad(false);
}

BandSplitSeparator::BandSplitSeparator(const SeparatorOptions& o) : TensorSeparatorWrapper(o)
{
    buildCore<MultiStemCoreA>(*this, o);
    extra_flag = o.extra_flag;
    mask_int_option = o.mask_int_option;
    if (o.freeze_core_parts)
        freezeCoreParts(*core_network);
}

MultiStemSeparator::MultiStemSeparator(const SeparatorOptions& o) : MultiStemSeparatorWrapper(o)
{
    buildCore<MultiStemCoreA>(*this, o);
    extra_flag = o.extra_flag;
    mask_int_option = o.mask_int_option;
    if (o.freeze_core_parts)
        freezeCoreParts(*core_network);
}

MultiStemSeparatorB::MultiStemSeparatorB(const SeparatorOptions& o) : MultiStemSeparatorWrapper(o)
{
    auto withDefaultRate = o;
    withDefaultRate.spare_rate = SeparatorOptions {}.spare_rate;
    buildCore<MultiStemCoreB>(*this, withDefaultRate);
}

MultiStemSeparatorC::MultiStemSeparatorC(const SeparatorOptions& o) : MultiStemSeparatorWrapper(o)
{
    auto withDefaultRate = o;
    withDefaultRate.spare_rate = SeparatorOptions {}.spare_rate;
    buildCore<MultiStemCoreC>(*this, withDefaultRate);
}

MultiStemSeparatorD::MultiStemSeparatorD(const SeparatorOptions& o) : MultiStemSeparatorWrapper(o)
{
    buildCore<KernelMaskCoreA>(*this, o);
}

PerStemSeparator::PerStemSeparator(const SeparatorOptions& o) : PerStemSeparatorWrapper(o)
{
    buildPerStemCores<SingleStemCoreA>(*this, networks, o);
}

PerStemSeparatorB::PerStemSeparatorB(const SeparatorOptions& o) : PerStemSeparatorWrapper(o)
{
    buildPerStemCores<SingleStemCoreB>(*this, networks, o);
}
}
