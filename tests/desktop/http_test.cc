// The loopback HTTP client against real servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>

#include "desktop/desktop_internal.h"
#include "desktop/desktop_state.h"
#include "loopback_server.h"

namespace kesta::desktop {
namespace {

using kesta::testing::LoopbackServer;
using kesta::testing::ReceivedRequest;

class LoopbackHttp : public ::testing::Test {
 protected:
  void Use(const LoopbackServer& server, const std::string& bearer = "0123456789abcdef0123456789abcdef") {
    localOrigin = "http://127.0.0.1:" + std::to_string(server.port());
    token = bearer;
  }
};

// Answers every request with `response`.
LoopbackServer::Handler Always(std::string response) {
  return [response](const ReceivedRequest&) -> std::optional<std::string> { return response; };
}

TEST_F(LoopbackHttp, GetAndPostCarryBothHeaders) {
  LoopbackServer server(Always(LoopbackServer::Response(200, "{\"ok\":true}")));
  Use(server);
  EXPECT_EQ(HTTP("/api/info", ""), "{\"ok\":true}");
  EXPECT_EQ(HTTP("/api/launch", "{}"), "{\"ok\":true}");

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/info");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_FALSE(requests[0].Header("Content-Length").has_value() && requests[0].Header("Content-Length") != "0");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/api/launch");
  EXPECT_EQ(requests[1].body, "{}");
  EXPECT_EQ(requests[1].Header("Content-Length"), "2");
  for (const ReceivedRequest& request : requests) {
    EXPECT_EQ(request.Header("Authorization"), "Bearer 0123456789abcdef0123456789abcdef");
    EXPECT_EQ(request.Header("Content-Type"), "application/json");
    EXPECT_EQ(request.Header("User-Agent"), "KESTA local service");
    EXPECT_EQ(request.Header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  }
}

TEST_F(LoopbackHttp, PathIsSentAsGiven) {
  LoopbackServer server(Always(LoopbackServer::Response(200, "x")));
  Use(server);
  EXPECT_EQ(HTTP("/api/updates/accept?x=1%202&y=/z", "{}"), "x");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].target, "/api/updates/accept?x=1%202&y=/z");
}

TEST_F(LoopbackHttp, EmptyTokenStillSendsTheAuthorizationHeader) {
  LoopbackServer server(Always(LoopbackServer::Response(200, "x")));
  Use(server, "");
  EXPECT_EQ(HTTP("/api/info", ""), "x");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_TRUE(requests[0].Header("Authorization").has_value());
  // Trailing blanks of a header value are not significant in HTTP.
  EXPECT_EQ(requests[0].Header("Authorization")->rfind("Bearer", 0), 0u);
  EXPECT_LE(requests[0].Header("Authorization")->size(), 7u);
}

TEST_F(LoopbackHttp, OnlyStatus200WithABodyCounts) {
  struct Case {
    int status;
    std::vector<std::string> headers;
  };
  const Case cases[] = {
      {200, {}},  // empty body
      {201, {}},
      {202, {}},
      {206, {"Content-Range: bytes 0-3/10"}},
      {204, {}},
      {404, {}},
      {500, {}},
      {301, {"Location: /target"}},
      {302, {"Location: /target"}},
      {307, {"Location: /target"}},
  };
  for (const Case& c : cases) {
    LoopbackServer server([&](const ReceivedRequest& request) -> std::optional<std::string> {
      if (request.target == "/target")
        return LoopbackServer::Response(200, "followed");
      return LoopbackServer::Response(c.status, c.status == 200 || c.status == 204 ? "" : "body", c.headers);
    });
    Use(server);
    EXPECT_EQ(HTTP("/api/info", ""), "") << c.status;
    EXPECT_EQ(HTTP("/api/host", "{}"), "") << c.status;
    // Redirects are never followed: the target was never asked for.
    EXPECT_EQ(server.Requests().size(), 2u) << c.status;
  }
}

TEST_F(LoopbackHttp, BodyLimitIsTwoMebibytes) {
  const size_t limit = 2 * 1024 * 1024;
  std::string exact(limit, 'a');
  exact.front() = '{';
  exact.back() = '}';
  std::string over = exact + "!";
  LoopbackServer server([&](const ReceivedRequest& request) -> std::optional<std::string> {
    return LoopbackServer::Response(200, request.target == "/exact" ? exact : over);
  });
  Use(server);
  std::string body = HTTP("/exact", "");
  EXPECT_EQ(body.size(), limit);
  EXPECT_TRUE(body == exact);
  EXPECT_EQ(HTTP("/over", ""), "");
}

TEST_F(LoopbackHttp, ABodyThatStallsEndsAfterTheTimeOutWithNothing) {
  // More than one read's worth of the bytes announced, then the connection
  // stays open, silent.
  const std::string response = LoopbackServer::Response(200, std::string(100000, 'a'));
  LoopbackServer server(Always(response.substr(0, response.size() - 80000)), 0, true);
  Use(server);
  auto start = std::chrono::steady_clock::now();
  const std::string body = HTTP("/api/info", "");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // What came before the stall is not an answer.
  EXPECT_TRUE(body.empty()) << body.size() << " bytes";
  EXPECT_GE(seconds, 2.5);
  EXPECT_LT(seconds, 15.0);
}

TEST_F(LoopbackHttp, BodyBytesComeBackUnchanged) {
  std::string bytes = "{\"text\":\"资源与更新…\"}\r\n";
  bytes += std::string("\0\xFF\xFE\x80 raw", 8);
  LoopbackServer server(Always(LoopbackServer::Response(200, bytes, {"Content-Type: text/plain; charset=iso-8859-1"})));
  Use(server);
  EXPECT_TRUE(HTTP("/api/info", "") == bytes);
}

TEST_F(LoopbackHttp, PostBodyBytesGoOutUnchanged) {
  LoopbackServer server(Always(LoopbackServer::Response(200, "ok")));
  Use(server);
  std::string body = "{\"name\":\"游戏窗口\"}";
  EXPECT_EQ(HTTP("/api/host", body), "ok");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].body, body);
}

TEST_F(LoopbackHttp, RefusedPortGivesNothing) {
  uint16_t port = kesta::testing::FreeLoopbackPort();
  localOrigin = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(HTTP("/api/info", ""), "");
  EXPECT_EQ(HTTP("/api/info", "{}"), "");
}

TEST_F(LoopbackHttp, SilentServerEndsAfterTheTimeOut) {
  LoopbackServer server([](const ReceivedRequest&) -> std::optional<std::string> { return std::nullopt; });
  Use(server);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HTTP("/api/info", ""), "");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Bounded by the 3 s time-out, not by the server.
  EXPECT_GE(seconds, 2.5);
  EXPECT_LT(seconds, 15.0);
  EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
}  // namespace kesta::desktop
