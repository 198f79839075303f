#include "notify/plugin_key.h"

#include <cstring>

namespace kaldera::notify {

std::unique_ptr<reg::Key> OpenServicePluginKey(const char* serviceName) {
    // A service name is one key name: a separator would reach into another part of the tree.
    if (serviceName == nullptr || *serviceName == '\0' || std::strpbrk(serviceName, "\\/") != nullptr) {
        return nullptr;
    }
    reg::Key services;
    if (services.Open(reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Brenholt\\KALDERA\\Services", reg::KEY_READ) !=
        reg::ERROR_SUCCESS) {
        return nullptr;
    }
    reg::Key service;
    if (service.Open(services, serviceName, reg::KEY_READ) != reg::ERROR_SUCCESS) {
        return nullptr;
    }
    auto plugin = std::make_unique<reg::Key>();
    if (plugin->Open(service, "Plugin", reg::KEY_READ) != reg::ERROR_SUCCESS) {
        return nullptr;
    }
    return plugin;
}

}  // namespace kaldera::notify
