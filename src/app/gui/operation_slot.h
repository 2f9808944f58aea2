// The one operation LoomDesk runs at a time, whichever page starts it. An operation's outcome
// (the error store, the run log) is still one per process, so a second operation running beside
// the first would mix its result into the first one's. The main window owns the slot; every page
// takes it before its task starts and gives it back when the task ends.
#pragma once

#include <QString>

namespace desk {

class OperationSlot {
  public:
    // The title of the page whose operation runs; empty while none does.
    const QString& holder() const { return _holder; }
    // Takes the slot for the page titled `page`; false while an operation holds it.
    bool take(const QString& page) {
        if (!_holder.isEmpty()) {
            return false;
        }
        _holder = page;
        return true;
    }
    void release() { _holder.clear(); }

  private:
    QString _holder;
};

}  // namespace desk
