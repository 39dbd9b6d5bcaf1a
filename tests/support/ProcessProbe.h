#pragma once

#include <QList>

// Reads processes from /proc, so that tests can tell whether an outside program still runs.
namespace ProcessProbe {

// True while the process exists and is neither a zombie nor dead.
bool Running(qint64 pid);
// The processes whose parent is parent.
QList<qint64> ChildrenOf(qint64 parent);

} // namespace ProcessProbe
