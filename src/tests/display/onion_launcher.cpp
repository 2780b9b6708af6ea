// The program as a test starts it on a private tor network: the network's
// torrc settings (one "key value" a line, from the file given) are joined in
// code before the program's own entry runs, so the Tor a login starts
// reaches only that network.
//
//   quarn_onion_launcher <network-settings-file>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <quarn_client/tor_native.hpp>

#include "gui/program.hpp"
#include "private_tor.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quarn_onion_launcher <network-settings-file>\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  // A file without the network's authorities would leave the daemon on the
  // public network's, and one naming an authority off this machine would
  // reach it: refused.
  if (const std::string why = quarn_app_test::public_authority_in(text.str()); !why.empty()) {
    std::fprintf(stderr, "quarn_onion_launcher: %s names %s\n", argv[1], why.c_str());
    return 2;
  }
  std::vector<std::pair<std::string, std::string>> settings;
  for (std::string line; std::getline(text, line);) {
    const auto space = line.find(' ');
    if (space != std::string::npos) settings.emplace_back(line.substr(0, space), line.substr(space + 1));
  }
  quarn_client::tor_native::join_network_in_code(std::move(settings));
  // The Tor status line goes to the log, for the test's failure report.
  {
    auto& cell = quarn_client::tor_native::status_cell();
    std::lock_guard lock(cell.mutex);
    cell.observer = [](const std::string& text) {
      std::printf("tor-status %s\n", text.c_str());
      std::fflush(stdout);
    };
  }
  quarn_app::gui::run_program();
}
