// Hints of the OK/Save and Cancel buttons that every dialog shares. A
// carriage return marks a line break.
#pragma once

namespace keywarden {

struct TDialogHints {
  static constexpr char SaveAndClose[] = "Click to save any changes\rand close the screen";
  static constexpr char DiscardAndClose[] = "Click to discard any changes\rand close the screen";
};

}  // namespace keywarden
