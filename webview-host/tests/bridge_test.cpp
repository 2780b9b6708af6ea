// The framework's virtual DOM as a window's tree: batches, dispatch, the
// host's payloads through the converter, and use_window.
#include <gtest/gtest.h>

#include "fakes.hpp"
#include "ui_runtime/edits.hpp"
#include "webview_host/hooks.hpp"
#include "webview_host/runtime_bridge.hpp"

using namespace webview_host;
namespace ur = ui_runtime;

namespace {

struct Seen {
  int clicks = 0;
  std::vector<std::string> form_files;
  std::vector<std::string> form_names;
  std::vector<std::string> drag_files;
  double drag_x = -1;
  std::optional<std::uint64_t> mounted;
  std::shared_ptr<DesktopService> window;
};
Seen* seen = nullptr;

struct RootProps {
  friend bool operator==(const RootProps&, const RootProps&) = default;
};

ur::Element Inner(const RootProps&) {
  seen->window = use_window();
  auto count = ur::use_signal(0);
  return ur::h("div").child(
      ur::h("button")
          .on("click", [count](ur::Event& e) {
            count.set(count.peek() + 1);
            ++seen->clicks;
            e.prevent_default();
          })
          .on("mounted", [](ur::Event& e) {
            if (auto m = e.mounted()) seen->mounted = m->id();
          })
          .child(ur::text(std::to_string(count.read())))).child(
      ur::h("input")
          .attr("type", "file")
          .on("input", [](ur::Event& e) {
            seen->form_names.push_back("input");
            seen->form_files = e.form().file_names();
          })
          .on("change", [](ur::Event& e) { seen->form_names.push_back("change"); (void)e; })
          .on("drop", [](ur::Event& e) {
            auto d = e.drag();
            seen->drag_files = d.file_names();
            seen->drag_x = d.mouse.client_x;
          }));
}

const char* kMouse =
    R"({"client_x":12,"client_y":1,"screen_x":1,"screen_y":1,"page_x":1,"page_y":1,"offset_x":1,"offset_y":1,)"
    R"("alt_key":false,"ctrl_key":false,"meta_key":false,"shift_key":false,"button":0,"buttons":0)";

ur::Element Root(const RootProps& p) { return ur::h("main").child(ur::component(Inner, p)); }

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    seen = &seen_;
    install_event_converter();
    desktop_ = std::make_shared<DesktopService>();
    desktop_->scripts = std::make_shared<webview_host_test::RecordingScripts>();
    tree_ = std::make_shared<VirtualDomTree>(std::make_unique<ur::VirtualDom>(Root, RootProps{}), PageScripts{});
    tree_->provide_host_contexts(HostContexts{desktop_, nullptr, nullptr});
    tree_->rebuild(batch_);
  }
  void TearDown() override {
    ur::set_event_converter(nullptr);
    seen = nullptr;
  }
  static std::vector<ur::Edit> edits_of(const std::vector<std::uint8_t>& bytes) {
    auto edits = ur::decode_batch(bytes);
    EXPECT_TRUE(edits) << edits.error();
    return edits ? *edits : std::vector<ur::Edit>{};
  }
  Seen seen_;
  std::shared_ptr<DesktopService> desktop_;
  std::shared_ptr<VirtualDomTree> tree_;
  std::vector<std::uint8_t> batch_;
};

TEST_F(Bridge, RendersBatchesAndDispatchesPageEvents) {
  ASSERT_GT(batch_.size(), ur::EditEncoder::kHeaderSize);
  EXPECT_EQ(seen_.window, desktop_);  // use_window hands over the window's services
  std::uint64_t button = 0;
  for (const auto& e : edits_of(batch_)) {
    if (e.op == ur::EditOp::NewListener && e.name == "click") button = e.id;
  }
  ASSERT_NE(button, 0u);
  auto prevented = tree_->handle_event({"click"}, SerializedEvent{*support::parse_json(std::string(kMouse) + "}")}, button, true);
  ASSERT_TRUE(prevented) << prevented.error();
  EXPECT_TRUE(*prevented);
  EXPECT_EQ(seen_.clicks, 1);
  EXPECT_TRUE(tree_->poll_work([] {}));
  std::vector<std::uint8_t> next;
  tree_->render_dirty(next);
  bool text_changed = false;
  for (const auto& e : edits_of(next)) text_changed |= e.op == ur::EditOp::SetText && e.value == "1";
  EXPECT_TRUE(text_changed);
  EXPECT_FALSE(tree_->handle_event({"no-such-event"}, SerializedEvent{support::Json::object()}, button, true));
}

TEST_F(Bridge, HostPayloadsReachHandlersAsTypedData) {
  std::uint64_t input = 0, button = 0;
  for (const auto& e : edits_of(batch_)) {
    if (e.op == ur::EditOp::NewListener && e.name == "input") input = e.id;
    if (e.op == ur::EditOp::NewListener && e.name == "mounted") button = e.id;
  }
  ASSERT_NE(input, 0u);
  auto files = std::make_shared<const NativeFileEngine>(std::vector<std::string>{"/tmp/a.txt", "/tmp/b\xff"});
  ASSERT_TRUE(tree_->handle_event({"input", "change"}, DesktopFileUploadForm{files}, input, true));
  EXPECT_EQ(seen_.form_names, (std::vector<std::string>{"input", "change"}));
  EXPECT_EQ(seen_.form_files, std::vector<std::string>{"/tmp/a.txt"});

  auto drag = support::parse_json(std::string(kMouse) + R"(,"has_files":true})");
  ASSERT_TRUE(drag);
  auto dropped = std::make_shared<const NativeFileEngine>(std::vector<std::string>{"/home/u/pic.png"});
  ASSERT_TRUE(tree_->handle_event({"drop"}, DesktopFileDragEvent{*drag, dropped}, input, true));
  EXPECT_EQ(seen_.drag_files, std::vector<std::string>{"/home/u/pic.png"});
  EXPECT_EQ(seen_.drag_x, 12);  // the page's own record of the drag

  ASSERT_TRUE(tree_->handle_event({"mounted"}, DesktopElement(button, desktop_, desktop_->query), button, false));
  EXPECT_EQ(seen_.mounted, button);
}

}  // namespace
