/*
 * Handles pending events unless under a millisecond has passed since the last handling ended.
 */
#include "EventLoop.h"

#include <QCoreApplication>
#include <QElapsedTimer>

void YieldToEventLoop() {
    static QElapsedTimer sinceLastYield;
    if (sinceLastYield.isValid() && sinceLastYield.nsecsElapsed() < 1'000'000) return;
    QCoreApplication::processEvents();
    sinceLastYield.start();
}
