// The local AI in the built program, in a real window under the tests' own
// X server and driven through WebDriver: a made ChatML model served as
// smollm2-1.7b (whose digest the hub publishes) by an HTTP server of this
// process on 127.0.0.1 standing for the model hub. The speed dial opens the
// chat, the download stalls and Cancel stops it, the next one resumes where
// it stopped, a reply typed with real keys matches the reference runtime's
// greedy continuation, an image request fails for want of a digest, and the
// storage panel lists the sizes. Screenshots go under build/src/screenshots/.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "ai_core/hashutil.hpp"
#include "ai_core/prompt.hpp"
#include "ai_native/context.hpp"
#include "driving.hpp"
#include "made_chat.hpp"
#include "oracle.hpp"
#include "serve.hpp"
#include "test_env.hpp"
#include "tokenizer/tokenizer.hpp"
#include "webdriver.hpp"
#include "window_kit.hpp"

namespace fs = std::filesystem;
using quarn_app_test::click;
using quarn_app_test::element;
using quarn_app_test::WebDriver;
using support::Json;
using namespace std::chrono_literals;

namespace webview_host_test {
void prepare_environment() { setenv("QUARN_AUTOMATION", "1", 1); }
}  // namespace webview_host_test

namespace {

void write(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                            static_cast<std::streamsize>(bytes.size()));
}

std::string text_of(WebDriver& d, const std::string& script) {
  const Json v = d.execute(script);
  return v.is_string() ? v.as_string() : "";
}

// The vocabulary the made model's file carries, as the engine reads it.
std::expected<tokenizer::Tokenizer, std::string> made_tokenizer() {
  tokenizer::GgufVocab v;
  v.model = "llama";
  v.tokens = inference::testing::made_vocabulary(320);
  for (std::size_t i = 0; i < v.tokens.size(); ++i) {
    v.scores.push_back(-static_cast<float>(i));
    v.types.push_back(i == 0 ? 2 : i < 3 ? 3 : i < 259 ? 6 : 1);
  }
  v.bos = 1;
  v.eos = 2;
  v.unk = 0;
  auto t = tokenizer::Tokenizer::from_gguf_vocab(v);
  if (!t) return std::unexpected(t.error().message);
  return std::move(*t);
}

// What the reference runtime continues the prompt with, greedily, up to the
// end id, in our tokenizer's decoding.
std::expected<std::string, std::string> oracle_reply(const fs::path& model, const std::string& message) {
  auto tok = made_tokenizer();
  if (!tok) return std::unexpected(tok.error());
  const std::vector<ai_core::ChatTurn> turns = {{message, ai_core::ChatRole::User}};
  auto ids = tok->encode(ai_core::prompt::render_prompt(ai_core::PromptStyle::ChatMl, turns), true);
  if (!ids) return std::unexpected(ids.error().message);
  Json job = Json::object();
  job.set("model", model.string());
  job.set("mode", "greedy");
  Json list = Json::array();
  for (auto id : *ids) list.push_back(Json(id));
  job.set("ids", list);
  job.set("count", 32);
  auto answer = inference::testing::run_llama_oracle(Json::array({job}));
  if (!answer) return std::unexpected(answer.error());
  std::vector<std::uint32_t> out;
  for (const Json& id : answer->items().at(0).find("ids")->items()) {
    if (id.as_uint() == 2) break;
    out.push_back(static_cast<std::uint32_t>(id.as_uint()));
  }
  auto text = tok->decode(out, true);
  if (!text) return std::unexpected(text.error().message);
  return *text;
}

