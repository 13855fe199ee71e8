#include <pybind11/pybind11.h>

#include <torch/torch.h>

namespace py = pybind11;

PYBIND11_MODULE(inference, m)
{
    m.doc() = "Pexora separation engine";
    m.def("torch_version", [] { return std::string(TORCH_VERSION); });
}
