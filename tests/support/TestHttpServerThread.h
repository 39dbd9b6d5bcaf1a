#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

class QObject;
class TestHttpServer;

// A TestHttpServer in a thread of its own: it answers while the test's thread is busy without
// running its event loop, which shows what the code under test does in other threads.
class TestHttpServerThread {
public:
    // Starts the thread and listens on 127.0.0.1.
    TestHttpServerThread();
    ~TestHttpServerThread();

    bool isListening() const { return !m_base.isEmpty(); }
    // "http://127.0.0.1:<port>" followed by path.
    QString url(const QString& path) const { return m_base + path; }
    // Runs work on the server in its thread and waits for it (to set routes, for example).
    void call(const std::function<void(TestHttpServer&)>& work);
    // Requests received so far; read from any thread.
    int requestCount() const { return m_requests->load(); }
    // Waits without running the calling thread's event loop until count requests have come or
    // timeoutMs have passed; true when they came.
    bool waitBusyFor(int count, int timeoutMs) const;

private:
    QThread m_thread;
    // Lives in the thread; the server is its child.
    QObject* m_home;
    TestHttpServer* m_server = nullptr;
    QString m_base;
    std::shared_ptr<std::atomic<int>> m_requests = std::make_shared<std::atomic<int>>(0);
};
