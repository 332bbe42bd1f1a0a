#pragma once
// The running tunnel: the virtual adapter with its addresses, routes and DNS, and the tasks that
// move packets between the adapter and the CSTP session and keep the session alive.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cisco/net_system.h"
#include "cisco/tunnel_session.h"
#include "engine/cisco_ops.h"

namespace tv {

// The routes placed on the physical interface (to the server, and the excluded networks). Each
// is in the journal before it is in the table and leaves the journal only after it left the
// table, so a crash at any point leaves at most a line whose route is already gone.
class PhysicalRoutes {
 public:
  PhysicalRoutes(NetSystem& sys, LUID luid, IPAddr gateway);
  Status add(const IPPrefix& destination);
  // Deletes every route added and then the journal.
  void removeAll();

 private:
  void writeJournal(const std::vector<IPPrefix>& routes);

  NetSystem& sys_;
  LUID luid_;
  IPAddr gateway_;
  std::string journal_;
  std::vector<IPPrefix> routes_;
};

class CiscoTun : public CiscoTunnel {
 public:
  ~CiscoTun() override;
  // Returns once the tunnel has ended for any reason.
  void waitDone() override;
  // Ends the tasks, closes the session, removes the adapter and deletes the routes added on the
  // physical interface. Only the first call acts; later ones return at once.
  void Stop() override;
  std::pair<std::int64_t, std::int64_t> Counters() override;

 private:
  friend Result<std::shared_ptr<CiscoTun>> startCiscoTunnel(std::shared_ptr<TunnelSession>,
                                                            NetSystem&);
  CiscoTun(std::unique_ptr<Adapter> adapter, std::shared_ptr<TunnelSession> s,
           PhysicalRoutes phyRoutes);
  void tunToServer();
  void serverToTun();
  void keepalive();
  void signalStop();

  std::unique_ptr<Adapter> adapter;
  std::shared_ptr<TunnelSession> s;
  std::mutex mu;               // guards closed and stopDone
  std::condition_variable cv;  // closed became true
  bool closed = false;
  bool stopDone = false;
  std::thread tunToServerTask, serverToTunTask, keepaliveTask;
  PhysicalRoutes phyRoutes;
};

// Brings the tunnel up on the session (see the plan in tunnel.cpp). On failure nothing it made
// remains, and the session is left open for the caller to close.
Result<std::shared_ptr<CiscoTun>> startCiscoTunnel(std::shared_ptr<TunnelSession> session,
                                                   NetSystem& sys);

struct PhysicalDefault {
  IPAddr gateway;
  LUID luid;
};
// The IPv4 default route with the smallest route metric (below 0x40000000; the first of equal
// ones): its next hop and interface.
Result<PhysicalDefault> physicalDefault(NetSystem& sys);

// Deletes the routes that a run of the program left behind when it ended without its clean-up
// (those in the journal, and those that carry ownRouteProtocol), logging each.
void removeLeftRoutes(NetSystem& sys);

}  // namespace tv
