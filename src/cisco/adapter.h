#pragma once
// The virtual adapter of the tunnel and its packet queue: wintun on Windows, a TUN device on
// Linux. The system sends its outgoing IP packets to it, and packets from the server are handed
// to the system through it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "netcfg/luid.h"

namespace tv {

class Adapter {
 public:
  virtual ~Adapter() = default;
  virtual LUID luid() const = 0;
  // Starts the packet queue; before it, packets can be neither received nor sent.
  virtual Status startSession() = 0;
  // Waits for the next outgoing packet and copies it into buf; its length, or an error once
  // wake() was called (or the adapter failed).
  virtual Result<std::size_t> receive(std::span<char> buf) = 0;
  // Hands one incoming packet to the system; fails when the queue is full (the packet is lost).
  virtual Status send(std::string_view packet) = 0;
  // Makes every receive, waiting or later, return an error. Safe from any thread.
  virtual void wake() = 0;
  // Ends the packet queue, then removes the adapter together with its addresses, routes and DNS.
  // No receive or send may run any more.
  virtual void close() = 0;
};

// Creates an adapter of the name (name and tunnel type on Windows); it needs administrator
// rights, or CAP_NET_ADMIN on Linux.
Result<std::unique_ptr<Adapter>> createAdapter(const std::string& name);

}  // namespace tv
