#include "modes/IContext.h"

namespace INTERFACES {

namespace {

template <typename T>
std::shared_ptr<T> readGuarded(std::mutex& lock, const std::shared_ptr<T>& member) {
    std::lock_guard<std::mutex> guard(lock);
    return member;
}

template <typename T>
void writeGuarded(std::mutex& lock, std::shared_ptr<T>& member, const std::shared_ptr<T>& value) {
    std::lock_guard<std::mutex> guard(lock);
    member = value;
}

}  // namespace

void IContext::setDispatcher(Dispatcher* value) {
    std::lock_guard<std::mutex> guard(settingsMutex);
    dispatcher = value;
}

Dispatcher* IContext::getDispatcher() {
    std::lock_guard<std::mutex> guard(settingsMutex);
    return dispatcher;
}

std::shared_ptr<IRFIDSettings> IContext::getRFIDSettings() { return readGuarded(settingsMutex, rfidSettings); }
void IContext::setRFIDSettings(const std::shared_ptr<IRFIDSettings>& value) {
    writeGuarded(settingsMutex, rfidSettings, value);
}

std::shared_ptr<IDataFilterSettings> IContext::getDataFilterSettings() {
    return readGuarded(settingsMutex, dataFilterSettings);
}
void IContext::setDataFilterSettings(const std::shared_ptr<IDataFilterSettings>& value) {
    writeGuarded(settingsMutex, dataFilterSettings, value);
}

std::shared_ptr<IDataOutputSettings> IContext::getDataOutputSettings() {
    return readGuarded(settingsMutex, dataOutputSettings);
}
void IContext::setDataOutputSettings(const std::shared_ptr<IDataOutputSettings>& value) {
    writeGuarded(settingsMutex, dataOutputSettings, value);
}

std::shared_ptr<IComboSettings> IContext::getComboSettings() { return readGuarded(settingsMutex, comboSettings); }
void IContext::setComboSettings(const std::shared_ptr<IComboSettings>& value) {
    writeGuarded(settingsMutex, comboSettings, value);
}

std::shared_ptr<IGPOSettings> IContext::getGPOSettings() { return readGuarded(settingsMutex, gpoSettings); }
void IContext::setGPOSettings(const std::shared_ptr<IGPOSettings>& value) {
    writeGuarded(settingsMutex, gpoSettings, value);
}

std::shared_ptr<ISystemSettings> IContext::getSystemSettings() { return readGuarded(settingsMutex, systemSettings); }
void IContext::setSystemSettings(const std::shared_ptr<ISystemSettings>& value) {
    writeGuarded(settingsMutex, systemSettings, value);
}

std::shared_ptr<INetworkSettings> IContext::getNetworkSettings() {
    return readGuarded(settingsMutex, networkSettings);
}
void IContext::setNetworkSettings(const std::shared_ptr<INetworkSettings>& value) {
    writeGuarded(settingsMutex, networkSettings, value);
}

std::string IContext::getText(const std::string&, const tinyxml2::XMLDocument*) { return std::string(); }

}  // namespace INTERFACES
