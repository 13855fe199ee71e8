#include <torch/torch.h>

namespace pexora
{
// Touches libtorch so the engine library links it from the start.
int64_t engineTorchThreads() { return torch::get_num_threads(); }
}
