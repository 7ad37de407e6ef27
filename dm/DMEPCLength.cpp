#include "dm/DMEPCLength.h"

#include <string>
#include <string_view>

#include "core/ResponseEPC.h"
#include "modes/IContext.h"
#include "settings/IDataOutputSettings.h"

namespace DM_Subsystem {

void DMEPCLength::setContext(std::shared_ptr<INTERFACES::IContext> value) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        context = value;
    }
    FilteredDMWorker::setContext(std::move(value));
}

std::shared_ptr<INTERFACES::IContext> DMEPCLength::currentContext() const {
    std::lock_guard<std::mutex> lock(mutex);
    return context;
}

void DMEPCLength::push(const std::shared_ptr<GLOBAL::Object>& message) {
    if (message && message->getType() == GLOBAL::RESPONSE_EPC) {
        if (auto read = std::dynamic_pointer_cast<INTERFACES::IEPC>(message)) {
            adjustEpc(read);
        }
    }
    FilteredDMWorker::push(message);
}

std::shared_ptr<INTERFACES::IEPC> DMEPCLength::adjustEpc(const std::shared_ptr<INTERFACES::IEPC>& read) {
    const std::shared_ptr<INTERFACES::IContext> current = currentContext();
    const std::shared_ptr<INTERFACES::IDataOutputSettings> dataOutput =
        current ? current->getDataOutputSettings() : nullptr;
    if (!read || !dataOutput) {
        return read;
    }
    // Read in place for the records this program makes: a cut that keeps the whole text
    // then costs no copy.
    std::string copy;
    const auto* own = dynamic_cast<const GLOBAL::ResponseEPC*>(read.get());
    if (own == nullptr) {
        copy = read->getEpc();
    }
    const std::string_view epc = own != nullptr ? own->epcRef() : std::string_view(copy);
    // Counted in characters (hexadecimal digits); the settings keep both at or above 0, and
    // as unsigned numbers anything else would only leave the text alone or keep its rest.
    std::size_t length = static_cast<unsigned>(dataOutput->getEpcLength());
    const std::size_t pointer = static_cast<unsigned>(dataOutput->getEpcPointer());
    if (length == 0) {
        length = epc.size();
    }
    if (length == 0 || pointer >= epc.size() || (pointer == 0 && length >= epc.size())) {
        return read;
    }
    // The cut is copied out before the record's text (which `epc` may show) is set.
    read->setEpc(std::string(epc.substr(pointer, length)));
    return read;
}

}  // namespace DM_Subsystem
