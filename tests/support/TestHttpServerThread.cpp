/*
 * Builds a TestHttpServer in a thread of its own and reaches it only through blocking queued
 * calls: the constructor returns after the server listens and m_base is set, and call() returns
 * after work has run there. The request counter is a shared atomic, so any thread can read it.
 */
#include "support/TestHttpServerThread.h"

#include "support/TestHttpServer.h"

#include <QDeadlineTimer>
#include <QObject>

TestHttpServerThread::TestHttpServerThread() : m_home(new QObject) {
    m_home->moveToThread(&m_thread);
    // The server is a child of m_home, so deleting m_home when the thread ends deletes the server
    // too.
    QObject::connect(&m_thread, &QThread::finished, m_home, &QObject::deleteLater);
    m_thread.start();
    QMetaObject::invokeMethod(
        m_home,
        [this] {
            m_server = new TestHttpServer(m_home);
            // Counted in the server's thread, as each request arrives.
            QObject::connect(m_server, &TestHttpServer::requestReceived,
                             [count = m_requests] { ++*count; });
            // When listen fails, m_base stays empty and isListening() reports false.
            if (m_server->listen())
                m_base = m_server->url(QString());
        },
        Qt::BlockingQueuedConnection);
}

TestHttpServerThread::~TestHttpServerThread() {
    m_thread.quit();
    m_thread.wait();
}

void TestHttpServerThread::call(const std::function<void(TestHttpServer&)>& work) {
    // work is taken by reference; the reference stays valid because the blocking call returns only
    // after work has run.
    QMetaObject::invokeMethod(
        m_home, [this, &work] { work(*m_server); }, Qt::BlockingQueuedConnection);
}

bool TestHttpServerThread::waitBusyFor(int count, int timeoutMs) const {
    const QDeadlineTimer deadline(timeoutMs);
    // Polls every 10 ms. The check after the loop still counts a request that arrived just as the
    // deadline passed.
    while (requestCount() < count && !deadline.hasExpired())
        QThread::msleep(10);
    return requestCount() >= count;
}