TEST(AiWindow, TheSpeedDialOpensTheChatWhoseModelLoadsAndReplies) {
  std::string why;
  if (!inference::testing::ensure_llama_oracle(why)) GTEST_FAIL() << why;
  ai_core::testing::TestServer hub;
  const fs::path root = webview_host_test::scratch_root() / "ai";
  for (const char* sub : {"home", "config", "data", "cache", "runtime", "state"}) fs::create_directories(root / sub);
  fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  // The made model as smollm2-1.7b: its digest is not in the catalog, so the
  // hub's published one checks it. The file stalls after 16 KiB at first.
  const auto weights = ai_core::testing::make_chat_model(17);
  write(root / "model.gguf", weights);
  const std::string file = "/unsloth/SmolLM2-1.7B-Instruct-GGUF/resolve/main/SmolLM2-1.7B-Instruct-Q4_K_M.gguf";
  hub.serve("/api/models/unsloth/SmolLM2-1.7B-Instruct-GGUF/revision/main?blobs=true",
            ai_core::testing::bytes_of(R"({"sha":"main","siblings":[{"rfilename":"SmolLM2-1.7B-Instruct-Q4_K_M.gguf",)"
                                       R"("size":134,"lfs":{"sha256":")" + ai_core::hashutil::sha256_hex(weights) +
                                       R"(","size":)" + std::to_string(weights.size()) + "}}]}"));
  hub.serve(file, ai_core::testing::Served::stalled(weights, 16384));
  // The hub serves sd15's files, but publishes no digest for them.
  for (const char* f : {"unet/diffusion_pytorch_model.fp16.safetensors", "vae/diffusion_pytorch_model.fp16.safetensors",
                        "text_encoder/model.fp16.safetensors"})
    hub.serve(std::string("/stable-diffusion-v1-5/stable-diffusion-v1-5/resolve/main/") + f, std::vector<std::uint8_t>(4096, 7));

  quarn_app_test::Launch launch;
  launch.env = {"HOME=" + (root / "home").string(),          "XDG_CONFIG_HOME=" + (root / "config").string(),
                "XDG_DATA_HOME=" + (root / "data").string(),   "XDG_CACHE_HOME=" + (root / "cache").string(),
                "XDG_STATE_HOME=" + (root / "state").string(), "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
                "QUARN_MODEL_HUB=" + hub.base()};
  launch.log = root / "program.log";
  WebDriver d(QUARN_PROGRAM, {}, root / "driver", launch);
  ASSERT_TRUE(d.started()) << d.error();
  ASSERT_TRUE(quarn_app_test::connect_on_this_device(d)) << quarn_app_test::file_text(launch.log);

  // The speed dial's first action.
  click(d, "//main//button[@title='New chat']");
  click(d, "//button[.//text()='Local AI' or text()='Local AI']");
  ASSERT_TRUE(d.wait_for("return location.pathname === '/ai';"));
  // No model yet: the dialog offers the catalog; the chosen one is checked
  // by the hub's digest, as the dialog says before anything is fetched.
  ASSERT_TRUE(d.wait_for("return !!document.querySelector('select option[value=\"smollm2-1.7b\"]');"))
      << text_of(d, "return document.body.innerText;");
  d.execute("const s = document.querySelector('select'); s.value = 'smollm2-1.7b';"
            "s.dispatchEvent(new Event('change', {bubbles: true}));");
  ASSERT_TRUE(d.wait_for("return document.body.innerText.includes('Checked against the SHA-256 digest the model hub "
                         "publishes (revision main).');"))
      << text_of(d, "return document.body.innerText;");
  click(d, "//footer//button[text()='Download & load']");
  hub.wait_stalled(1);
  const fs::path part = root / "cache/ai/smollm2-1.7b/weights.gguf.part";
  ASSERT_TRUE(d.wait_for("return document.body.innerText.includes('Downloading');"));
  // The stalled server holds the response: only Cancel ends this download.
  for (const auto until = std::chrono::steady_clock::now() + 20s;
       !(fs::exists(part) && fs::file_size(part) == 16384) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(part) && fs::file_size(part) == 16384) << "the bytes before the stall are kept";
  quarn_app_test::keep_screenshot(d, "ai-download-stalled.png");
  click(d, "//footer//button[text()='Cancel']");
  ASSERT_TRUE(d.wait_for("return document.body.innerText.includes('Download cancelled.');"))
      << text_of(d, "return document.body.innerText;");
  EXPECT_EQ(fs::file_size(part), 16384u);
  hub.release_stalls();
  hub.serve(file, weights);
  // Started again, the download resumes from the part it kept.
  click(d, "//footer//button[text()='Download & load']");
  ASSERT_TRUE(d.wait_for("return Array.from(document.querySelectorAll('header p')).some((p) => p.textContent === "
                         "'SmolLM2 1.7B Instruct Q4_K_M');",
                         60s))
      << text_of(d, "return document.body.innerText;") << quarn_app_test::file_text(launch.log);
  ASSERT_TRUE(d.wait_for("return !document.querySelector('h2') || !Array.from(document.querySelectorAll('h2')).some("
                         "(h) => h.textContent === 'Start local AI');"));
  const auto asked = hub.ranges(file);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1], "bytes=16384-");
  EXPECT_FALSE(fs::exists(part));

  // A message typed with real keys streams a reply.
  const std::string message = "w5 w6 w7";
  ASSERT_NO_FATAL_FAILURE(quarn_app_test::type(d, "//textarea", message));
  auto area = d.find_xpath("//textarea");
  ASSERT_TRUE(area);
  ASSERT_TRUE(d.send_keys(*area, quarn_app_test::kEnter));
  ASSERT_TRUE(d.wait_for("return document.querySelectorAll('.zv-md').length >= 1 && "
                         "!document.body.innerText.includes('Generating\u2026');",
                         60s))
      << text_of(d, "return document.body.innerText;");
  const std::string shown = text_of(d, "const m = document.querySelectorAll('.zv-md'); return m[m.length - 1].textContent;");
  auto expected = oracle_reply(root / "model.gguf", message);
  ASSERT_TRUE(expected) << expected.error();
  EXPECT_EQ(shown, *expected);
  EXPECT_FALSE(shown.empty());

  quarn_app_test::set_dark(d, false);
  EXPECT_TRUE(quarn_app_test::keep_screenshot(d, "ai-chat-light.png"));
  quarn_app_test::set_dark(d, true);
  EXPECT_TRUE(quarn_app_test::keep_screenshot(d, "ai-chat-dark.png"));
  quarn_app_test::set_dark(d, false);

  // An image request opens the image dialog; the served files fail the check.
  ASSERT_NO_FATAL_FAILURE(quarn_app_test::type(d, "//textarea", "draw me a cat"));
  area = d.find_xpath("//textarea");
  ASSERT_TRUE(area);
  ASSERT_TRUE(d.send_keys(*area, quarn_app_test::kEnter));
  ASSERT_TRUE(d.wait_for("return Array.from(document.querySelectorAll('*')).some((e) => e.childElementCount === 0 && "
                         "e.textContent.startsWith('Image error: The model hub does not offer this file'));",
                         60s))
      << text_of(d, "return document.body.innerText;");
  EXPECT_TRUE(d.wait_for("return !!document.querySelector('select option[value=sd15]');"));
  quarn_app_test::keep_screenshot(d, "ai-image-error.png");
  click(d, "//footer//button[1]");

  // Manage storage lists the sizes; the refused file was not kept.
  click(d, "//main//header//button[@title='Menu']");
  click(d, "//button[text()='Manage storage']");
  ASSERT_TRUE(d.wait_for("return document.body.innerText.includes('1.1 GB \\u00b7 Loaded') && "
                         "document.body.innerText.includes('2.1 GB \\u00b7 Not in cache');"))
      << text_of(d, "return document.body.innerText;");
  EXPECT_TRUE(d.wait_for("return document.body.innerText.includes('Storage: " +
                         quarn_app::ai_native::format_bytes(weights.size() + 64) + "');"))
      << text_of(d, "return document.body.innerText;");
  quarn_app_test::keep_screenshot(d, "ai-storage.png");
}

}  // namespace
