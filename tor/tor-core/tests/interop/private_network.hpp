/*
 * Sets up a whole tor network in passes, since a node's torrc can be written only once the ports
 * and fingerprints of all three authorities are known. `start` first makes six folders, then
 * creates keys and reads fingerprints for the authorities, and last writes the torrcs and spawns
 * the daemons. The shared settings built on the way are stored, so that the daemons and the client
 * hook get the same list. `stop` takes the hook out, ends the daemons and then removes the folder;
 * the destructor calls it too, which also cleans up after a `start` that failed halfway.
 */
#pragma once
// A private tor network on 127.0.0.1 for tests and by-hand benchmarks: three
// directory authorities (keys from tor-gencert) and three relays with
// TestingTorNetwork and short voting intervals, started in a temporary
// folder and ended by pid. Clients get the network through
// `client::set_tor_options_hook`, in code. Nothing here reaches a public host.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tor_core/client.hpp"
#include "tor_core/net.hpp"
#include "tor_core/process.hpp"

namespace tor_core::test {

namespace private_network_detail {
namespace fs = std::filesystem;

// Learns the number from a listener opened just for this and closes it again, so that a daemon can
// bind the same port later.
inline std::uint16_t free_port() {
  auto l = *net::tcp_listen_loopback();
  ::close(l.fd);
  return l.address.port;
}

// A file that cannot be opened reads as an empty string, so callers notice it through a failed
// fingerprint search or an empty answer.
inline std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// True means that the process was spawned and ended within 60 s; it says nothing about the exit
// status, so `start` judges the result by the files the tool wrote.
inline bool run_to_end(const std::vector<std::string>& argv, std::string* last = nullptr) {
  auto p = process::Process::spawn(argv);
  if (!p) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((*p)->alive() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (last) *last = (*p)->last_line();
  return !(*p)->alive();
}
}  // namespace private_network_detail

// Settings every node of the network and every client shares.
inline std::vector<std::pair<std::string, std::string>> network_settings(const std::vector<std::string>& authorities) {
  // The vote and distribution delays, 2 + 2 s, have to fit inside the 10 s interval. The initial
  // values equal the regular ones, so the rhythm stays the same after the first consensus.
  std::vector<std::pair<std::string, std::string>> s = {
      {"TestingTorNetwork", "1"},
      {"TestingV3AuthInitialVotingInterval", "10"},
      {"TestingV3AuthInitialVoteDelay", "2"},
      {"TestingV3AuthInitialDistDelay", "2"},
      {"V3AuthVotingInterval", "10"},
      {"V3AuthVoteDelay", "2"},
      {"V3AuthDistDelay", "2"},
      {"TestingV3AuthVotingStartOffset", "0"},
      {"ClientUseIPv6", "0"},
  };
  // The key repeats, once per authority, which is why settings are a list of pairs and not a map.
  // Naming any authority also replaces tor's built-in public ones.
  for (const auto& a : authorities) s.emplace_back("DirAuthority", a);
  return s;
}

class PrivateNetwork {
 public:
  using Settings = std::vector<std::pair<std::string, std::string>>;
  PrivateNetwork() = default;
  // The object owns running daemons and their folder; a copy would remove the folder under the
  // other's daemons.
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;
  // Harmless after an explicit `stop`, which leaves the hook flag, the daemon list and the folder
  // path empty.
  ~PrivateNetwork() { stop(false); }

