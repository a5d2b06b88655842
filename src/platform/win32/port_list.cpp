#include "platform/win32/port_list.h"

#include <algorithm>
#include <cctype>

#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"
// After <windows.h>, which it needs.
#include <setupapi.h>

namespace pelnix::platform::win32 {
namespace {

// The setup classes Ports (COM and LPT) and Modem.
constexpr GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr GUID kModemClass = {
    0x4d36e96d, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Four hexadecimal digits after `key` ("VID_" or "PID_"), lower case.
std::string IdAfter(const std::string& upper, const char* key) {
  const auto at = upper.find(key);
  if (at == std::string::npos || at + 8 > upper.size()) return "";
  std::string id = upper.substr(at + 4, 4);
  if (!std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit(c) != 0; })) return "";
  for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return id;
}

std::wstring RegistryText(HKEY key, const wchar_t* name) {
  wchar_t buffer[256] = {};
  DWORD type = 0;
  DWORD size = sizeof buffer - sizeof(wchar_t);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return L"";
  }
  return buffer;
}

// A text property; of a list of texts (REG_MULTI_SZ), the first.
std::wstring DeviceText(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  wchar_t buffer[256] = {};
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type,
                                         reinterpret_cast<BYTE*>(buffer), sizeof buffer - 4,
                                         nullptr) ||
      (type != REG_SZ && type != REG_MULTI_SZ)) {
    return L"";
  }
  return buffer;
}

// The present devices of one setup class that have a COM port.
void ListClass(const GUID& setup_class, SystemPort::Kind kind, std::vector<SystemPort>& ports) {
  HDEVINFO set = SetupDiGetClassDevsW(&setup_class, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    std::wstring name = RegistryText(key, L"PortName");
    // An external modem's device key names the port it is attached to.
    if (name.empty()) name = RegistryText(key, L"AttachedTo");
    RegCloseKey(key);
    SystemPort port;
    port.com = ComNumberOf(Utf8FromWide(name));
    if (port.com == 0) continue;  // LPT1, or no port at all
    port.device = "\\\\.\\COM" + std::to_string(port.com);
    port.kind = kind;
    port.friendly = Utf8FromWide(DeviceText(set, device, SPDRP_FRIENDLYNAME));
    if (port.friendly.empty())
      port.friendly = Utf8FromWide(DeviceText(set, device, SPDRP_DEVICEDESC));
    wchar_t instance[512] = {};
    if (SetupDiGetDeviceInstanceIdW(set, &device, instance, 511, nullptr)) {
      DescribeInstance(Utf8FromWide(instance), port);
    }
    // Where it is plugged in, so that a modem back under a new COM number
    // is known by its socket too.
    port.location = Utf8FromWide(DeviceText(set, device, SPDRP_LOCATION_PATHS));
    ports.push_back(port);
  }
  SetupDiDestroyDeviceInfoList(set);
}

}  // namespace

int ComNumberOf(const std::string& port_name) {
  const std::string upper = Upper(port_name);
  if (upper.size() < 4 || upper.size() > 6 || upper.compare(0, 3, "COM") != 0) return 0;
  if (!std::all_of(upper.begin() + 3, upper.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  return std::stoi(upper.substr(3));
}

void DescribeInstance(const std::string& instance_id, SystemPort& port) {
  const std::string upper = Upper(instance_id);
  if (upper.rfind("BTHENUM\\", 0) == 0) {
    port.kind = SystemPort::Kind::kBluetooth;
    return;
  }
  // USB\VID_0572&PID_1340\..., and FTDIBUS\VID_0403+PID_6001+...
  const std::string vid = IdAfter(upper, "VID_");
  const std::string pid = IdAfter(upper, "PID_");
  if (!vid.empty() && !pid.empty()) {
    port.usb_id = vid + ":" + pid;
    if (port.kind == SystemPort::Kind::kOther) port.kind = SystemPort::Kind::kUsb;
    // USB\VID_0572&PID_1340\SN0042: the last part is the device's serial
    // number, unless the system made one up (it holds "&" then).
    if (upper.rfind("USB\\", 0) == 0) {
      const auto last = instance_id.rfind('\\');
      const std::string tail = instance_id.substr(last + 1);
      if (last > 4 && !tail.empty() && tail.find('&') == std::string::npos) port.usb_serial = tail;
    }
  }
}

std::vector<SystemPort> ListWin32Ports() {
  std::vector<SystemPort> ports;
  ListClass(kModemClass, SystemPort::Kind::kModem, ports);
  ListClass(kPortsClass, SystemPort::Kind::kOther, ports);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      DWORD name_size = 256;
      wchar_t data[64] = {};
      DWORD type = 0;
      DWORD data_size = sizeof data - sizeof(wchar_t);
      const LONG r = RegEnumValueW(key, i, name, &name_size, nullptr, &type,
                                   reinterpret_cast<BYTE*>(data), &data_size);
      if (r == ERROR_NO_MORE_ITEMS) break;
      if (r != ERROR_SUCCESS || type != REG_SZ) continue;
      const int com = ComNumberOf(Utf8FromWide(data));
      if (com == 0 || std::any_of(ports.begin(), ports.end(),
                                  [&](const SystemPort& p) { return p.com == com; })) {
        continue;
      }
      SystemPort port;
      port.com = com;
      port.device = "\\\\.\\COM" + std::to_string(com);
      ports.push_back(port);
    }
    RegCloseKey(key);
  }
  // A modem on a port of the Ports class: listed once, as the modem.
  std::vector<SystemPort> unique;
  for (const SystemPort& p : ports) {
    if (std::none_of(unique.begin(), unique.end(),
                     [&](const SystemPort& u) { return u.com == p.com; })) {
      unique.push_back(p);
    }
  }
  return unique;
}

}  // namespace pelnix::platform::win32
