// The sandbox's HTTP layer over raw sockets: what no well-behaved client library sends, such as
// pipelined requests, broken framing and oversized heads, and connections that stall.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sandbox_fixture.h"

namespace odx::sandbox::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// One parsed answer.
struct RawAnswer {
  // Stays 0 until the status line is parsed, and 0 is no HTTP status.
  int status = 0;
  // Holds the status line and the headers with their line ends and the closing blank line, so a
  // test can search for a complete header line including its \r\n.
  std::string head;
  std::string body;
};

// A client connection that writes whatever bytes it is given and reads answers one by one.
class RawConnection {
 public:
  // A failed connect is recorded with ADD_FAILURE because gtest's ASSERT macros return from the
  // function, which a constructor doesn't allow. The test then goes on, and its next answer()
  // comes back empty.
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "connect failed";
    }
  }
  // The object owns the socket and closes it here, so connections are used in place and not
  // copied; a copy would close the same descriptor twice.
  ~RawConnection() { ::close(fd_); }

  // One ::send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
  // closed connection into an error instead of a SIGPIPE that would kill the test program. An
  // error just ends the sending, since a server may refuse and close before it has read
  // everything; the test judges by the answer.
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  // The next answer, or none when the connection ends or stays silent until the deadline.
  std::optional<RawAnswer> answer(steady_clock::time_point deadline, bool headRequest = false) {
    size_t end;
    // The buffer is searched before the socket is read, because one read can bring several
    // pipelined answers. Those already received are handed out without waiting.
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(deadline)) return std::nullopt;
    }
    RawAnswer answer;
    answer.head = buffer_.substr(0, end + 4);
    buffer_.erase(0, end + 4);
    // In "HTTP/1.1 200 OK" nine characters come before the status, so the three from index 9 are
    // "200".
    answer.status = std::stoi(answer.head.substr(9, 3));
    size_t length = 0;
    // The search is for this exact spelling, 16 characters with the space. When the header isn't
    // there the length stays 0 and the body is taken as empty.
    if (auto at = answer.head.find("Content-Length: "); at != std::string::npos) {
      length = std::stoul(answer.head.substr(at + 16));
    }
    // An answer to HEAD announces the length of a body that isn't sent, and a 100 has no body.
    // Waiting for those bytes would use up the deadline and lose the answer.
    if (headRequest || answer.status == 100) length = 0;
    while (buffer_.size() < length) {
      // The head has left the buffer by now, so after giving up here the connection can't be used
      // for a further answer.
      if (!fill(deadline)) return std::nullopt;
    }
    answer.body = buffer_.substr(0, length);
    // Only this answer's bytes are removed; what follows belongs to the next one.
    buffer_.erase(0, length);
    return answer;
  }

  // Whether the server has closed the connection, after reading everything it sent.
  bool closedBy(steady_clock::time_point deadline) {
    // fill() returns false for a closed connection as well as for a passed deadline, so closed_
    // has to tell the two apart afterwards.
    while (fill(deadline)) {
    }
    return closed_;
  }

 private:
  // Appends what the next read brings and returns whether there was anything. The deadline is a
  // point in time, so repeated calls share one time allowance instead of starting a new one each.
  bool fill(steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    pollfd readable{fd_, POLLIN, 0};
    // Time already used up must be caught before ::poll, which takes a negative timeout to mean
    // waiting without end.
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
      return false;
    }
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // Zero is an orderly end and a negative result an error such as a reset; both count as closed.
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  // Bytes received but not yet handed out by answer(). They carry over from one call to the next.
  std::string buffer_;
  bool closed_ = false;
};

// The extra header lines go in before the blank line that ends the head, so each must bring its
// own \r\n.
std::string get(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: sandbox\r\nAuthorization: Bearer " + kTestKey +
         "\r\n" + extra + "\r\n";
}

