#include "outputs/CIM_Dispatcher.h"

namespace CIM_Subsystem {

CIM_Dispatcher::CIM_Dispatcher() = default;

CIM_Dispatcher::~CIM_Dispatcher() = default;

// Placeholder until the outputs are built: nothing is routed yet.
void CIM_Dispatcher::update(const std::shared_ptr<GLOBAL::Object>&) {}

}  // namespace CIM_Subsystem
