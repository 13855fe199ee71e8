#pragma once

#include "models/bandsplit/SeparatorWrappers.h"

namespace pexora
{
// The engine's band-split entry model: one recurrent multi-stem core network
// for all stems, chunk batches in and stem batches out.
class BandSplitSeparator : public TensorSeparatorWrapper
{
public:
    explicit BandSplitSeparator(const SeparatorOptions& options);

    bool extra_flag = false;
    int64_t mask_int_option = 0;
};

// The same network in the dictionary form.
class MultiStemSeparator : public MultiStemSeparatorWrapper
{
public:
    explicit MultiStemSeparator(const SeparatorOptions& options);

    bool extra_flag = false;
    int64_t mask_int_option = 0;
};

// Dictionary form with the attention stack (spare_rate keeps its default).
class MultiStemSeparatorB : public MultiStemSeparatorWrapper
{
public:
    explicit MultiStemSeparatorB(const SeparatorOptions& options);
};

// Dictionary form with the convolution stack.
class MultiStemSeparatorC : public MultiStemSeparatorWrapper
{
public:
    explicit MultiStemSeparatorC(const SeparatorOptions& options);
};

// Dictionary form with the kernel-mask core network, which cannot be built:
// construction is refused once the wrapper has resolved the layout.
class MultiStemSeparatorD : public MultiStemSeparatorWrapper
{
public:
    explicit MultiStemSeparatorD(const SeparatorOptions& options);
};

// One recurrent single-stem core network per stem of a layout map.
class PerStemSeparator : public PerStemSeparatorWrapper
{
public:
    explicit PerStemSeparator(const SeparatorOptions& options);
};

// One attention single-stem core network per stem (spare_rate passed on).
class PerStemSeparatorB : public PerStemSeparatorWrapper
{
public:
    explicit PerStemSeparatorB(const SeparatorOptions& options);
};

// Clears the trainable flag of every parameter of the band-split layer and
// the sequence stack of `core`.
void freezeCoreParts(CoreNetworkBase& core);
}
