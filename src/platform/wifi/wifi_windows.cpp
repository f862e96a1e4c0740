// Wi-Fi links from the native Wi-Fi API (wlanapi): the connected interfaces, each one's
// connection, signal and channel, and the frequency of its network in the BSS list. The API's
// library is loaded when first needed: Windows Server has it only with its wireless feature.
#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, which they build on.
#include <iphlpapi.h>
#include <netioapi.h>
#include <wlanapi.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <optional>

#include "platform/netif/bounded_query.h"
#include "platform/text/text_windows.h"
#include "platform/wifi/wifi.h"
#include "platform/wifi/wlan_answers.h"

namespace tna::platform {

static_assert(sizeof(WLAN_CONNECTION_ATTRIBUTES) == wlan::kConnectionSize);
static_assert(offsetof(WLAN_CONNECTION_ATTRIBUTES, wlanAssociationAttributes) +
                  offsetof(WLAN_ASSOCIATION_ATTRIBUTES, dot11Ssid) ==
              wlan::kSSIDLength);
static_assert(offsetof(WLAN_CONNECTION_ATTRIBUTES, wlanAssociationAttributes) +
                  offsetof(WLAN_ASSOCIATION_ATTRIBUTES, dot11Bssid) ==
              wlan::kBSSID);
static_assert(offsetof(WLAN_CONNECTION_ATTRIBUTES, wlanAssociationAttributes) +
                  offsetof(WLAN_ASSOCIATION_ATTRIBUTES, dot11PhyType) ==
              wlan::kPhyType);
static_assert(offsetof(WLAN_CONNECTION_ATTRIBUTES, wlanAssociationAttributes) +
                  offsetof(WLAN_ASSOCIATION_ATTRIBUTES, wlanSignalQuality) ==
              wlan::kSignalQuality);
static_assert(offsetof(WLAN_CONNECTION_ATTRIBUTES, wlanAssociationAttributes) +
                  offsetof(WLAN_ASSOCIATION_ATTRIBUTES, ulRxRate) ==
              wlan::kRxRate);
static_assert(offsetof(WLAN_CONNECTION_ATTRIBUTES, wlanAssociationAttributes) +
                  offsetof(WLAN_ASSOCIATION_ATTRIBUTES, ulTxRate) ==
              wlan::kTxRate);
static_assert(wlan::kAccessDenied == ERROR_ACCESS_DENIED);

namespace {

std::atomic<bool> g_wifi_busy{false};

struct Api {
  decltype(&WlanOpenHandle) open = nullptr;
  decltype(&WlanCloseHandle) close = nullptr;
  decltype(&WlanEnumInterfaces) enumerate = nullptr;
  decltype(&WlanQueryInterface) query = nullptr;
  decltype(&WlanGetNetworkBssList) bss_list = nullptr;
  decltype(&WlanFreeMemory) free = nullptr;
};

template <class F>
void Bind(HMODULE dll, const char* name, F& to) {
  to = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

// The API, or nullptr where the system has none.
const Api* LoadApi() {
  static const Api* api = []() -> const Api* {
    HMODULE dll = LoadLibraryExW(L"wlanapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!dll) return nullptr;
    static Api a;
    Bind(dll, "WlanOpenHandle", a.open);
    Bind(dll, "WlanCloseHandle", a.close);
    Bind(dll, "WlanEnumInterfaces", a.enumerate);
    Bind(dll, "WlanQueryInterface", a.query);
    Bind(dll, "WlanGetNetworkBssList", a.bss_list);
    Bind(dll, "WlanFreeMemory", a.free);
    if (!a.open || !a.close || !a.enumerate || !a.query || !a.bss_list || !a.free) return nullptr;
    return &a;
  }();
  return api;
}

std::optional<std::string> ConsentValue(HKEY root, const wchar_t* key) {
  wchar_t value[16];
  DWORD size = sizeof value;
  if (RegGetValueW(root, key, L"Value", RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return win::Narrow(value);
}

uint32_t BuildNumber() {
  // GetVersionEx answers as the program's manifest allows; the kernel's own call does not.
  using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  auto get = reinterpret_cast<RtlGetVersion>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  if (!get || get(&v) != 0) return 0;
  return v.dwBuildNumber;
}

bool LocationAllowed() {
  constexpr const wchar_t* kStore =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\"
      L"location";
  constexpr const wchar_t* kDesktop =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\"
      L"location\\NonPackaged";
  return MayAskForNetworkName(BuildNumber(), ConsentValue(HKEY_LOCAL_MACHINE, kStore),
                              ConsentValue(HKEY_CURRENT_USER, kStore),
                              ConsentValue(HKEY_CURRENT_USER, kDesktop));
}

template <class T>
std::optional<T> QueryValue(const Api& api, HANDLE h, const GUID& guid, WLAN_INTF_OPCODE op) {
  DWORD size = 0;
  void* data = nullptr;
  if (api.query(h, &guid, op, nullptr, &size, &data, nullptr) != ERROR_SUCCESS || !data)
    return std::nullopt;
  std::optional<T> v;
  if (size >= sizeof(T)) {
    T t;
    std::memcpy(&t, data, sizeof t);
    v = t;
  }
  api.free(data);
  return v;
}

// The centre frequency of the associated network's BSS entry.
std::optional<uint32_t> Frequency(const Api& api, HANDLE h, const GUID& guid,
                                  const WLAN_CONNECTION_ATTRIBUTES& c) {
  const WLAN_ASSOCIATION_ATTRIBUTES& assoc = c.wlanAssociationAttributes;
  WLAN_BSS_LIST* list = nullptr;
  DOT11_SSID ssid = assoc.dot11Ssid;
  if (api.bss_list(h, &guid, &ssid, assoc.dot11BssType, c.wlanSecurityAttributes.bSecurityEnabled,
                   nullptr, &list) != ERROR_SUCCESS ||
      !list)
    return std::nullopt;
  std::optional<uint32_t> khz;
  for (DWORD i = 0; i < list->dwNumberOfItems; ++i) {
    const WLAN_BSS_ENTRY& e = list->wlanBssEntries[i];
    if (std::memcmp(e.dot11Bssid, assoc.dot11Bssid, sizeof e.dot11Bssid) == 0) {
      khz = e.ulChCenterFrequency;
      break;
    }
  }
  api.free(list);
  return khz;
}

WlanAnswers Ask(const Api& api, HANDLE h, const WLAN_INTERFACE_INFO& itf, int index,
                bool location_allowed) {
  WlanAnswers a;
  a.interface_index = index;
  a.location_allowed = location_allowed;
  a.connection_error = wlan::kAccessDenied;
  if (location_allowed) {
    DWORD size = 0;
    void* data = nullptr;
    a.connection_error = api.query(h, &itf.InterfaceGuid, wlan_intf_opcode_current_connection,
                                   nullptr, &size, &data, nullptr);
    if (a.connection_error == ERROR_SUCCESS && data) {
      a.connection.assign(static_cast<const char*>(data),
                          std::min<size_t>(size, wlan::kConnectionSize));
      if (size >= sizeof(WLAN_CONNECTION_ATTRIBUTES)) {
        a.frequency_khz = Frequency(api, h, itf.InterfaceGuid,
                                    *static_cast<const WLAN_CONNECTION_ATTRIBUTES*>(data));
      }
    }
    if (data) api.free(data);
  }
  a.rssi = QueryValue<LONG>(api, h, itf.InterfaceGuid, wlan_intf_opcode_rssi);
  a.channel = QueryValue<ULONG>(api, h, itf.InterfaceGuid, wlan_intf_opcode_channel_number);
  return a;
}

base::Expected<std::vector<WiFiFacts>> ReadWiFi() {
  std::vector<WiFiFacts> out;
  const Api* api = LoadApi();
  if (!api) return out;
  HANDLE h = nullptr;
  DWORD version = 0;
  DWORD rc = api->open(2, nullptr, &version, &h);
  // No WLAN service: a host without Wi-Fi.
  if (rc == ERROR_SERVICE_NOT_ACTIVE || rc == ERROR_SERVICE_DOES_NOT_EXIST) return out;
  if (rc != ERROR_SUCCESS) return base::Fail("wifi: WlanOpenHandle: " + win::ErrorText(rc));
  WLAN_INTERFACE_INFO_LIST* list = nullptr;
  rc = api->enumerate(h, nullptr, &list);
  if (rc != ERROR_SUCCESS) {
    api->close(h, nullptr);
    return base::Fail("wifi: WlanEnumInterfaces: " + win::ErrorText(rc));
  }
  std::optional<bool> location_allowed;
  for (DWORD i = 0; list && i < list->dwNumberOfItems; ++i) {
    const WLAN_INTERFACE_INFO& itf = list->InterfaceInfo[i];
    if (itf.isState != wlan_interface_state_connected) continue;
    NET_LUID luid{};
    NET_IFINDEX index = 0;
    // An interface that went away meanwhile is no link any more.
    if (ConvertInterfaceGuidToLuid(&itf.InterfaceGuid, &luid) != NO_ERROR ||
        ConvertInterfaceLuidToIndex(&luid, &index) != NO_ERROR)
      continue;
    if (!location_allowed) location_allowed = LocationAllowed();
    out.push_back(WiFiFactsFromWlan(Ask(*api, h, itf, static_cast<int>(index), *location_allowed)));
  }
  if (list) api->free(list);
  api->close(h, nullptr);
  return out;
}

}  // namespace

base::Expected<std::vector<WiFiFacts>> WiFiLinks(const base::Context& ctx) {
  return BoundedQuery(ctx, g_wifi_busy, "wifi", [] { return ReadWiFi(); });
}

}  // namespace tna::platform
