// The connection base of database components: Connected, Open and Close,
// the connect and disconnect events, the clients (datasets) that use the
// connection, and the stored Connected applied after loading.
#pragma once

#include <functional>
#include <vector>

#include "platform/dataset/component.h"

namespace tarnex {

class TDataSet;
class TCustomConnection;

using TConnectionNotifyEvent = std::function<void(TCustomConnection*)>;
// Told when the connection opens (true) or closes (false).
using TConnectChangeEvent = std::function<void(bool connecting)>;

class TCustomConnection : public TComponent {
 public:
  TCustomConnection() = default;
  ~TCustomConnection() override;
  // Disconnects (without the connect events) through the descendant's
  // hooks; the most derived class calls it first in its destructor.
  void Destroying() override;

  bool GetConnected() { return GetConnectedState(); }
  // While loading, only remembered; applied in Loaded.
  void SetConnected(bool value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }

  // Clients: objects that use the connection, datasets among them.
  void RegisterClient(TComponent* client, TConnectChangeEvent event = nullptr);
  void UnRegisterClient(TComponent* client);
  int GetClientCount() const { return static_cast<int>(FClients.size()); }
  int GetDataSetCount() const;
  TDataSet* GetDataSet(int index) const;

  TConnectionNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

 protected:
  virtual void DoConnect() {}
  virtual void DoDisconnect() {}
  virtual bool GetConnectedState() = 0;
  void Loaded() override;
  void SendConnectEvent(bool connecting);

 private:
  struct TClient {
    TComponent* Client;
    TConnectChangeEvent Event;
  };
  std::vector<TClient> FClients;
  bool FStreamedConnected = false;
  bool FDestroyed = false;
};

}  // namespace tarnex
