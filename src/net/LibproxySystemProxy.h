#pragma once

#include "net/SystemProxy.h"

#include <QStringList>

#include <mutex>

struct pxProxyFactory_;

// The desktop's proxy configuration as libproxy reads it, which DesktopSystemProxy asks only
// for KDE's settings in a KDE session (libproxy's KDE plugin reads them); GNOME's settings,
// the environment and proxy scripts are read by our own code, in the order that
// DesktopSystemProxy gives. libproxy is set up on the first question, not when this object is
// made, so a run that downloads nothing pays nothing.
class LibproxySystemProxy : public ISystemProxy {
public:
    LibproxySystemProxy() = default;
    ~LibproxySystemProxy() override;
    LibproxySystemProxy(const LibproxySystemProxy&) = delete;
    LibproxySystemProxy& operator=(const LibproxySystemProxy&) = delete;

    SystemProxyAddress ProxyFor(const CAtlString& url) override;

    // The choice among libproxy's answers, in its order of preference ("direct://",
    // "http://user:password@host:port", "socks://host:port", ...): the first that is direct or
    // an HTTP proxy. The engine speaks only HTTP to proxies, so any other kind is passed over;
    // with none left the address goes direct.
    static SystemProxyAddress FirstUsable(const QStringList& choices);

private:
    // libproxy's factory keeps a cache and, with the GNOME plugin, a helper process; one
    // question at a time goes through it.
    std::mutex m_lock;
    pxProxyFactory_* m_factory = nullptr;
};
