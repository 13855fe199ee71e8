/*
 * Merges leading axes into one and splits them again by reshaping; the sizes that packLeading
 * returns are what unpackLeading needs to undo it.
 */
#include "models/common/TensorRearrange.h"

namespace pexora
{
PackedTensor packLeading(const torch::Tensor& tensor, int64_t trailingAxes)
{
    const auto sizes = tensor.sizes().vec();
    TORCH_CHECK(trailingAxes >= 0 && trailingAxes <= static_cast<int64_t>(sizes.size()), "packLeading: tensor has ",
                sizes.size(), " axes, ", trailingAxes, " trailing requested");
    const auto lead = static_cast<int64_t>(sizes.size()) - trailingAxes;
    PackedShape shape(sizes.begin(), sizes.begin() + lead);
    std::vector<int64_t> packed { -1 };
    packed.insert(packed.end(), sizes.begin() + lead, sizes.end());
    int64_t leadCount = 1;
    for (auto s : shape)
        leadCount *= s;
    // The count is written out because reshape cannot infer a -1 when a trailing axis is 0. With
    // no leading axes it is 1, so (5) with one trailing axis packs to (1, 5).
    packed[0] = leadCount;
    return { tensor.reshape(packed), shape };
}

torch::Tensor unpackLeading(const torch::Tensor& tensor, const PackedShape& shape)
{
    auto sizes = tensor.sizes().vec();
    std::vector<int64_t> out(shape.begin(), shape.end());
    out.insert(out.end(), sizes.begin() + 1, sizes.end());
    return tensor.reshape(out);
}
}
