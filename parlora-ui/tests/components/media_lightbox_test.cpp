#include "kit.hpp"
#include "parlora_ui/components/media_lightbox.hpp"

using namespace parlora_ui;
using namespace parlora_ui::components;
using parlora_ui::test::env_with;
using parlora_ui::test::Page;
using ui_runtime::Callback;
using ui_runtime::component;
using ui_runtime::Element;

namespace {

struct Calls {
  int closed = 0;
  std::vector<std::size_t> navigated;
};

std::vector<MediaLightboxItem> items(std::size_t n) {
  const MediaLightboxKind kinds[] = {MediaLightboxKind::Image, MediaLightboxKind::Video, MediaLightboxKind::Audio,
                                     MediaLightboxKind::Pdf};
  std::vector<MediaLightboxItem> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back({"/folder/f" + std::to_string(i), "file " + std::to_string(i), "data:x;base64,AA" + std::to_string(i),
                   kinds[i % 4]});
  }
  return out;
}

Element lightbox(std::vector<MediaLightboxItem> list, std::size_t index, std::shared_ptr<Calls> calls) {
  return component(MediaLightbox,
                   MediaLightboxProps{std::move(list), index, Callback<void()>([calls] { ++calls->closed; }),
                                      Callback<void(std::size_t)>([calls](std::size_t i) { calls->navigated.push_back(i); })});
}

const std::string kRoot = "/uiroot/div[@role='dialog']";
const std::string kHeader = kRoot + "/div[1]";
const std::string kBody = kRoot + "/div[2]";

}  // namespace

TEST(MediaLightbox, EmptyListRendersNothing) {
  auto calls = std::make_shared<Calls>();
  Page page(env_with([calls](int) { return lightbox({}, 3, calls); }));
  EXPECT_EQ(page.html(), "<!--placeholder-->");
}

// The shown item, the counter and the positions offered, by list length and
// index: an index past the end shows the last item, and both ends wrap.
TEST(MediaLightbox, CounterAndNavigationByPosition) {
  struct Case {
    std::size_t count, index;
    std::string shown, counter;
    std::size_t previous, next;
  };
  const Case cases[] = {
      {5, 0, "file 0", "1 / 5", 4, 1},  {5, 4, "file 4", "5 / 5", 3, 0},  {5, 2, "file 2", "3 / 5", 1, 3},
      {12, 12, "file 11", "12 / 12", 10, 0}, {12, 400, "file 11", "12 / 12", 10, 0}, {2, 1, "file 1", "2 / 2", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counter + " index " + std::to_string(c.index));
    auto calls = std::make_shared<Calls>();
    Page page(env_with([calls, c](int) { return lightbox(items(c.count), c.index, calls); }));
    auto& app = page.app();
    page.html();
    const auto root = app.find_one(kRoot);
    EXPECT_EQ(app.dom().attribute(root, "aria-modal"), "true");
    EXPECT_EQ(app.dom().attribute(root, "aria-label"), "Media preview");
    EXPECT_EQ(app.dom().attribute(root, "tabindex"), "0");
    EXPECT_EQ(app.text(kHeader + "/p"), c.shown);
    EXPECT_EQ(app.text(kHeader + "/div/span"), c.counter);
    // Previous, Next and Close, in this order, after the counter.
    const auto buttons = app.find(kHeader + "/div/button");
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(app.dom().attribute(buttons[0], "title"), "Previous");
    EXPECT_EQ(app.dom().attribute(buttons[1], "title"), "Next");
    EXPECT_EQ(app.dom().attribute(buttons[2], "title"), "Close");

    app.click(kHeader + "//button[@title='Previous']");
    app.click(kHeader + "//button[@title='Next']");
    app.key_down(kRoot, "ArrowLeft");
    app.key_down(kRoot, "ArrowRight");
    app.key_down(kBody + "/div/*", "ArrowRight");  // from inside: the key bubbles up to the root
    EXPECT_EQ(calls->navigated, (std::vector<std::size_t>{c.previous, c.next, c.previous, c.next, c.next}));
    // The lightbox never moves itself: the owner did not pass a new index.
    EXPECT_EQ(app.text(kHeader + "/p"), c.shown);
    EXPECT_EQ(calls->closed, 0);
  }
}

