// A stand-in for the service's domain listing and route counts, for timing `ondrix overview`,
// and for its account, for timing `ondrix plan`: it serves a set number of domains in pages and
// answers every request after a set delay, so the command's wall time can be set beside the
// round trips it cannot avoid.
//
//   overview_server --certificate FILE [--domains 1000] [--page 250] [--delay-ms 20]
//                   [--max-seconds 600] [--http1]
//
// Listens for HTTPS on 127.0.0.1 on a free port, writes its certificate (made at start, signed
// by itself) to FILE, and prints "port N" on standard output once it accepts connections. It
// stops by itself after --max-seconds, or at SIGINT or SIGTERM. It offers HTTP/2, as the
// service does; --http1 refuses it, so that every concurrent request needs a connection of
// its own.

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "testlib/delay_server.h"

using odx::testlib::DelayReply;

namespace {

struct Settings {
  int domains = 1000;
  int page = 250;
  int delayMs = 20;
  int maxSeconds = 600;
  bool http2 = true;
  std::string certificate;
};

std::string domainName(int index) {
  return fmt::format("d{:04}.example.com", index);
}

nlohmann::json domainItem(int index) {
  return {{"domain", domainName(index)},
          {"receiving_ready", index % 3 != 0},
          {"sending_ready", index % 2 == 0},
          {"banned", false},
          {"frozen", index % 50 == 0},
          {"notification_email", ""},
          {"mx_strict", true},
          {"whitelabel", ""},
          {"removal_at", ""},
          {"created_at", "2026-01-15T09:30:00Z"}};
}

DelayReply problem(int status, std::string_view detail) {
  return {status, nlohmann::json{{"status", status}, {"detail", detail}}.dump()};
}

std::optional<int> number(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::map<std::string, std::string> parseQuery(std::string_view query) {
  std::map<std::string, std::string> values;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    values[std::string(pair.substr(0, eq))] =
        eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
    query = amp == std::string_view::npos ? "" : query.substr(amp + 1);
  }
  return values;
}

DelayReply listing(const Settings& settings, std::string_view query) {
  auto values = parseQuery(query);
  int offset = 0;
  if (auto cursor = values.find("cursor"); cursor != values.end()) {
    auto parsed = number(cursor->second);
    if (!parsed) return problem(400, "Bad cursor.");
    offset = *parsed;
  }
  int end = std::min(settings.domains, offset + settings.page);
  nlohmann::json page = {{"data", nlohmann::json::array()}};
  for (int i = offset; i < end; ++i) page["data"].push_back(domainItem(i));
  page["has_more"] = end < settings.domains;
  page["next_cursor"] = end < settings.domains ? std::to_string(end) : "";
  return {200, page.dump()};
}

// "/domains/dNNNN.example.com/aliases/count" and ".../rules/count".
DelayReply count(const Settings& settings, std::string_view path) {
  constexpr std::string_view prefix = "/domains/d";
  constexpr std::string_view host = ".example.com/";
  if (!path.starts_with(prefix)) return problem(404, "No such path.");
  path.remove_prefix(prefix.size());
  size_t dot = path.find(host);
  auto index = number(path.substr(0, dot));
  if (dot == std::string_view::npos || !index || *index >= settings.domains) {
    return problem(404, "No such domain.");
  }
  std::string_view kind = path.substr(dot + host.size());
  if (kind == "aliases/count") return {200, fmt::format(R"({{"total":{}}})", *index % 7)};
  if (kind == "rules/count") return {200, fmt::format(R"({{"total":{}}})", *index % 4)};
  return problem(404, "No such path.");
}

DelayReply account() {
  nlohmann::json plan = {{"title", "Business"},
                         {"cycle", "yearly"},
                         {"limits",
                          {{"domains", 100000},
                           {"aliases_per_domain", 1000},
                           {"rules_per_domain", 100},
                           {"forwards_a_month", 100000},
                           {"sends_a_month", 10000},
                           {"log_days", 30}}}};
  return {200, nlohmann::json{{"email", "bench@example.com"},
                              {"plan", plan},
                              {"subscription", {{"renews_at", "2027-01-15T09:30:00Z"}}}}
                   .dump()};
}

DelayReply answer(const Settings& settings, std::string_view method, std::string_view target) {
  if (method != "GET") return problem(405, "Only GET is served here.");
  size_t question = target.find('?');
  std::string_view path = target.substr(0, question);
  std::string_view query = question == std::string_view::npos ? "" : target.substr(question + 1);
  if (path == "/account") return account();
  if (path == "/domains") return listing(settings, query);
  return count(settings, path);
}

bool parseArgs(int argc, char** argv, Settings& settings) {
  for (int i = 1; i < argc; ++i) {
    std::string_view name = argv[i];
    if (name == "--http1") {
      settings.http2 = false;
      continue;
    }
    if (i + 1 >= argc) return false;
    if (name == "--certificate") {
      settings.certificate = argv[++i];
      continue;
    }
    auto value = number(argv[++i]);
    if (!value) return false;
    if (name == "--domains") {
      settings.domains = *value;
    } else if (name == "--page") {
      settings.page = *value;
    } else if (name == "--delay-ms") {
      settings.delayMs = *value;
    } else if (name == "--max-seconds") {
      settings.maxSeconds = *value;
    } else {
      return false;
    }
  }
  return settings.page > 0 && !settings.certificate.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (!parseArgs(argc, argv, settings)) {
    std::cerr << "usage: overview_server --certificate FILE [--domains N] [--page N] "
                 "[--delay-ms N] [--max-seconds N] [--http1]\n";
    return 2;
  }

  // The signals are taken by this thread below; no other thread may receive them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  odx::testlib::DelayServerOptions options;
  options.delay = std::chrono::milliseconds(settings.delayMs);
  options.http2 = settings.http2;
  // Over HTTP/1.1 ondrix opens at most 32 connections to one host, and a thread serves each;
  // more would start when needed. A thread for every domain would not start at all beyond some
  // tens of thousands (the system's limit on threads), and would cost a gigabyte of stacks.
  options.prestartedThreads = static_cast<size_t>(std::min(settings.domains, 64)) + 16;
  odx::testlib::DelayServer server(
      [&settings](std::string_view method, std::string_view target) {
        return answer(settings, method, target);
      },
      options);
  if (server.port() == 0) {
    std::cerr << "overview_server: cannot listen on 127.0.0.1\n";
    return 1;
  }
  if (!(std::ofstream(settings.certificate) << server.certificatePem())) {
    std::cerr << "overview_server: cannot write " << settings.certificate << "\n";
    return 1;
  }
  std::cout << "port " << server.port() << std::endl;

  timespec limit{settings.maxSeconds, 0};
  sigtimedwait(&stopSignals, nullptr, &limit);
  std::cerr << "overview_server: served " << server.requestsServed() << " requests over "
            << server.connectionsAccepted() << " connections\n";
  return 0;
}