  // Starts the six daemons; with `hook`, this process's clients join the network.
  Result<void> start(bool hook = true) {
    namespace d = private_network_detail;
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/tor-private-net-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return fail("mkdtemp failed");
    base_ = tmpl;
    struct Node {
      std::string nick;
      bool authority;
      std::uint16_t orport, dirport;
      fs::path dir;
    };
    std::vector<Node> nodes;
    for (int i = 0; i < 6; ++i) {
      // Indexes 0 to 2 become auth1 to auth3 and 3 to 5 become relay1 to relay3; for example 4 % 3
      // + 1 makes relay2.
      const bool auth = i < 3;
      Node n{(auth ? "auth" : "relay") + std::to_string(i % 3 + 1), auth, d::free_port(), d::free_port(), {}};
      n.dir = base_ / n.nick;
      fs::create_directories(n.dir / "keys");
      ::chmod(n.dir.c_str(), 0700);
      nodes.push_back(n);
    }
    // Passed as the defaults file to each tor run, so a torrc installed on the machine cannot leak
    // into the network.
    const fs::path empty = base_ / "empty-torrc";
    std::ofstream(empty).close();
    std::vector<std::string> authorities;
    for (auto& n : nodes) {
      if (!n.authority) continue;
      if (!d::run_to_end({"tor-gencert", "--create-identity-key", "-m", "12", "-a",
                          "127.0.0.1:" + std::to_string(n.dirport), "-i", (n.dir / "keys/authority_identity_key").string(),
                          "-s", (n.dir / "keys/authority_signing_key").string(), "-c",
                          (n.dir / "keys/authority_certificate").string(), "--passphrase-fd", "0"}))
        return fail("tor-gencert failed");
      std::smatch m;
      const std::string cert = d::read_text(n.dir / "keys/authority_certificate");
      if (!std::regex_search(cert, m, std::regex("fingerprint ([0-9A-F]{40})"))) return fail("no authority fingerprint");
      // Copied out now because the search for the relay fingerprint below overwrites `m`.
      const std::string v3ident = m[1];
      // Networking stays off; the placeholder authority keeps the public ones out.
      if (!d::run_to_end({"tor", "--list-fingerprint", "--defaults-torrc", empty.string(), "-f", empty.string(),
                          "--DataDirectory", n.dir.string(), "--ORPort", "127.0.0.1:" + std::to_string(n.orport),
                          "--DisableNetwork", "1", "--DirAuthority",
                          "placeholder 127.0.0.1:1 0000000000000000000000000000000000000000", "--Log", "err stdout"}))
        return fail("tor --list-fingerprint failed");
      const std::string fp = d::read_text(n.dir / "fingerprint");
      if (!std::regex_search(fp, m, std::regex("([0-9A-F]{40})"))) return fail("no relay fingerprint");
      authorities.push_back(n.nick + " orport=" + std::to_string(n.orport) + " v3ident=" + v3ident +
                            " 127.0.0.1:" + std::to_string(n.dirport) + " " + std::string(m[1]));
    }
    settings_ = network_settings(authorities);
    for (auto& n : nodes) {
      client::Torrc torrc;
      // The vote options hand out the Guard, HSDir and Exit flags without the usual waiting for
      // uptime, and AssumeReachable skips the self-test. With the owning process set, tor exits by
      // itself if this program dies before `stop`.
      Settings s = {
          {"DataDirectory", n.dir.string()},
          {"Nickname", n.nick},
          {"Address", "127.0.0.1"},
          {"ORPort", "127.0.0.1:" + std::to_string(n.orport)},
          {"DirPort", "127.0.0.1:" + std::to_string(n.dirport)},
          {"SocksPort", "0"},
          {"Log", "notice stdout"},
          {"ShutdownWaitLength", "0"},
          {"ExitRelay", "0"},
          {"ContactInfo", "test@example.invalid"},
          {"AssumeReachable", "1"},
          {"TestingDirAuthVoteGuard", "*"},
          {"TestingDirAuthVoteHSDir", "*"},
          {"TestingDirAuthVoteExit", "*"},
          {"V3AuthNIntervalsValid", "2"},
          {"__OwningControllerProcess", std::to_string(::getpid())},
      };
      if (n.authority) {
        s.emplace_back("AuthoritativeDirectory", "1");
        s.emplace_back("V3AuthoritativeDirectory", "1");
      }
      for (const auto& kv : settings_) s.push_back(kv);
      for (const auto& [k, v] : s)
        if (auto r = torrc.set(k, v); !r) return r;
      if (auto r = torrc.write(n.dir / "torrc"); !r) return r;
      auto p = process::Process::spawn({"tor", "-f", (n.dir / "torrc").string(), "--defaults-torrc", empty.string()});
      if (!p) return std::unexpected(p.error());
      // Stored at once, so that daemons already running are still ended when a later node fails to
      // start.
      daemons_.push_back(std::move(*p));
    }
    if (hook) {
      hooked_ = true;
      // The lambda holds its own copy of the settings and does not depend on this object's
      // lifetime.
      client::set_tor_options_hook([settings = settings_](client::TorOptions& o) {
        for (const auto& kv : settings) o.settings.push_back(kv);
      });
    }
    return {};
  }

  // Ends every daemon by pid; with `dump`, those that died print their log.
  void stop(bool dump) {
    if (hooked_) client::set_tor_options_hook({});
    hooked_ = false;
    for (auto& d : daemons_) {
      // Has to be asked before the stop below, after which a daemon that crashed looks the same as
      // one ended here.
      if (!d->alive() && dump) {
        for (const auto& l : d->lines()) std::fprintf(stderr, "  %s\n", l.c_str());
      }
      d->stop();
    }
    daemons_.clear();
    if (!base_.empty()) {
      // The error code keeps a failed removal from throwing, which matters because the destructor
      // comes through here.
      std::error_code ec;
      std::filesystem::remove_all(base_, ec);
      base_.clear();
    }
  }

  const std::filesystem::path& base() const { return base_; }
  const Settings& settings() const { return settings_; }

 private:
  // Empty until the temporary folder exists and again after `stop`; empty means there is no folder
  // to remove.
  std::filesystem::path base_;
  Settings settings_;
  std::vector<std::unique_ptr<process::Process>> daemons_;
  // Makes `stop` clear the hook only if this object installed it.
  bool hooked_ = false;
};

}  // namespace tor_core::test