std::string post(const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: sandbox\r\nAuthorization: Bearer " + kTestKey +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The time starts to run when this is called, so it is called afresh for each answer.
steady_clock::time_point in(milliseconds time) {
  return steady_clock::now() + time;
}

TEST(SandboxHttp, PipelinedRequestsAreAnsweredInOrder) {
  RunningSandbox sandbox;
  RawConnection connection(sandbox.port());
  // Written at once, a body among them: each request must end where its framing says.
  connection.send(get("/v1/account") + post("/v1/domains", R"({"domain":"piped.example"})") +
                  get("/v1/nowhere") + get("/v1/domains/piped.example"));
  std::vector<int> statuses;
  // Stops at the first answer that doesn't come, and the comparison below then shows how far the
  // server got. The last 200 is only possible if the second request was carried out before the
  // fourth.
  for (int i = 0; i < 4; ++i) {
    auto answer = connection.answer(in(milliseconds(5000)));
    if (!answer) break;
    statuses.push_back(answer->status);
  }
  EXPECT_EQ(statuses, (std::vector<int>{200, 201, 404, 200}));
}

TEST(SandboxHttp, ASlowClientHoldsUpNoOtherFromTheFirstRequestOn) {
  RunningSandbox sandbox;
  // The first connection of all drips its request and never finishes it.
  RawConnection slow(sandbox.port());
  slow.send("GET /v1/acc");
  // Gives the server time to accept the slow connection and begin reading it before the second
  // client arrives.
  std::this_thread::sleep_for(milliseconds(100));
  RawConnection quick(sandbox.port());
  auto started = steady_clock::now();
  quick.send(get("/v1/account"));
  auto answer = quick.answer(in(milliseconds(3000)));
  ASSERT_TRUE(answer.has_value()) << "no answer while another client was slow";
  EXPECT_EQ(answer->status, 200);
  EXPECT_LT(steady_clock::now() - started, milliseconds(3000));
}

TEST(SandboxHttp, RequestsItCannotTakeGetAProblemAndTheirConnectionEnds) {
  RunningSandbox sandbox;
  struct Case {
    std::string name;
    std::string request;
    int status;
    std::string code;
  };
  const std::string auth = std::string("Authorization: Bearer ") + kTestKey + "\r\n";
  std::string manyHeaders;
  // These are 101 lines, and get() adds Host and Authorization, so the request has 103 header
  // lines in all.
  for (int i = 0; i < 101; ++i) manyHeaders += "X-Header-" + std::to_string(i) + ": x\r\n";
  // The first two requests carry no key, so framing and version are judged before authorization.
  // The 100000000 bytes announced exceed 64 MiB (67108864), and only one byte of them is sent, so
  // the refusal can't wait for the body. The 2000000 bytes exceed 1 MiB (1048576) but not 64 MiB;
  // there the connection ends because the client is still waiting for a 100 and has sent no body.
  const Case cases[] = {
      {"not a request line", "HELLO\r\n\r\n", 400, "bad_request"},
      {"a version it does not speak", "GET /v1/account HTTP/2.0\r\n\r\n", 505,
       "http_version_not_supported"},
      {"a target over 8 KiB", get("/v1/" + std::string(9000, 'a')), 414, "uri_too_long"},
      {"a header line over 8 KiB", get("/v1/account", "X-Big: " + std::string(9000, 'x') + "\r\n"),
       431, "headers_too_large"},
      {"101 header lines", get("/v1/account", manyHeaders), 431, "headers_too_large"},
      {"a folded header line", get("/v1/account", "X-A: 1\r\n folded\r\n"), 400, "bad_request"},
      {"two framings",
       "POST /v1/domains HTTP/1.1\r\n" + auth +
           "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       400, "bad_request"},
      {"two lengths",
       "POST /v1/domains HTTP/1.1\r\n" + auth + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
       400, "bad_request"},
      {"a bad chunk",
       "POST /v1/domains HTTP/1.1\r\n" + auth +
           "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
       400, "bad_request"},
      {"a body over 64 MiB announced",
       "POST /v1/domains HTTP/1.1\r\n" + auth + "Content-Length: 100000000\r\n\r\n{", 413,
       "payload_too_large"},
      {"a body over 1 MiB to a client that waits to hear",
       "POST /v1/domains HTTP/1.1\r\n" + auth +
           "Content-Length: 2000000\r\nExpect: 100-continue\r\n\r\n",
       413, "payload_too_large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(sandbox.port());
    connection.send(c.request);
    auto answer = connection.answer(in(milliseconds(5000)));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, c.status);
    EXPECT_NE(answer->head.find("Connection: close\r\n"), std::string::npos) << answer->head;
    auto problem = nlohmann::json::parse(answer->body, nullptr, false);
    EXPECT_EQ(problem.value("code", ""), c.code) << answer->body;
    // The header only promises the end, so this checks that the server really closes.
    EXPECT_TRUE(connection.closedBy(in(milliseconds(3000))));
  }
  // After the broken requests the server must still answer an ordinary one.
  EXPECT_EQ(sandbox.get("/v1/account").status, 200);
}

TEST(SandboxHttp, OneConnectionCarriesBodiesHeadAndContinue) {
  RunningSandbox sandbox;
  RawConnection connection(sandbox.port());
  const std::string auth = std::string("Authorization: Bearer ") + kTestKey + "\r\n";

  connection.send("HEAD /v1/account HTTP/1.1\r\n" + auth + "\r\n");
  // The second argument tells answer() that no body follows, whatever Content-Length says.
  auto head = connection.answer(in(milliseconds(5000)), true);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  // The same account read with GET gives the length that the HEAD answer must have announced.
  std::string account = sandbox.get("/v1/account").text;
  EXPECT_NE(head->head.find("Content-Length: " + std::to_string(account.size()) + "\r\n"),
            std::string::npos)
      << head->head;

  const std::string domain = R"({"domain":"chunked.example"})";
  connection.send("POST /v1/domains HTTP/1.1\r\n" + auth +
                  "Transfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n");
  // The body is held back until the 100 arrives, as a client that sends Expect would do.
  auto goOn = connection.answer(in(milliseconds(5000)));
  ASSERT_TRUE(goOn.has_value());
  EXPECT_EQ(goOn->status, 100);
  // The 28 bytes go in two chunks: five with a chunk extension, then 23, whose size is written in
  // hex as 17. A zero chunk and a trailer line end the body. The server must skip the extension
  // and the trailer, or the next request on this connection would be misread.
  connection.send(fmt::format("5;note=x\r\n{}\r\n{:x}\r\n{}\r\n0\r\nX-Trailer: t\r\n\r\n",
                              domain.substr(0, 5), domain.size() - 5, domain.substr(5)));
  auto created = connection.answer(in(milliseconds(5000)));
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->status, 201) << created->body;

  // A body over the limit but within what is read on is dropped, and the connection goes on.
  connection.send(post("/v1/domains", std::string(2 << 20, ' ')));
  auto tooLarge = connection.answer(in(milliseconds(5000)));
  ASSERT_TRUE(tooLarge.has_value());
  EXPECT_EQ(tooLarge->status, 413);
  // If any of the 2 MiB dropped above were left unread, they would be taken for the start of this
  // request. The domain also shows that the chunked body was put together correctly.
  connection.send(get("/v1/domains/chunked.example"));
  auto found = connection.answer(in(milliseconds(5000)));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->status, 200);
}

