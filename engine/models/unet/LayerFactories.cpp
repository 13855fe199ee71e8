/*
 * Turns kind texts into libtorch layers wrapped in AnyModule, so that callers can hold differing
 * layer classes in one type. Texts that carry a number lose their marker first, and the remainder
 * must then parse completely. Normalisation goes through a returned factory because the channel
 * count is known only per layer, while an activation is built at once.
 */
#include "models/unet/LayerFactories.h"

#include <stdexcept>

namespace pexora
{
namespace
{
std::string withoutMarker(const std::string& text, const std::string& marker)
{
    auto rest = text;
    if (auto at = rest.find(marker); at != std::string::npos)
        rest.erase(at, marker.size());
    return rest;
}

// The whole text must be the number: "8x" or "" is not a count.
template <typename Number, typename Parse>
Number readNumber(const std::string& text, const std::string& kind, const char* what, Parse parse)
{
    // std::stoll and std::stod throw on text without a number or out of range, and that ends in
    // the same message as trailing characters: "8x" parses but leaves used at 1 of 2.
    size_t used = 0;
    try
    {
        const Number value = parse(text, &used);
        if (used == text.size())
            return value;
    }
    catch (const std::exception&)
    {
    }
    throw std::invalid_argument("layer kind '" + kind + "': '" + text + "' is not " + what);
}
}

NormFactory get_norm(const std::string& kind)
{
    // The text is captured by value, so the factory can outlive the caller's string.
    return [kind](int64_t channels) -> torch::nn::AnyModule {
        if (kind == layer_kinds::batchNorm)
            return torch::nn::AnyModule(torch::nn::BatchNorm2d(channels));
        if (kind == layer_kinds::instanceNorm)
            return torch::nn::AnyModule(
                torch::nn::InstanceNorm2d(torch::nn::InstanceNorm2dOptions(channels).affine(true).eps(1e-8)));
        if (kind.find(layer_kinds::groupNorm) != std::string::npos)
        {
            const auto groups =
                readNumber<int64_t>(withoutMarker(kind, layer_kinds::groupNorm), kind, "a whole group count",
                                    [](const std::string& s, size_t* used) { return std::stoll(s, used); });
            // Testing groups < 1 first keeps the modulo from dividing by zero. 8 groups accept 48
            // channels and refuse 12, which leave a remainder of 4.
            if (groups < 1 || channels % groups != 0)
                throw std::invalid_argument("layer kind '" + kind + "': " + std::to_string(groups)
                                            + " groups cannot divide " + std::to_string(channels) + " channels");
            return torch::nn::AnyModule(torch::nn::GroupNorm(torch::nn::GroupNormOptions(groups, channels)));
        }
        return torch::nn::AnyModule(torch::nn::Identity());
    };
}

torch::nn::AnyModule get_act(const std::string& kind)
{
    if (kind == layer_kinds::gelu)
        return torch::nn::AnyModule(torch::nn::GELU());
    if (kind == layer_kinds::relu)
        return torch::nn::AnyModule(torch::nn::ReLU());
    const std::string marker = layer_kinds::elu;
    // Only a prefix counts. A bare "elu" leaves an empty text, which readNumber refuses, so alpha
    // has no default here.
    if (kind.rfind(marker, 0) == 0)
    {
        const auto alpha = readNumber<double>(withoutMarker(kind, marker), kind, "a number",
                                              [](const std::string& s, size_t* used) { return std::stod(s, used); });
        return torch::nn::AnyModule(torch::nn::ELU(torch::nn::ELUOptions().alpha(alpha)));
    }
    throw std::invalid_argument("activation kind '" + kind + "' is none of '" + layer_kinds::gelu + "', '"
                                + layer_kinds::relu + "' or '" + layer_kinds::elu + "<alpha>'");
}
}
