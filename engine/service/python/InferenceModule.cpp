#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "service/ControlServer.h"

namespace py = pybind11;

PYBIND11_MODULE(inference, m)
{
    m.doc() = "Pexora separation engine";
    m.def(
        "inference_main",
        [](int argc, const std::vector<std::string>& argv) {
            // The engine's threads never call into Python: let the interpreter
            // run while the server serves.
            py::gil_scoped_release release;
            pexora::inference_main(argc, argv);
        },
        py::arg("argc"), py::arg("argv"), "Serves the control protocol on the port given in argv until told to quit.");
}