TEST(SandboxHttp, TheOutboundQueueTakesLargerBodiesThanOtherRoutes) {
  RunningSandbox sandbox;
  const std::string auth = std::string("Authorization: Bearer ") + kTestKey + "\r\n";
  // Sends the head alone. The answer to Expect shows whether the server would take a body of this
  // length, so the test needn't send megabytes.
  auto announce = [&](const std::string& path, size_t length) {
    return "POST " + path + " HTTP/1.1\r\n" + auth +
           fmt::format("Content-Length: {}\r\nExpect: 100-continue\r\n\r\n", length);
  };
  // 2 MiB: too much for a domain, welcome at the outbound queue of any domain.
  {
    RawConnection connection(sandbox.port());
    connection.send(announce("/v1/domains", 2 << 20));
    auto refused = connection.answer(in(milliseconds(5000)));
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->status, 413);
  }
  {
    RawConnection connection(sandbox.port());
    connection.send(announce("/v1/domains/example.com/outbound", 2 << 20));
    auto goOn = connection.answer(in(milliseconds(5000)));
    ASSERT_TRUE(goOn.has_value());
    // The 100 is enough as proof. The connection is closed at the end of this block with the
    // announced body unsent.
    EXPECT_EQ(goOn->status, 100);
  }
  // Beyond 56 MiB the queue refuses too, and says what it takes.
  RawConnection connection(sandbox.port());
  // One byte over the limit, 58720257 in all. The query string must not keep the path from being
  // recognized as an outbound queue, or the limit for other routes would apply. In base64, 40 MiB
  // of attachments take about 53.3 MiB, which fits within the 56.
  connection.send(announce("/v1/domains/example.com/outbound?x=1", (56 << 20) + 1));
  auto refused = connection.answer(in(milliseconds(5000)));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 413);
  auto problem = nlohmann::json::parse(refused->body, nullptr, false);
  EXPECT_EQ(problem.value("detail", ""),
            "The request body is larger than 56 MiB; attachments may come to 40 MiB in all.")
      << refused->body;
}

}  // namespace
}  // namespace odx::sandbox::testing
