// The one rule of LoomDesk's threads: widgets are touched on the GUI thread only. Every slot
// that changes a widget checks it, so that a notification connected the wrong way fails loudly
// in every build instead of corrupting a widget now and then.
#pragma once

#include <QCoreApplication>
#include <QThread>

namespace desk {

inline void require_gui_thread() {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr && QThread::currentThread() != app->thread()) {
        qFatal("LoomDesk: a widget was touched outside the GUI thread");
    }
}

}  // namespace desk
