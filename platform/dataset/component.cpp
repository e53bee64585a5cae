/*
 * Implements the component base: an owner holds its components by unique_ptr in creation order,
 * names are checked against the owner's other components, free notifications pair components in
 * both directions, and loading runs in two passes. Insertion and removal both call the owner's
 * Notification, which passes the event on to every owned component, so siblings hear of each
 * other. Destruction sets csDestroying, sends free notifications at most once (FNotificationsSent
 * lets a descendant send them earlier through Destroying), then frees owned components from last
 * to first. EndLoading clears csReading through the whole tree before any Loaded hook runs.
 */
#include "platform/dataset/component.h"

#include <algorithm>

#include "platform/dataset/db_consts.h"
#include "platform/dataset/db_errors.h"
#include "platform/dataset/sys_utils.h"

namespace tarnex {

namespace {

// Accepts an ASCII letter or underscore followed by letters, digits or underscores: "a1" and "_x"
// pass, "1a" and "a-b" fail.
bool IsValidIdent(const std::string& name) {
  if (name.empty()) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(name[0])) return false;
  return std::all_of(name.begin(), name.end(),
                     [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

}  // namespace

TComponent::~TComponent() {
  FComponentState |= csDestroying;
  SendFreeNotifications();
  // Owned components go last first, each taken out of the list before it is
  // freed so that it never sees a half-emptied owner.
  while (!FComponents.empty()) {
    std::unique_ptr<TComponent> last = std::move(FComponents.back());
    FComponents.pop_back();
    last->FOwner = nullptr;
    last.reset();
  }
}

void TComponent::Destroying() {
  // A second call does nothing once the flag is set and the notifications are out;
  // SendFreeNotifications keeps its own guard as well.
  if (HasState(csDestroying) && FNotificationsSent) return;
  FComponentState |= csDestroying;
  SendFreeNotifications();
}

void TComponent::SendFreeNotifications() {
  if (FNotificationsSent) return;
  FNotificationsSent = true;
  std::vector<TComponent*> notifies;
  // Swapping empties FFreeNotifies before any handler runs, so a handler that calls
  // RemoveFreeNotification on this object finds nothing to erase and cannot disturb the loop.
  notifies.swap(FFreeNotifies);
  for (TComponent* c : notifies) {
    auto& theirs = c->FFreeNotifies;
    // The peer drops its entry for this object, so it never notifies this component later.
    theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
    c->Notification(this, opRemove);
  }
}

void TComponent::SetName(const std::string& name) {
  // Checked first, so assigning the current name again never reaches the checks below.
  if (name == FName) return;
  // An empty name is always accepted; a non-empty one must be an identifier, checked before
  // anything changes.
  if (!name.empty() && !IsValidIdent(name)) DatabaseErrorFmt(SInvalidName, {name});
  if (FOwner != nullptr && !name.empty()) {
    TComponent* other = FOwner->FindComponent(name);
    // FindComponent ignores case, so renaming "Grid" to "GRID" finds this same component and is
    // allowed, while a sibling named "grid" makes it a duplicate.
    if (other != nullptr && other != this) DatabaseErrorFmt(SDuplicateName, {name});
  }
  FName = name;
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  // Empty names never match, so any number of unnamed components can share one owner.
  if (name.empty()) return nullptr;
  for (const auto& c : FComponents)
    if (SameText(c->FName, name)) return c.get();
  return nullptr;
}

void TComponent::InsertComponent(std::unique_ptr<TComponent> component) {
  TComponent* c = component.get();
  // Only this owner's direct components are searched, and the check comes before the owner or the
  // list changes.
  if (!c->FName.empty() && FindComponent(c->FName) != nullptr)
    DatabaseErrorFmt(SDuplicateName, {c->FName});
  c->FOwner = this;
  // A component inserted while the owner loads joins the protocol, so its Loaded runs in the
  // owner's EndLoading.
  if (HasState(csLoading)) c->SetLoadingState(true);
  FComponents.push_back(std::move(component));
  try {
    // Sent after the push, so the new component and every sibling hear of the insertion.
    Notification(c, opInsert);
  } catch (...) {
    // A component that refuses this owner is not kept: given up and freed,
    // as a failing constructor would leave nothing behind.
    std::unique_ptr<TComponent> refused = RemoveComponent(c);
    throw;
  }
}

std::unique_ptr<TComponent> TComponent::RemoveComponent(TComponent* component) {
  auto it = std::find_if(FComponents.begin(), FComponents.end(),
                         [&](const auto& p) { return p.get() == component; });
  // A component not owned here gives nullptr and sends no notification.
  if (it == FComponents.end()) return nullptr;
  std::unique_ptr<TComponent> result = std::move(*it);
  FComponents.erase(it);
  // FOwner is cleared before Notification, so handlers already see the component detached.
  result->FOwner = nullptr;
  Notification(component, opRemove);
  return result;
}

void TComponent::DestroyComponent(TComponent* component) {
  // For a component not owned here the result is nullptr and reset does nothing.
  std::unique_ptr<TComponent> c = RemoveComponent(component);
  c.reset();
}

void TComponent::FreeNotification(TComponent* component) {
  // Null and self are ignored, and neither side adds a duplicate, so each pair appears once in
  // both lists.
  if (component == nullptr || component == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end())
    FFreeNotifies.push_back(component);
  auto& theirs = component->FFreeNotifies;
  if (std::find(theirs.begin(), theirs.end(), this) == theirs.end()) theirs.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), component),
                      FFreeNotifies.end());
  // With a null component only this object's list is touched.
  if (component != nullptr) {
    auto& theirs = component->FFreeNotifies;
    theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
  }
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  // A removed or destroyed component is also dropped from the free-notification list, so it is
  // never notified back.
  if (operation == opRemove) {
    FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), component),
                        FFreeNotifies.end());
  }
  // Every owned component hears of it, so that siblings drop references.
  for (size_t i = FComponents.size(); i-- > 0;) {
    // Walking from the back with a size check lets a child's handler remove components without the
    // index passing the end.
    if (i < FComponents.size()) FComponents[i]->Notification(component, operation);
  }
}

void TComponent::SetLoadingState(bool loading) {
  // Loading sets both flags but ending clears only csReading; csLoading stays until CallLoaded, so
  // setters stop deferring while Loaded still runs.
  if (loading) FComponentState |= csLoading | csReading;
  else FComponentState &= static_cast<uint16_t>(~csReading);
  for (auto& c : FComponents) c->SetLoadingState(loading);
}

void TComponent::BeginLoading() { SetLoadingState(true); }

void TComponent::EndLoading() {
  SetLoadingState(false);
  // Runs after the whole tree has left the reading state, so every Loaded sees all properties
  // assigned.
  CallLoaded();
}

void TComponent::CallLoaded() {
  if (HasState(csLoading)) {
    Loaded();
    // Cleared here as well, so an override of Loaded that skips the base still leaves the loading
    // state.
    FComponentState &= static_cast<uint16_t>(~csLoading);
  }
  // Loaded handlers may add components; walk by index.
  for (size_t i = 0; i < FComponents.size(); ++i) FComponents[i]->CallLoaded();
}

void TComponent::Loaded() { FComponentState &= static_cast<uint16_t>(~csLoading); }

}  // namespace tarnex
