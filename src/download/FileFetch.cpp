#include "download/FileFetch.h"

#include "download/FileFetchWorker.h"
#include "download/TransferThread.h"

FileFetch::FileFetch(const QString& folder, QObject* parent)
    : QObject(parent), m_worker(new FileFetchWorker),
      m_folder(folder.isEmpty() || folder.endsWith(u'/') ? folder : folder + u'/') {
    // Every start is answered once, in order; only the last one's answer ends the running state.
    connect(m_worker, &FileFetchWorker::finished, this,
            [this](quint64 ticket, const QString& localPath) {
                if (ticket == m_ticket)
                    m_running = false;
                emit finished(localPath);
            });
    TransferThread::adopt(m_worker);
}

FileFetch::~FileFetch() {
    // A fetch still running is given up there; its temporary file goes with it.
    TransferThread::release(m_worker);
}

QString FileFetch::targetPath(const QString& url, const QString& localFileName) const {
    if (!localFileName.isEmpty())
        return localFileName;
    const QString name = url.mid(url.lastIndexOf(u'/') + 1);
    if (name.isEmpty() || name == u"." || name == u"..")
        return {};
    if (m_folder.isEmpty())
        return {};
    return m_folder + name;
}

void FileFetch::start(const QString& url, const QString& localFileName) {
    abort();
    m_running = true;
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, ticket = ++m_ticket, url, target = targetPath(url, localFileName)] {
            worker->start(ticket, url, target);
        },
        Qt::QueuedConnection);
}

void FileFetch::abort() {
    if (!m_running)
        return;
    m_running = false;
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { worker->abort(); }, Qt::QueuedConnection);
}
