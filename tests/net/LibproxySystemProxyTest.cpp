#include "TestServers.h"

#include "net/LibproxySystemProxy.h"

#include <atomic>

namespace {

QString Describe(const SystemProxyAddress& address) {
    return address.IsDirect() ? QStringLiteral("direct")
                              : QStringLiteral("%1:%2 %3/%4")
                                    .arg(address.host)
                                    .arg(address.port)
                                    .arg(address.userName, address.password);
}

// libproxy's answers in its order of preference; the engine takes the first it can use.
TEST(LibproxySystemProxy, TakesTheFirstDirectOrHttpChoice) {
    const std::tuple<const char*, QStringList, QString> cases[] = {
        {"nothing configured", {"direct://"}, "direct"},
        {"no answer at all", {}, "direct"},
        {"socks passed over", {"socks://s:1080", "http://u:p@proxy:3128"}, "proxy:3128 u/p"},
        {"direct before a proxy", {"direct://", "http://proxy:3128"}, "direct"},
        {"only socks", {"socks5://s:1080"}, "direct"},
        {"no port", {"http://proxy"}, "proxy:1080 /"},
        {"escaped login", {"http://dom%5Cu:p%40ss@proxy:8080"}, "proxy:8080 dom\\u/p@ss"},
        {"IPv6", {"http://[::1]:3128"}, "[::1]:3128 /"},
    };
    for (const auto& [name, choices, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Describe(LibproxySystemProxy::FirstUsable(choices)), expected);
    }
}

// The libcurl client, counting the direct sessions that the engine opens.
class CountingClient : public CurlHttpClient {
public:
    explicit CountingClient(std::atomic<int>& directSessions) : m_directSessions(directSessions) {
        EXPECT_NE(Create(), nullptr) << "libcurl could not be loaded";
    }
    HINTERNET InternetOpenW(const CAtlString& agent, uint32_t accessType,
                            const CAtlString& proxyList, const CAtlString& bypassList,
                            uint32_t flags) override {
        if (accessType == WinInet::INTERNET_OPEN_TYPE_DIRECT)
            ++m_directSessions;
        return CurlHttpClient::InternetOpenW(agent, accessType, proxyList, bypassList, flags);
    }

private:
    std::atomic<int>& m_directSessions;
};

const QString kCorpHost = QStringLiteral("updates.corp.example");

// A network where only the proxy reaches the servers: squid resolves kCorpHost, which this
// machine cannot, and the proxy is known only through the environment. Each test is a run of
// its own (a fresh proxy handler, as the workflow makes one per run).
class SystemProxyRoute : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        ASSERT_TRUE(squid.IsRunning()) << "squid could not be started (Debian package squid)";
        ::setenv("http_proxy",
                 qPrintable(QStringLiteral("http://%1:%2@127.0.0.1:%3")
                                .arg(kProxyUser, kProxyPassword)
                                .arg(squid.Port())),
                 1);
        handler = std::make_shared<ProxyHandlerBase>();
        SetHandler(handler);
        downloader.makeClient = [this] { return std::make_unique<CountingClient>(directSessions); };
    }
    void TearDown() override {
        ::unsetenv("no_proxy");
        NetTest::TearDown();
    }
    QString CorpUrl(const QString& path) const {
        return QStringLiteral("http://%1:%2%3").arg(kCorpHost).arg(server.Port()).arg(path);
    }
    TestServer squid{{"--squid", kProxyUser + u':' + kProxyPassword, "--squid-hosts", kCorpHost}};
    std::shared_ptr<ProxyHandlerBase> handler;
    std::atomic<int> directSessions{0};
};

// The direct route that finds no server is tried by the first download only; that one and
// every later one go through the environment's proxy with the login it names (after one bare
// request that learns the proxy's scheme).
TEST_F(SystemProxyRoute, BlockedDirectRouteIsTriedOncePerRun) {
    for (int product = 0; product < 10; ++product) {
        EXPECT_EQ(TakeDownloaded(downloader.Download(CorpUrl("/info.xml"), 1, 0)), content)
            << LastReason(downloader).toStdString();
    }
    EXPECT_EQ(directSessions, 1);
    EXPECT_TRUE(WaitFor([&] { return SquidAnswers(squid, kCorpHost).size() >= 11; }, 5000));
    EXPECT_EQ(SquidAnswers(squid, kCorpHost),
              QStringList{"407 - /info.xml"} + QStringList(10, "200 " + kProxyUser + " /info.xml"));
    EXPECT_EQ(server.Requests(), QStringList(10, "GET /info.xml auth=0"));
}

// A working direct route is kept although the environment names a proxy; a host that
// no_proxy names stays direct, and so fails where only the proxy could reach it.
TEST_F(SystemProxyRoute, WorkingDirectRouteAndNoProxyHostsStayDirect) {
    EXPECT_EQ(TakeDownloaded(downloader.Download(server.Url("/info.xml"), 1, 0)), content);
    ::setenv("no_proxy", qPrintable(kCorpHost), 1);
    EXPECT_TRUE(downloader.Download(CorpUrl("/info.xml"), 1, 0).isEmpty());
    EXPECT_EQ(LastReason(downloader),
              QStringLiteral("The server %1 could not be found.").arg(kCorpHost));
    EXPECT_EQ(directSessions, 2);
    EXPECT_EQ(SquidAnswers(squid, kCorpHost), QStringList());
    EXPECT_EQ(handler->StartMode(), ModeDirect);
}

// A direct route refused by the server's host moves on to the proxy as well (which here
// cannot connect either, and says so in its answer).
TEST_F(SystemProxyRoute, RefusedDirectRouteMovesOnToTheProxy) {
    const QString refused = QStringLiteral("http://127.0.0.1:%1/info.xml").arg(FreePort());
    EXPECT_TRUE(downloader.Download(refused, 1, 0).isEmpty());
    EXPECT_TRUE(WaitFor([&] { return squid.Log().contains(refused); }, 5000))
        << squid.Log().toStdString();
    EXPECT_EQ(directSessions, 1);
    EXPECT_EQ(handler->StartMode(), ModeSystemProxy);
}

} // namespace
