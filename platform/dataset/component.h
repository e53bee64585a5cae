// The component base: owner and owned components, names, free notification
// and the loading protocol (stored properties such as Active or Connected are
// only remembered while loading and applied in Loaded).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarnex {

enum TComponentStateFlag : uint16_t {
  csLoading = 1 << 0,
  csReading = 1 << 1,
  csDestroying = 1 << 2,
  csDesigning = 1 << 3,
};

enum TOperation { opInsert, opRemove };

class TComponent {
 public:
  // The owner is set by Create or InsertComponent, not by the constructor.
  TComponent() = default;
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  // Creates a component owned by owner (which frees it) and returns it.
  // Components without an owner are held by the caller (std::unique_ptr or
  // a member).
  template <class T, class... Args>
  static T* Create(TComponent* owner, Args&&... args) {
    static_assert(std::is_base_of_v<TComponent, T>);
    if (owner == nullptr) throw std::invalid_argument("TComponent::Create needs an owner");
    auto obj = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = obj.get();
    owner->InsertComponent(std::move(obj));
    return raw;
  }

  TComponent* GetOwner() const { return FOwner; }
  const std::string& GetName() const { return FName; }
  // Names are empty or identifiers, unique (case-insensitive) among the
  // components of one owner.
  virtual void SetName(const std::string& name);
  int GetTag() const { return FTag; }
  void SetTag(int tag) { FTag = tag; }
  uint16_t GetComponentState() const { return FComponentState; }
  bool HasState(TComponentStateFlag flag) const { return (FComponentState & flag) != 0; }

  int GetComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* GetComponent(int index) const { return FComponents.at(index).get(); }
  TComponent* FindComponent(const std::string& name) const;

  // Takes ownership; the owner and its components are notified (opInsert).
  void InsertComponent(std::unique_ptr<TComponent> component);
  // Gives ownership back; the owner and its components are notified (opRemove).
  std::unique_ptr<TComponent> RemoveComponent(TComponent* component);
  // Frees an owned component now.
  void DestroyComponent(TComponent* component);

  // After X->FreeNotification(Y), Y gets Notification(X, opRemove) when X is
  // destroyed (and X when Y is).
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  // The loading protocol: BeginLoading marks this component and every owned
  // one as loading; properties are then assigned; EndLoading clears the
  // reading state and calls Loaded on this component and then on the owned
  // ones, in creation order.
  void BeginLoading();
  void EndLoading();

  // Marks the component as being destroyed and sends its free notifications.
  // Classes that override hooks used while closing call it first in their own
  // destructor, so the hooks still run in the complete object.
  virtual void Destroying();

 protected:
  virtual void Loaded();
  // Called for components inserted into or removed from the owner (passed on
  // to all owned components) and for free notifications.
  virtual void Notification(TComponent* component, TOperation operation);

 private:
  void SetLoadingState(bool loading);
  void CallLoaded();
  void SendFreeNotifications();

  TComponent* FOwner = nullptr;
  std::string FName;
  int FTag = 0;
  uint16_t FComponentState = 0;
  std::vector<std::unique_ptr<TComponent>> FComponents;
  std::vector<TComponent*> FFreeNotifies;
  bool FNotificationsSent = false;
};

}  // namespace tarnex
