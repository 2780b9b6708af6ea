#pragma once
// Whether a program a test starts keeps its Tor off the public network: the
// shared test kit refuses to start one that does not, and the test
// launcher refuses a network file that names a public authority.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace quarn_app_test {

// The name of the launcher that joins a private network in code.
inline constexpr std::string_view kOnionLauncherName = "quarn_onion_launcher";

// Why the network settings ("key value" lines) are not a private network
// on this machine: no directory authority, or one whose address is not on
// 127.0.0.1. Empty when they are.
inline std::string public_authority_in(const std::string& settings) {
  std::istringstream lines(settings);
  int authorities = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key != "DirAuthority") continue;
    ++authorities;
    // "nick [flags] [orport=N] [v3ident=X] address:port fingerprint": the
    // address is the one word that is neither a flag nor a key=value.
    std::string address;
    for (std::string w; words >> w;) {
      if (w.find('=') == std::string::npos && w.find(':') != std::string::npos) {
        address = w;
        break;
      }
    }
    if (!address.starts_with("127.0.0.1:")) return "a directory authority off the loopback: " + line;
  }
  if (authorities == 0) return "no directory authority";
  return "";
}

// Why the kit must not start `program` with `args` in the environment
// `env` ("NAME=value"; of two entries of one name the program reads the
// first): empty when its Tor stays private. A
// program with Tor on must be the launcher with a private network's file;
// any other needs QUARN_TOR=off.
inline std::string tor_refusal(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& env) {
  if (program.filename() == kOnionLauncherName) {
    if (args.size() != 1) return "the test launcher takes one network file";
    std::ifstream in(args[0]);
    if (!in) return "the test launcher's network file cannot be read: " + args[0];
    std::stringstream text;
    text << in.rdbuf();
    const std::string why = public_authority_in(text.str());
    return why.empty() ? "" : "the test launcher's network file names " + why;
  }
  for (const std::string& e : env) {
    if (!e.starts_with("QUARN_TOR=")) continue;
    if (std::string_view(e).substr(10) == "off") return "";
    break;
  }
  return "its Tor would reach the public network: start it with QUARN_TOR=off, or through " +
         std::string(kOnionLauncherName) + " on a private network";
}

}  // namespace quarn_app_test
