#include "session/background.h"

#include <algorithm>

namespace kestrune::background {

QThreadPool &pool()
{
    static QThreadPool *shared = [] {
        auto *p = new QThreadPool;
        // Derivations run two at a time beside a health check; more threads
        // than cores buy nothing.
        p->setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
        return p;
    }();
    return *shared;
}

} // namespace kestrune::background
