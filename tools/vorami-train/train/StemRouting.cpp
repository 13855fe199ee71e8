/*
 * Sums, over every track added, the inner products of true stems with estimates and the stems' own
 * energies, and divides the two only when a share is asked for. Loud or long tracks therefore
 * weigh more than quiet or short ones. The table is built from the same shares.
 */
#include "train/StemRouting.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace drumtraining
{
StemRouting::StemRouting(int stems)
    : count(stems), projection((std::size_t)(stems * stems), 0.0), energy((std::size_t) stems, 0.0)
{
}

void StemRouting::add(const torch::Tensor& references, const torch::Tensor& estimates)
{
    if (references.size(0) != count || estimates.size(0) != count)
        throw std::invalid_argument("stem routing: wrong number of stems");
    torch::NoGradGuard noGradient;
    const auto frames = std::min(references.size(-1), estimates.size(-1));
    const auto stems = references.narrow(-1, 0, frames).flatten(1).to(torch::kDouble);
    const auto outputs = estimates.narrow(-1, 0, frames).flatten(1).to(torch::kDouble);
    // Entry (j, k) sums stem j times estimate k over channels and samples. The contiguous
    // row-major layout is what the flat loop below and the index in share rely on.
    const auto products = stems.matmul(outputs.t()).contiguous(); // true stem x estimate
    const auto energies = stems.square().sum(1).contiguous();
    const auto* p = products.data_ptr<double>();
    const auto* e = energies.data_ptr<double>();
    for (std::size_t i = 0; i < projection.size(); ++i)
        projection[i] += p[i];
    for (std::size_t i = 0; i < energy.size(); ++i)
        energy[i] += e[i];
}

double StemRouting::share(int stem, int estimate) const
{
    const double e = energy[(std::size_t) stem];
    // Energies start at zero, so this also covers a tally with no tracks yet.
    if (!(e > 0.0))
        return std::numeric_limits<double>::quiet_NaN();
    return projection[(std::size_t)(stem * count + estimate)] / e;
}

std::string StemRouting::table(const std::vector<std::string>& names) const
{
    std::string text = "| stem (% of its energy in each estimate) |";
    for (int k = 0; k < count; ++k)
        text += " " + names[(std::size_t) k] + " |";
    text += "\n|---|";
    for (int k = 0; k < count; ++k)
        text += "---|";
    text += "\n";
    for (int j = 0; j < count; ++j)
    {
        text += "| " + names[(std::size_t) j] + " |";
        for (int k = 0; k < count; ++k)
        {
            const double value = share(j, k);
            char cell[32];
            // Rounding first and then adding 0.0 clears the sign of a tiny negative share: -0.0003
            // gives -0.3, rounds to -0.0 and prints as 0.0.
            if (std::isnan(value))
                std::snprintf(cell, sizeof cell, " n/a |");
            else
                std::snprintf(cell, sizeof cell, " %.1f |", std::round(1000.0 * value) / 10.0 + 0.0);
            text += cell;
        }
        text += "\n";
    }
    return text;
}
}
