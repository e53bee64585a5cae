/*
 * Implements the connection base: SetConnected runs the before and after handlers around DoConnect
 * or DoDisconnect, telling registered clients after connecting and before disconnecting. While
 * csReading is set the requested value is only stored, and Loaded applies it. Clients are kept in
 * registration order, one entry each, and datasets are picked out of them by dynamic_cast.
 * Destroying disconnects through the virtual hooks, so it must run while the derived object is
 * still complete.
 */
#include "platform/dataset/connection.h"

#include <algorithm>

#include "platform/dataset/dataset.h"

namespace tarnex {

TCustomConnection::~TCustomConnection() = default;

void TCustomConnection::Destroying() {
  // FDestroyed makes the disconnect run once, whether it is reached from a derived destructor or
  // called again.
  if (FDestroyed) return;
  FDestroyed = true;
  TComponent::Destroying();
  try {
    // Only the clients' change event is sent here; the Before and After handlers are skipped
    // during destruction.
    if (GetConnectedState()) {
      SendConnectEvent(false);
      DoDisconnect();
    }
  } catch (...) {
    // A destructor cannot report a failed disconnect; the descendant's own
    // members release what the connection held.
  }
}

void TCustomConnection::SetConnected(bool value) {
  if (HasState(csReading)) {
    // Only the last value is kept: Connected set true and then false while reading leaves false.
    FStreamedConnected = value;
    return;
  }
  // No change means no handlers and no client events.
  if (value == GetConnectedState()) return;
  if (value) {
    if (BeforeConnect) BeforeConnect(this);
    DoConnect();
    SendConnectEvent(true);
    if (AfterConnect) AfterConnect(this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(this);
    // Clients hear of the disconnect before DoDisconnect, while the connection still works.
    SendConnectEvent(false);
    DoDisconnect();
    if (AfterDisconnect) AfterDisconnect(this);
  }
}

void TCustomConnection::Loaded() {
  TComponent::Loaded();
  // Loaded runs after EndLoading has cleared csReading, so this call connects instead of storing
  // again.
  if (FStreamedConnected) SetConnected(true);
}

void TCustomConnection::RegisterClient(TComponent* client, TConnectChangeEvent event) {
  // Unregistering first replaces an earlier entry, so registering again updates the event and
  // moves the client to the end.
  UnRegisterClient(client);
  FClients.push_back({client, std::move(event)});
}

void TCustomConnection::UnRegisterClient(TComponent* client) {
  FClients.erase(std::remove_if(FClients.begin(), FClients.end(),
                                [&](const TClient& c) { return c.Client == client; }),
                 FClients.end());
}

int TCustomConnection::GetDataSetCount() const {
  return static_cast<int>(std::count_if(FClients.begin(), FClients.end(), [](const TClient& c) {
    return dynamic_cast<TDataSet*>(c.Client) != nullptr;
  }));
}

TDataSet* TCustomConnection::GetDataSet(int index) const {
  for (const TClient& c : FClients) {
    if (auto* ds = dynamic_cast<TDataSet*>(c.Client)) {
      // index counts datasets only; a negative or too large index returns nullptr.
      if (index-- == 0) return ds;
    }
  }
  return nullptr;
}

void TCustomConnection::SendConnectEvent(bool connecting) {
  // A client's handler may unregister clients.
  std::vector<TClient> clients = FClients;
  for (const TClient& c : clients) {
    // Each client from the copy is looked up by pointer before its event runs, so one unregistered
    // by an earlier handler is skipped.
    bool stillThere = std::any_of(FClients.begin(), FClients.end(),
                                  [&](const TClient& x) { return x.Client == c.Client; });
    if (stillThere && c.Event) c.Event(connecting);
  }
}

}  // namespace tarnex
