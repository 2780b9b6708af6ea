#pragma once
// Mailboxes published as bare repositories on the local disk, and an API
// application logged in as one user, with git and the data folder kept
// away from the developer's own configuration.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api_core/app.hpp"
#include "support/encoding.hpp"
#include "support/json.hpp"

namespace people_test {
namespace fs = std::filesystem;

inline std::string q(const fs::path& p) {
  std::string out = "'";
  for (char c : p.native()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline int sh(const std::string& cmd) {
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

class HermeticHome {
 public:
  HermeticHome() {
    char tmpl[] = "/tmp/people-test-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    fs::create_directories(root_ / "home");
    const fs::path cfg = root_ / "home" / ".gitconfig";
    std::ofstream(cfg) << "[init]\n\tdefaultBranch = main\n[user]\n\tname = Test\n\temail = test@example.invalid\n"
                       << "[protocol \"file\"]\n\tallow = always\n";
    for (const char* name : {"HOME", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_NOSYSTEM", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("GIT_CONFIG_GLOBAL", cfg.c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "home" / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "home" / ".local" / "share").c_str(), 1);
  }
  ~HermeticHome() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A user's mailbox: a bare repository and a work tree that publishes into it.
class Mailbox {
 public:
  Mailbox(const fs::path& root, const std::string& name) : bare_(root / (name + ".git")), work_(root / (name + "-work")) {
    EXPECT_EQ(sh("git init -q --bare " + q(bare_) + " && git init -q " + q(work_) + " && git -C " + q(work_) +
                 " remote add origin " + q(bare_)),
              0);
  }
  std::string url() const { return bare_.native(); }

  // Writes the files (path -> text) and an empty text removes one; then
  // commits and pushes.
  void publish(const std::map<std::string, std::string>& files) {
    for (const auto& [path, text] : files) {
      const fs::path p = work_ / path;
      if (text.empty()) {
        fs::remove(p);
        continue;
      }
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << text;
    }
    ASSERT_EQ(sh("cd " + q(work_) + " && git add -A && git commit -q --allow-empty -m publish && git push -q origin HEAD:main 2>/dev/null"),
              0);
  }

 private:
  fs::path bare_;
  fs::path work_;
};

// What a shell command writes on its standard output.
inline std::string output_of(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (f == nullptr) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  ::pclose(f);
  return out;
}

// `n` inbox rows from the profile `sender` under the contact row `contact`,
// filed straight into the store as that many polls would have (bodies and
// outbound ids "filed <i>" and "filed-<i>", times `first_ms` + i); written
// to the disk by the next write pass.
inline void file_inbox_rows(const api_core::Database& db, const std::string& sender, const std::string& contact, int n,
                            long long first_ms) {
  for (int i = 0; i < n; ++i) {
    graphql_core::Request filed;
    filed.query =
        "mutation($s: ID!, $b: String!, $o: ID!, $c: ID!, $t: Int) { createInboxMessage(senderId: $s, body: $b, "
        "outboundMessageId: $o, fromContactId: $c, receivedAt: $t, createdAt: $t) { id } }";
    filed.variables = support::Json::object({{"s", sender},
                                             {"b", "filed " + std::to_string(i)},
                                             {"o", "filed-" + std::to_string(i)},
                                             {"c", contact},
                                             {"t", first_ms + i}});
    const support::Json made = db.execute(filed);
    ASSERT_EQ(made.find("errors"), nullptr) << made.dump();
  }
}

// The paths at the tip of a bare repository's main branch.
inline std::string tree_of(const fs::path& bare) {
  return output_of("git --git-dir=" + q(bare) + " ls-tree -r --name-only main 2>/dev/null");
}

inline std::string profile_text(const std::string& id, const std::string& key, const std::string& bundles) {
  return support::Json::object({{"id", id}, {"publicKey", key}, {"protocolBundles", bundles}}).dump();
}

// An application logged in with a set-up profile (keys held in the session).
inline void log_in(api_core::ApiApp& app, const std::string& profile_id, std::vector<std::uint8_t> public_key,
                   const std::string& bundles) {
  auto& s = app.session();
  s.password = "pw";
  s.logged_in = true;
  s.private_key = {1, 2, 3};
  s.public_key = std::move(public_key);
  s.profile_id = profile_id;
  s.protocol_bundles = bundles;
}

inline api_core::Response call(api_core::ApiApp& app, std::string_view method, std::string_view path,
                               support::Json body = support::Json::object()) {
  return app.dispatch(method, path, std::move(body));
}

inline std::string str(const support::Json& j, std::string_view key) {
  const support::Json* v = j.is_object() ? j.find(key) : nullptr;
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// GraphQL text against the app's store; the whole response, errors and all.
inline support::Json execute(api_core::ApiApp& app, const std::string& text,
                             support::Json vars = support::Json::object()) {
  graphql_core::Request request;
  request.query = text;
  request.variables = std::move(vars);
  return app.database().execute(request);
}

// The same, for requests that must succeed.
inline support::Json execute_ok(api_core::ApiApp& app, const std::string& text,
                                support::Json vars = support::Json::object()) {
  support::Json response = execute(app, text, std::move(vars));
  EXPECT_EQ(response.find("errors"), nullptr) << text << "\n" << response.dump();
  return response;
}

inline support::Json parse(std::string_view text) {
  auto j = support::parse_json(text);
  EXPECT_TRUE(j.has_value()) << text;
  return j ? *j : support::Json();
}

}  // namespace people_test
