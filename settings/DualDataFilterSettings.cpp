#include "settings/DualDataFilterSettings.h"

#include "settings/BasicDataFilterSettings.h"

namespace GLOBAL {

namespace {
const SettingsTag PEAK_FILTER("peak_filter");
}

DualDataFilterSettings::DualDataFilterSettings(std::shared_ptr<INTERFACES::IDataFilterSettings> inner)
    : inner(inner ? std::move(inner) : std::make_shared<BasicDataFilterSettings>()) {}

DualDataFilterSettings::DualDataFilterSettings(const DualDataFilterSettings& other)
    : inner(other.inner->clone()), PeakFilter(other.PeakFilter) {}

DualDataFilterSettings& DualDataFilterSettings::operator=(const DualDataFilterSettings& other) {
    if (this != &other) {
        inner = other.inner->clone();
        PeakFilter = other.PeakFilter;
    }
    return *this;
}

std::shared_ptr<INTERFACES::IDataFilterSettings> DualDataFilterSettings::clone() {
    return std::make_shared<DualDataFilterSettings>(*this);
}

std::string DualDataFilterSettings::getText(const std::string& tag, const tinyxml2::XMLDocument* doc) {
    return findSettingsText(BasicDataFilterSettings::SECTION_NAME, tag, doc);
}

int DualDataFilterSettings::load(const tinyxml2::XMLDocument* doc) {
    inner->load(doc);
    int value = 0;
    if (readInt(PEAK_FILTER, doc, value)) {
        setPeakFilter(value);
    }
    return 0;
}

std::string DualDataFilterSettings::toXML() {
    const std::string& section = BasicDataFilterSettings::SECTION_NAME;
    return "<" + section + ">" + BasicDataFilterSettings::elementsToXML(*inner) +
           PEAK_FILTER.wrap(formatUnsigned(PeakFilter)) + "</" + section + ">";
}

std::shared_ptr<ResponseError> DualDataFilterSettings::check(const std::shared_ptr<ContextCapabilities>& capabilities) {
    return inner->check(capabilities);
}

}  // namespace GLOBAL
