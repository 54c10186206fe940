/*
 * Implements the typed reads shared by every settings store, the in-memory store and the
 * process-wide store pointer. Each typed getter calls the virtual Get once and converts between
 * variant alternatives where a conversion is defined here, else gives the fallback.
 * MemorySettingsStore keeps stored values and registered defaults in two maps under one mutex, so
 * Remove brings the default back. InstallSettingsStore must run before Settings(), which throws
 * std::logic_error while no store is installed.
 */
#include "util/SettingsStore.h"

#include <atomic>
#include <stdexcept>

namespace vlx {

namespace {
// Atomic so install and lookup may run on different threads; the pointer is never deleted here, so
// the caller keeps the store alive while it is installed.
std::atomic<SettingsStore*> g_store{nullptr};

template <typename T>
std::optional<T> As(const std::optional<SettingValue>& value) {
    if (!value) return std::nullopt;
    // Nothing both for a missing key and for a value held as another alternative.
    if (const T* typed = std::get_if<T>(&*value)) return *typed;
    return std::nullopt;
}
}  // namespace

bool SettingsStore::GetBool(const std::string& key, bool fallback) const {
    const auto value = Get(key);
    if (auto b = As<bool>(value)) return *b;
    // An integer counts as true when nonzero: 2 gives true.
    if (auto i = As<long long>(value)) return *i != 0;
    return fallback;
}

long long SettingsStore::GetInteger(const std::string& key, long long fallback) const {
    const auto value = Get(key);
    if (auto i = As<long long>(value)) return *i;
    // A double is truncated toward zero: 2.9 gives 2, -2.9 gives -2.
    if (auto d = As<double>(value)) return static_cast<long long>(*d);
    if (auto b = As<bool>(value)) return *b ? 1 : 0;
    return fallback;
}

double SettingsStore::GetDouble(const std::string& key, double fallback) const {
    const auto value = Get(key);
    if (auto d = As<double>(value)) return *d;
    if (auto i = As<long long>(value)) return static_cast<double>(*i);
    return fallback;
}

// Strings and string lists never convert from other types.
std::string SettingsStore::GetString(const std::string& key, const std::string& fallback) const {
    return As<std::string>(Get(key)).value_or(fallback);
}

std::vector<std::string> SettingsStore::GetStringList(const std::string& key) const {
    return As<std::vector<std::string>>(Get(key)).value_or(std::vector<std::string>{});
}

std::optional<SettingValue> MemorySettingsStore::Get(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_lock);
    // A stored value shadows the default; the copy is made while the lock is held.
    if (auto it = m_values.find(key); it != m_values.end()) return it->second;
    if (auto it = m_defaults.find(key); it != m_defaults.end()) return it->second;
    return std::nullopt;
}

void MemorySettingsStore::Set(const std::string& key, SettingValue value) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_values[key] = std::move(value);
}

void MemorySettingsStore::Remove(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_values.erase(key);
}

void MemorySettingsStore::RegisterDefaults(const std::map<std::string, SettingValue>& defaults) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Later registration overwrites key by key; keys missing from the new map keep their earlier
    // default.
    for (const auto& [key, value] : defaults) m_defaults[key] = value;
}

void InstallSettingsStore(SettingsStore* store) { g_store.store(store); }

SettingsStore& Settings() {
    SettingsStore* store = g_store.load();
    if (store == nullptr) throw std::logic_error("no settings store installed");
    return *store;
}

std::map<std::string, SettingValue> CommunicationsDefaults() {
    return {
        {keys::kExtendedBaudRateSearch, false},
        {keys::kExcludedPorts, std::vector<std::string>{}},
        {keys::kPortScanType, true},
        {keys::kNetworkPort, 992LL},
        {keys::kAssumeTLS, true},
        {keys::kControllerCAFile, std::string()},
    };
}

}  // namespace vlx
