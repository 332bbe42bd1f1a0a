#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

#include "base/win_text.h"
#include "net/peer_owner.h"
#include "netcfg/iphlpapi_windows.h"

namespace tv::net {
namespace {

// A handle closed on every way out.
struct Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h) CloseHandle(h);
  }
};

Error failed(const char* op, DWORD code) {
  return Error(std::string(op) + ": " + windowsErrorText(code));
}

struct TableAnswer {
  DWORD pid = 0;  // 0 for a socket that is already closed (Windows shows TIME_WAIT with process 0)
  // The listener at `to` is this process's and the table names process 0 for it.
  bool ownListenerUnowned = false;
};

// The process that owns the TCP socket from `from` to `to`, from the system's TCP table.
Result<TableAnswer> owningProcess(const TcpEndpoint& from, const TcpEndpoint& to) {
  auto getTable = iphlp::bind<decltype(GetExtendedTcpTable)>("GetExtendedTcpTable");
  if (!getTable) return getTable.error();
  std::vector<unsigned char> buf;
  DWORD size = 0;
  DWORD rc = ERROR_INSUFFICIENT_BUFFER;
  // The table may grow between asking for its size and reading it.
  for (int attempt = 0; attempt < 5 && rc == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    size += 16 * sizeof(MIB_TCPROW_OWNER_PID);
    buf.assign(size, 0);
    rc = (*getTable)(buf.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
  }
  if (rc != NO_ERROR) return failed("GetExtendedTcpTable", rc);
  if (size < sizeof(DWORD)) return Error("GetExtendedTcpTable: an empty answer");
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
  const std::size_t fits =
      (size - offsetof(MIB_TCPTABLE_OWNER_PID, table)) / sizeof(MIB_TCPROW_OWNER_PID);
  const std::size_t rows = std::min<std::size_t>(table->dwNumEntries, fits);
  DWORD fromAddr, toAddr;
  std::memcpy(&fromAddr, from.addr.data(), 4);
  std::memcpy(&toAddr, to.addr.data(), 4);
  const auto port = [](DWORD p) { return ntohs(static_cast<u_short>(p)); };
  std::optional<TableAnswer> found;
  bool listenerUnowned = false;
  for (std::size_t i = 0; i < rows; ++i) {
    const MIB_TCPROW_OWNER_PID& r = table->table[i];
    if (r.dwState == MIB_TCP_STATE_LISTEN) {
      // Ours when nobody else can hold that address: the listener we accepted on.
      if (port(r.dwLocalPort) == to.port && (r.dwLocalAddr == toAddr || r.dwLocalAddr == 0)) {
        listenerUnowned = r.dwOwningPid == 0;
      }
      continue;
    }
    if (r.dwLocalAddr == fromAddr && r.dwRemoteAddr == toAddr && port(r.dwLocalPort) == from.port &&
        port(r.dwRemotePort) == to.port) {
      found = TableAnswer{r.dwState == MIB_TCP_STATE_TIME_WAIT ? 0 : r.dwOwningPid};
    }
  }
  if (!found) return Error("GetExtendedTcpTable: no such socket");
  found->ownListenerUnowned = listenerUnowned;
  return *found;
}

// The user SID of a token, as the bytes of a TOKEN_USER.
Result<std::vector<unsigned char>> tokenUser(HANDLE token) {
  DWORD len = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &len);
  if (len < sizeof(TOKEN_USER)) return failed("GetTokenInformation", GetLastError());
  std::vector<unsigned char> buf(len);
  if (!GetTokenInformation(token, TokenUser, buf.data(), len, &len)) {
    return failed("GetTokenInformation", GetLastError());
  }
  return buf;
}

PSID sidOf(const std::vector<unsigned char>& user) {
  return reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
}

std::string sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  std::string out = narrow(text);
  LocalFree(text);
  return out;
}

// The user this program runs as. Elevated or not, a user's processes carry the same user SID.
const Result<std::vector<unsigned char>>& ownUser() {
  static const auto* user = [] {
    Handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token.h)) {
      return new Result<std::vector<unsigned char>>(failed("OpenProcessToken", GetLastError()));
    }
    return new Result<std::vector<unsigned char>>(tokenUser(token.h));
  }();
  return *user;
}

}  // namespace

Result<PeerOwner> tcpSocketOwner(const TcpEndpoint& from, const TcpEndpoint& to) {
  const auto& own = ownUser();
  if (!own) return own.error();
  auto row = owningProcess(from, to);
  if (!row) return row.error();
  const DWORD pid = row->pid;
  if (pid == 0) {
    // Wine names no process for any socket. Windows always names ours for our own listener, so
    // this never lets anyone through there.
    if (row->ownListenerUnowned) return PeerOwner{false, "?", true};
    return Error("the socket is already closed");
  }
  if (pid == GetCurrentProcessId()) return PeerOwner{true, sidText(sidOf(*own))};

  Handle process;
  process.h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process.h) return failed("OpenProcess", GetLastError());
  // With the process held open its number cannot pass to another process: if the socket still
  // belongs to it now, the process we ask about is the one that owns the socket.
  auto again = owningProcess(from, to);
  if (!again) return again.error();
  if (again->pid != pid) return Error("the socket changed hands");
  Handle token;
  if (!OpenProcessToken(process.h, TOKEN_QUERY, &token.h)) {
    return failed("OpenProcessToken", GetLastError());
  }
  auto user = tokenUser(token.h);
  if (!user) return user.error();
  return PeerOwner{EqualSid(sidOf(*user), sidOf(*own)) != FALSE, sidText(sidOf(*user))};
}

}  // namespace tv::net