TEST(MediaLightbox, OneItemOffersNoMovesButCloses) {
  auto calls = std::make_shared<Calls>();
  Page page(env_with([calls](int) { return lightbox(items(1), 7, calls); }));
  auto& app = page.app();
  page.html();
  EXPECT_EQ(app.text(kHeader + "/p"), "file 0");
  EXPECT_TRUE(app.find(kHeader + "//span").empty());
  ASSERT_EQ(app.find(kHeader + "//button").size(), 1u);
  app.key_down(kRoot, "ArrowLeft");
  app.key_down(kRoot, "ArrowRight");
  app.key_down(kRoot, "Enter");
  app.key_down(kRoot, " ");
  EXPECT_TRUE(calls->navigated.empty());
  EXPECT_EQ(calls->closed, 0);
  app.key_down(kRoot, "Escape");
  app.click(kHeader + "//button[@title='Close']");
  EXPECT_EQ(calls->closed, 2);
  // The close button draws the close glyph in its own size.
  EXPECT_EQ(app.dom().attribute(app.find_one(kHeader + "//button/svg"), "class"), "h-5 w-5");
}

// Each kind's element and what it carries; names and sources are outside
// input and stay attribute values and text.
TEST(MediaLightbox, MediaElementByKind) {
  const std::string hostile = "<img src=x onerror=alert(1)> \"q\" & \n line";
  struct Case {
    MediaLightboxKind kind;
    std::string xpath;
    std::vector<std::pair<std::string, std::string>> attrs;
  };
  const Case cases[] = {
      {MediaLightboxKind::Image, "img",
       {{"class", "max-h-[85vh] max-w-full object-contain"}, {"src", "data:image/png;base64,AA"}, {"alt", hostile}}},
      {MediaLightboxKind::Video, "video",
       {{"class", "max-h-[85vh] max-w-full bg-black object-contain"},
        {"src", "data:image/png;base64,AA"},
        {"controls", ""},
        {"autoplay", ""},
        {"playsinline", ""}}},
      {MediaLightboxKind::Audio, "div/audio",
       {{"class", "w-full"}, {"src", "data:image/png;base64,AA"}, {"controls", ""}, {"autoplay", ""}}},
      {MediaLightboxKind::Pdf, "iframe",
       {{"class", "h-[85vh] w-[min(56rem,95vw)] rounded-md bg-white"}, {"title", hostile}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xpath);
    auto calls = std::make_shared<Calls>();
    Page page(env_with([calls, c, hostile](int) {
      return lightbox({{"/p", hostile, "data:image/png;base64,AA", c.kind}}, 0, calls);
    }));
    auto& app = page.app();
    const std::string html = page.html();
    const std::string media = kBody + "/div/" + c.xpath;
    const auto id = app.find_one(media);
    for (const auto& [name, value] : c.attrs) EXPECT_EQ(app.dom().attribute(id, name), value) << name;
    // The wrapper holds the media element alone.
    EXPECT_EQ(app.find(kBody + "/div/*").size(), 1u);
    EXPECT_EQ(app.text(kHeader + "/p"), hostile);
    EXPECT_TRUE(app.find("//img[@onerror]").empty());
    EXPECT_EQ(html.find("<img src=x"), std::string::npos);
    if (c.kind == MediaLightboxKind::Audio) {
      // Its name twice: in the header and above the player.
      EXPECT_EQ(app.text(kBody + "/div/div/p"), hostile);
      EXPECT_EQ(app.dom().attribute(app.find_one(kBody + "/div/div"), "class"),
                "flex w-full max-w-lg flex-col gap-3 rounded-lg bg-white/10 p-6");
    }
    // A click on the media (or the audio panel) keeps it open; the dark area
    // beside it closes; the header outside its buttons does nothing.
    app.click(media);
    app.click(kBody + "/div");
    app.click(kHeader + "/p");
    app.click(kHeader);
    EXPECT_EQ(calls->closed, 0);
    app.click(kBody);
    EXPECT_EQ(calls->closed, 1);
  }
}

namespace {

// An owner as the explorer is one: it holds the list and the position,
// moves on `on_navigate` and stops rendering the lightbox on `on_close`.
struct OwnerProps {
  std::vector<MediaLightboxItem> list;
  friend bool operator==(const OwnerProps&, const OwnerProps&) = default;
};

Element Owner(const OwnerProps& p) {
  auto open = ui_runtime::use_signal(true);
  auto index = ui_runtime::use_signal<std::size_t>(1);
  auto ticks = ui_runtime::use_signal(0);
  Element page = ui_runtime::h("div");
  page.child(ui_runtime::h("button").attr("id", "tick").on("click", [ticks](ui_runtime::Event&) {
    ticks.with_mut([](int& t) { ++t; });
  }));
  page.child(ui_runtime::h("span").attr("id", "ticks").text_child(std::to_string(ticks.read())));
  if (open.read()) {
    page.child(component(MediaLightbox,
                         MediaLightboxProps{p.list, index.read(), Callback<void()>([open] { open.set(false); }),
                                            Callback<void(std::size_t)>([index](std::size_t i) { index.set(i); })}));
  }
  return page;
}

}  // namespace

TEST(MediaLightbox, FollowsItsOwner) {
  Page page(env_with([](int) { return component(Owner, OwnerProps{items(3)}); }));
  auto& app = page.app();
  const std::string root = "/uiroot/div/div[@role='dialog']";
  EXPECT_EQ(app.text(root + "/div[1]/p"), "file 1");
  EXPECT_EQ(app.renders("MediaLightbox"), 1u);
  // The owner rendering again with equal props leaves the lightbox alone.
  app.click("//*[@id='tick']");
  EXPECT_EQ(app.text("//*[@id='ticks']"), "1");
  EXPECT_EQ(app.renders("MediaLightbox"), 1u);

  app.click(root + "//button[@title='Next']");
  EXPECT_EQ(app.text(root + "/div[1]/p"), "file 2");
  EXPECT_EQ(app.text(root + "/div[1]/div/span"), "3 / 3");
  EXPECT_EQ(app.find(root + "/div[2]/div/div/audio").size(), 1u);
  app.key_down(root, "ArrowRight");
  EXPECT_EQ(app.text(root + "/div[1]/p"), "file 0");
  EXPECT_EQ(app.dom().attribute(app.find_one(root + "/div[2]/div/img"), "src"), "data:x;base64,AA0");
  app.key_down(root + "/div[2]/div/img", "ArrowLeft");
  EXPECT_EQ(app.text(root + "/div[1]/p"), "file 2");
  const std::string moved = page.html();

  // The moved lightbox is the page a fresh render at that position gives.
  Page fresh(env_with([](int) {
    auto calls = std::make_shared<Calls>();
    return ui_runtime::h("div")
        .child(ui_runtime::h("button").attr("id", "tick"))
        .child(ui_runtime::h("span").attr("id", "ticks").text_child("1"))
        .child(lightbox(items(3), 2, calls));
  }));
  EXPECT_EQ(moved, fresh.html());

  app.key_down(root, "Escape");
  EXPECT_TRUE(app.find(root).empty());
}

// The document frame loads a PDF's own data URL and nothing else: a data
// frame of HTML or SVG would run inside the page.
TEST(MediaLightbox, DocumentFrameLoadsOnlyAPdf) {
  const struct {
    std::string src;
    bool loaded;
  } cases[] = {
      {"data:application/pdf;base64,JVBERi0=", true},
      {"data:text/html;base64,PHNjcmlwdD4=", false},
      {"data:image/svg+xml;base64,PHN2Zz4=", false},
      {"data:application/pdf,%25PDF", false},
      {"javascript:alert(1)", false},
      {"https://example.org/x.pdf", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    auto calls = std::make_shared<Calls>();
    Page page(env_with([calls, c](int) { return lightbox({{"/p", "doc.pdf", c.src, MediaLightboxKind::Pdf}}, 0, calls); }));
    auto& app = page.app();
    const auto id = app.find_one("//iframe");
    EXPECT_EQ(app.dom().attribute(id, "src").has_value(), c.loaded);
    if (c.loaded) {
      EXPECT_EQ(app.dom().attribute(id, "src"), c.src);
    }
  }
}
