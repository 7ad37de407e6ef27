// The classifier model loader on arbitrary bytes: model files are uploaded from outside,
// so no content may crash the loader or make it allocate what the file does not hold.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "dm/DMTunnelMLModel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    DM_Subsystem::DMTunnelMLModel model;
    int version = 0;
    if (model.read(in, size, version) == DM_Subsystem::DMTunnelMLModel::Outcome::LOADED) {
        std::vector<float> input(model.inputScale.size(), 0.5f);
        (void)model.evaluate(input);
    }
    return 0;
}
