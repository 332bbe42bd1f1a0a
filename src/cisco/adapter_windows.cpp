// The adapter as a wintun adapter. wintun.dll is bound by name at run time, from the module the
// start-up already loaded out of the work folder or else from the executable's own folder, never
// from the search path. The receive side waits on the session's read event beside a wake event of
// our own, so a stop reaches a pump that is waiting for packets.
#include <windows.h>
#include <ifdef.h>

#include <atomic>
#include <cstring>

#include "base/win_text.h"
#include "cisco/adapter.h"

namespace tv {
namespace {

// wintun's interface, as its documentation publishes it.
using WintunAdapter = struct WintunAdapterTag*;
using WintunSession = struct WintunSessionTag*;
using CreateAdapterFn = WintunAdapter WINAPI(LPCWSTR name, LPCWSTR tunnelType, const GUID* requested);
using CloseAdapterFn = void WINAPI(WintunAdapter);
using GetAdapterLUIDFn = void WINAPI(WintunAdapter, NET_LUID*);
using StartSessionFn = WintunSession WINAPI(WintunAdapter, DWORD capacity);
using EndSessionFn = void WINAPI(WintunSession);
using GetReadWaitEventFn = HANDLE WINAPI(WintunSession);
using ReceivePacketFn = BYTE* WINAPI(WintunSession, DWORD* size);
using ReleaseReceivePacketFn = void WINAPI(WintunSession, const BYTE*);
using AllocateSendPacketFn = BYTE* WINAPI(WintunSession, DWORD size);
using SendPacketFn = void WINAPI(WintunSession, const BYTE*);

constexpr DWORD ringCapacity = 0x400000;

struct Wintun {
  CreateAdapterFn* createAdapter = nullptr;
  CloseAdapterFn* closeAdapter = nullptr;
  GetAdapterLUIDFn* getAdapterLUID = nullptr;
  StartSessionFn* startSession = nullptr;
  EndSessionFn* endSession = nullptr;
  GetReadWaitEventFn* getReadWaitEvent = nullptr;
  ReceivePacketFn* receivePacket = nullptr;
  ReleaseReceivePacketFn* releaseReceivePacket = nullptr;
  AllocateSendPacketFn* allocateSendPacket = nullptr;
  SendPacketFn* sendPacket = nullptr;
};

template <class F>
bool bindFn(HMODULE dll, const char* name, F*& fn, std::string& missing) {
  fn = reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
  if (!fn && missing.empty()) missing = name;
  return fn != nullptr;
}

// The bound functions; an error names the DLL or the missing function. Loaded once per process.
Result<const Wintun*> wintun() {
  static const Result<Wintun> bound = []() -> Result<Wintun> {
    HMODULE dll = GetModuleHandleW(L"wintun.dll");
    if (!dll) dll = LoadLibraryExW(L"wintun.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
    if (!dll) return Error("wintun.dll: " + windowsErrorText(GetLastError()));
    Wintun w;
    std::string missing;
    bindFn(dll, "WintunCreateAdapter", w.createAdapter, missing);
    bindFn(dll, "WintunCloseAdapter", w.closeAdapter, missing);
    bindFn(dll, "WintunGetAdapterLUID", w.getAdapterLUID, missing);
    bindFn(dll, "WintunStartSession", w.startSession, missing);
    bindFn(dll, "WintunEndSession", w.endSession, missing);
    bindFn(dll, "WintunGetReadWaitEvent", w.getReadWaitEvent, missing);
    bindFn(dll, "WintunReceivePacket", w.receivePacket, missing);
    bindFn(dll, "WintunReleaseReceivePacket", w.releaseReceivePacket, missing);
    bindFn(dll, "WintunAllocateSendPacket", w.allocateSendPacket, missing);
    bindFn(dll, "WintunSendPacket", w.sendPacket, missing);
    if (!missing.empty()) return Error("wintun.dll: " + missing + ": " + windowsErrorText(ERROR_PROC_NOT_FOUND));
    return w;
  }();
  if (!bound) return bound.error();
  return &*bound;
}

Error lastError() { return Error(windowsErrorText(GetLastError())); }

class WintunAdapterImpl : public Adapter {
 public:
  WintunAdapterImpl(const Wintun& w, WintunAdapter adapter, HANDLE wakeEvent)
      : w_(w), adapter_(adapter), wakeEvent_(wakeEvent) {
    NET_LUID luid;
    w_.getAdapterLUID(adapter_, &luid);
    luid_.Value = luid.Value;
  }
  ~WintunAdapterImpl() override { close(); }

  LUID luid() const override { return luid_; }

  Status startSession() override {
    session_ = w_.startSession(adapter_, ringCapacity);
    if (!session_) return lastError();
    readEvent_ = w_.getReadWaitEvent(session_);
    return {};
  }

  Result<std::size_t> receive(std::span<char> buf) override {
    if (!session_) return Error("adapter session not started");
    while (true) {
      // The stop comes first: a busy adapter must not keep the pump from seeing it.
      if (woken_.load(std::memory_order_acquire)) return Error("adapter closed");
      DWORD size = 0;
      if (BYTE* packet = w_.receivePacket(session_, &size)) {
        const std::size_t n = std::min<std::size_t>(size, buf.size());
        std::memcpy(buf.data(), packet, n);
        w_.releaseReceivePacket(session_, packet);
        return n;
      }
      if (GetLastError() != ERROR_NO_MORE_ITEMS) return lastError();
      HANDLE events[2] = {readEvent_, wakeEvent_};
      if (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_FAILED) return lastError();
    }
  }

  Status send(std::string_view packet) override {
    if (!session_) return Error("adapter session not started");
    BYTE* slot = w_.allocateSendPacket(session_, DWORD(packet.size()));
    if (!slot) return lastError();
    std::memcpy(slot, packet.data(), packet.size());
    w_.sendPacket(session_, slot);
    return {};
  }

  void wake() override {
    woken_.store(true, std::memory_order_release);
    SetEvent(wakeEvent_);
  }

  void close() override {
    if (session_) w_.endSession(session_);
    // Closing an adapter this program created removes it with its addresses, routes and DNS.
    if (adapter_) w_.closeAdapter(adapter_);
    if (wakeEvent_) CloseHandle(wakeEvent_);
    session_ = nullptr;
    adapter_ = nullptr;
    wakeEvent_ = nullptr;
  }

 private:
  const Wintun& w_;
  WintunAdapter adapter_;
  WintunSession session_ = nullptr;
  HANDLE readEvent_ = nullptr;  // the session's own; ends with it
  HANDLE wakeEvent_;
  std::atomic<bool> woken_{false};
  LUID luid_;
};

}  // namespace

Result<std::unique_ptr<Adapter>> createAdapter(const std::string& name) {
  auto w = wintun();
  if (!w) return w.error();
  // Manual reset: once woken, every later wait returns at once too.
  HANDLE wakeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!wakeEvent) return lastError();
  const std::wstring wide = widen(name);
  WintunAdapter adapter = (*w)->createAdapter(wide.c_str(), wide.c_str(), nullptr);
  if (!adapter) {
    Error err = lastError();
    CloseHandle(wakeEvent);
    return err;
  }
  return std::unique_ptr<Adapter>(std::make_unique<WintunAdapterImpl>(**w, adapter, wakeEvent));
}

}  // namespace tv
