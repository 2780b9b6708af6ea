// QR images read back by independent tools: our SVG rendered by
// rsvg-convert and decoded by zbarimg, byte for byte; and the component's
// box, notices and full-screen view on the in-memory page.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fixture.hpp"
#include "qr_tools.hpp"
#include "real_codes.hpp"

using namespace parlora_ui;
using namespace parlora_ui::components;
using parlora_ui::test::env_with;
using parlora_ui::test::Page;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;

namespace {

namespace fs = std::filesystem;

using parlora_ui::test::run;
using parlora_ui::test::zbar;

fs::path scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("quarn-qr-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// What zbarimg reads in our SVG, drawn at three times its size.
std::optional<std::string> read_back(const std::string& svg, const std::string& name) {
  const fs::path in = scratch() / (name + ".svg");
  const fs::path png = scratch() / (name + ".png");
  std::ofstream(in, std::ios::binary) << svg;
  if (run("rsvg-convert -z 3 -o '" + png.string() + "' '" + in.string() + "'").status != 0) return std::nullopt;
  return zbar(png);
}

}  // namespace

TEST(QrCode, RoundTripsThroughIndependentTools) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<QrSvgError> error;
    std::uint32_t version = 0;  // 0: not checked
    std::uint32_t width = 0;
  };
  const std::vector<Case> cases = {
      {"blank", " \n\t\u3000", QrSvgError::Empty},
      {"empty", "", QrSvgError::Empty},
      {"hi", "hi", std::nullopt, 1, 261},
      {"blanks kept", "  hi \t", std::nullopt},
      {"kq1", parlora_ui::test::real_kq1_code(), std::nullopt},
      {"on1", parlora_ui::test::real_on1_code(), std::nullopt},
      {"utf8", "Gr\u00fc\u00dfe \u2014 \u65e5\u672c\u8a9e \U0001F600\U0001F389 \u20ac", std::nullopt},
      {"2331 bytes", std::string(2331, 'x'), std::nullopt, 40, 370},
      {"2332 bytes", std::string(2332, 'x'), QrSvgError::TooLarge},
      {"NUL", std::string("kq1:ab\0cd", 9), QrSvgError::TooLarge},
  };
  for (const Case& c : cases) {
    const auto svg = qr_svg(c.text);
    if (c.error) {
      ASSERT_FALSE(svg) << c.name;
      EXPECT_EQ(svg.error(), *c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(svg) << c.name;
    EXPECT_TRUE(svg->starts_with("<?xml version=\"1.0\" standalone=\"yes\"?>")) << c.name;
    EXPECT_TRUE(svg->ends_with("\"/></svg>")) << c.name;
    const auto pic = qr_picture(c.text);
    if (c.version != 0) {
      EXPECT_EQ(pic->version, c.version) << c.name;
      EXPECT_EQ(pic->width, c.width) << c.name;
      const std::string w = std::to_string(c.width);
      EXPECT_NE(svg->find("width=\"" + w + "\" height=\"" + w + "\" viewBox=\"0 0 " + w + " " + w + "\""),
                std::string::npos);
    }
    // The smallest whole module that makes the picture at least 240 pixels.
    EXPECT_GE(pic->width, 240u) << c.name;
    EXPECT_LT(pic->width / pic->module * (pic->module - 1), 240u) << c.name;
    EXPECT_EQ(read_back(*svg, c.name), c.text) << c.name;
  }
}

TEST(QrCode, SvgDrawsEachDarkModuleAsOneSquare) {
  const auto svg = qr_svg("hi");
  ASSERT_TRUE(svg);
  // Version 1: 21 modules, 9 pixels each, the first finder's corner at the quiet zone.
  EXPECT_NE(svg->find("<rect x=\"0\" y=\"0\" width=\"261\" height=\"261\" fill=\"#fff\"/><path fill=\"#000\" d=\"M36 36h9v9H36V36M45 36h9v9H45V36"),
            std::string::npos);
  EXPECT_NE(svg->find("xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\""), std::string::npos);
  EXPECT_NE(svg->find("shape-rendering=\"crispEdges\""), std::string::npos);
}

TEST(QrCode, BoxNoticesAndFullScreenView) {
  auto value = std::make_shared<std::string>("kq1:abc");
  Page page(env_with([value](int) {
    return h("div").child(component(QrCode, QrCodeProps{*value, "Your code", "box", ""}));
  }));
  auto& app = page.app();
  const auto bump = [&] {
    page.env().step.set(page.env().step.peek() + 1);
    page.settle();
  };
  EXPECT_EQ(app.find("//button[@id='box'][@title='Tap to enlarge']").size(), 1u);
  EXPECT_EQ(app.find("//button[@id='box']//*[local-name()='path']").size(), 1u);
  EXPECT_EQ(app.text("//p[contains(@class,'text-sm text-zv-muted')]"), "Your code");
  const char* dialog = "//div[@role='dialog'][@aria-label='QR code fullscreen']";
  struct Close {
    const char* how;
    std::function<void()> act;
  };
  const std::vector<Close> closes = {
      {"Escape", [&] { app.key_down(dialog, "Escape"); }},
      {"backdrop", [&] { app.click(dialog); }},
      {"close button", [&] { app.click("//button[@aria-label='Close']"); }},
      {"enlarged image", [&] { app.click("//button[@title='Tap to close']"); }},
  };
  for (const Close& c : closes) {
    app.click("//button[@id='box']");
    ASSERT_EQ(app.find(dialog).size(), 1u) << c.how;
    app.key_down(dialog, "Enter");
    ASSERT_EQ(app.find(dialog).size(), 1u) << c.how;
    c.act();
    EXPECT_TRUE(app.find(dialog).empty()) << c.how;
  }
  // A value without an image hides the open view; a later good value brings it back.
  app.click("//button[@id='box']");
  *value = std::string(2400, 'x');
  bump();
  EXPECT_TRUE(app.find(dialog).empty());
  EXPECT_EQ(app.text("//div[@id='box']/p"), "This code is too large to display \u2014 copy it instead");
  EXPECT_TRUE(app.find("//div[@id='box'][contains(@class,'cursor-pointer')]").empty());
  EXPECT_EQ(app.text("(//p[contains(@class,'text-sm text-zv-muted')])[last()]"), "Your code");
  *value = " \n ";
  bump();
  EXPECT_EQ(app.text("//div[@id='box']/p"), "Code isn't ready yet");
  *value = "kq1:def";
  bump();
  EXPECT_EQ(app.find(dialog).size(), 1u);
}

TEST(QrCode, GeneratedIdsDifferAndChangeAtEachRender) {
  Page page(env_with([](int) {
    return h("div")
        .child(component(QrCode, QrCodeProps{"a", "", "", ""}))
        .child(component(QrCode, QrCodeProps{"b", "", "", "flex"}));
  }));
  auto& app = page.app();
  const auto ids = [&] {
    std::vector<std::string> out;
    page.html();
    for (auto id : app.find("//button[starts-with(@id,'qr-host-')]")) out.push_back(*app.dom().attribute(id, "id"));
    return out;
  };
  const auto first = ids();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_NE(first[0], first[1]);
  EXPECT_TRUE(app.find("//p").empty());  // no caption element without a caption
  EXPECT_EQ(app.find("//button[@class='flex cursor-pointer']").size(), 1u);
  app.click("(//button[starts-with(@id,'qr-host-')])[1]");
  const auto second = ids();
  EXPECT_NE(second[0], first[0]);
  EXPECT_EQ(second[1], first[1]);  // the other box did not render again
}
