#include "settings/BasicComboSettings.h"

#include "settings/ContextCapabilities.h"

namespace GLOBAL {

std::shared_ptr<INTERFACES::IComboSettings> BasicComboSettings::clone() {
    return std::make_shared<BasicComboSettings>(*this);
}

std::string BasicComboSettings::getText(const std::string& tag, const tinyxml2::XMLDocument* doc) {
    return findSettingsText(sectionName, tag, doc);
}

void BasicComboSettings::setComboCodesTimeout(int value) {
    if (value >= 0 && value <= 9999) {
        comboCodesTimeout = value;
    }
}

void BasicComboSettings::setComboLengthFilter(int value) {
    if (value >= 0 && value <= 164) {
        comboLengthFilter = value;
    }
}

int BasicComboSettings::load(const tinyxml2::XMLDocument* doc) {
    int number = 0;
    readInt(modeTag, doc, comboMode);
    readBool(gothroughTag, doc, comboGothrough);
    readInt(collisionPolicyTag, doc, collisionPolicy);
    if (readInt(codesTimeoutTag, doc, number)) setComboCodesTimeout(number);
    if (readInt(lengthFilterTag, doc, number)) setComboLengthFilter(number);
    readBool(stopUhfTag, doc, comboStopUhf);
    readText(prefixTag, doc, comboPrefix);
    readInt(prefixFormatTag, doc, comboPrefixFormat);
    readBool(discardOutsideWindowTag, doc, comboDiscardOutsideWindow);
    return 0;
}

std::string BasicComboSettings::toXML() {
    std::string xml = sectionTag.open;
    xml += modeTag.wrap(formatUnsigned(comboMode));
    xml += gothroughTag.wrap(formatBool(comboGothrough));
    xml += collisionPolicyTag.wrap(formatUnsigned(collisionPolicy));
    xml += codesTimeoutTag.wrap(formatUnsigned(comboCodesTimeout));
    xml += lengthFilterTag.wrap(formatUnsigned(comboLengthFilter));
    xml += stopUhfTag.wrap(formatBool(comboStopUhf));
    // Escaped so that a prefix can never break the file or add elements to it.
    xml += prefixTag.wrap(escapeXml(comboPrefix));
    xml += prefixFormatTag.wrap(formatUnsigned(comboPrefixFormat));
    xml += discardOutsideWindowTag.wrap(formatBool(comboDiscardOutsideWindow));
    xml += sectionTag.close;
    return xml;
}

std::shared_ptr<ResponseError> BasicComboSettings::check(const std::shared_ptr<ContextCapabilities>& capabilities) {
    if (!capabilities || !capabilities->isBasic()) {
        return nullptr;
    }
    const bool tooLong = (comboPrefixFormat == 0 && comboPrefix.size() > 12) ||
                         (comboPrefixFormat == 1 && comboPrefix.size() > 24);
    if (tooLong) {
        return std::make_shared<ResponseError>("Combo Prefix length error");
    }
    return nullptr;
}

}  // namespace GLOBAL
