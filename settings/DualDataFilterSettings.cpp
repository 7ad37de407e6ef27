/*
 * Adds a peak filter value to a wrapped data filter section. Loading and writing run the wrapped
 * section first and then the wrapper's own field list, so both share one XML section, while
 * checking is left to the wrapped section. Copying clones that section, so a change to the copy
 * does not reach the source.
 */
#include "settings/DualDataFilterSettings.h"

#include "settings/BasicDataFilterSettings.h"

namespace GLOBAL {

DualDataFilterSettings::DualDataFilterSettings(std::shared_ptr<INTERFACES::IDataFilterSettings> inner)
    : inner(inner ? std::move(inner) : std::make_shared<BasicDataFilterSettings>()) {}

DualDataFilterSettings::DualDataFilterSettings(const DualDataFilterSettings& other) : inner(other.inner->clone()) {
    copySettingsFields(*this, other, fields());
}

DualDataFilterSettings& DualDataFilterSettings::operator=(const DualDataFilterSettings& other) {
    if (this != &other) {
        // Pointing at a fresh clone, rather than writing into the old section, leaves other
        // wrappers that still share the old one unchanged.
        inner = other.inner->clone();
        copySettingsFields(*this, other, fields());
    }
    return *this;
}

const SettingsFields<DualDataFilterSettings>& DualDataFilterSettings::fields() {
    using F = SettingsField<DualDataFilterSettings>;
    using S = DualDataFilterSettings;
    // Copying, loading and writing all walk this list, so a field missing here would be lost in
    // all three.
    static const SettingsFields<S> list = {
        F::unsignedInt("peak_filter", &S::PeakFilter, &S::setPeakFilter),
    };
    return list;
}

std::shared_ptr<INTERFACES::IDataFilterSettings> DualDataFilterSettings::clone() {
    return std::make_shared<DualDataFilterSettings>(*this);
}

std::string DualDataFilterSettings::getText(const std::string& tag, const tinyxml2::XMLDocument* doc) {
    return findSettingsText(BasicDataFilterSettings::SECTION_NAME, tag, doc);
}

int DualDataFilterSettings::load(const tinyxml2::XMLDocument* doc) {
    inner->load(doc);
    loadSettingsFields(*this, fields(), doc);
    return 0;
}

std::string DualDataFilterSettings::toXML() {
    // The wrapped section writes the whole section element; the wrapper's own elements are
    // its last children.
    std::string xml = inner->toXML();
    const std::string close = "</" + BasicDataFilterSettings::SECTION_NAME + ">";
    // Searching from the end finds the outer closing tag; if there is none, the elements are
    // appended.
    const std::size_t end = xml.rfind(close);
    xml.insert(end == std::string::npos ? xml.size() : end, settingsFieldsToXML(*this, fields()));
    return xml;
}

std::shared_ptr<ResponseError> DualDataFilterSettings::check(const std::shared_ptr<ContextCapabilities>& capabilities) {
    return inner->check(capabilities);
}

}  // namespace GLOBAL
