#include "kit.hpp"
#include "parlora_ui/components/atoms.hpp"
#include "parlora_ui/components/buttons.hpp"
#include "parlora_ui/components/icon.hpp"

using namespace parlora_ui;
using namespace parlora_ui::components;
using parlora_ui::test::env_with;
using parlora_ui::test::Page;
using ui_runtime::Callback;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;
using ui_runtime::text;

namespace {

std::string first_class(Page& page, const std::string& xpath) {
  return page.app().dom().attribute(page.app().find_one(xpath), "class").value_or("<none>");
}

}  // namespace

TEST(Icons, RenderTheGlyphAndItsClass) {
  Page page(env_with([](int step) {
    return h("div")
        .child(icon(IconKind::Call, ""))
        .child(icon(IconKind::Phone, ""))
        .child(icon(step == 0 ? IconKind::Add : IconKind::Close, "h-14 w-14"));
  }));
  const std::string html = page.html();
  const std::string call = "<svg:svg class=\"h-5 w-5\" fill=\"currentColor\" viewBox=\"0 0 24 24\"><svg:path d=\"" +
                           std::string(material_path(IconKind::Call)) + "\"></svg:path></svg:svg>";
  EXPECT_EQ(html, "<div>" + call + call + "<svg:svg class=\"h-14 w-14\" fill=\"currentColor\" viewBox=\"0 0 24 24\"><svg:path d=\"" +
                      std::string(material_path(IconKind::Add)) + "\"></svg:path></svg:svg></div>");
  const auto before = page.app().renders("Icon");
  page.env().step.set(1);
  page.settle();
  EXPECT_EQ(page.app().renders("Icon"), before + 1);  // only the changed icon
  EXPECT_NE(page.html().find(std::string(material_path(IconKind::Close))), std::string::npos);
}

TEST(Buttons, ClassesAndClicks) {
  auto clicks = std::make_shared<int>(0);
  Page page(env_with([clicks](int step) {
    MouseHandler on([clicks](ui_runtime::Event&) { ++*clicks; });
    return h("div")
        .child(component(Button, ButtonProps{ButtonVariant::Secondary, on, text("Cancel")}))
        .child(component(IconButton, IconButtonProps{IconKind::Search, "Find", "", on}))
        .child(component(IconButton, IconButtonProps{IconKind::Search, "Find", "h-8 w-8", on}))
        .child(component(Fab, FabProps{IconKind::Add, "New", step == 0 ? "" : "h-8 w-8", step == 1, on}));
  }));
  page.html();
  EXPECT_EQ(first_class(page, "/uiroot/div/button[1]"),
            "px-4 py-2 rounded-lg border border-slate-300 text-slate-700 font-semibold hover:bg-slate-100 active:scale-95 "
            "transition dark:border-zv-border-dark dark:text-zv-ink-dark dark:hover:bg-zv-header-dark");
  page.app().click("/uiroot/div/button[1]");
  EXPECT_EQ(*clicks, 1);
  EXPECT_EQ(first_class(page, "/uiroot/div/button[3]"), "h-8 w-8");
  EXPECT_EQ(page.app().dom().attribute(page.app().find_one("/uiroot/div/button[2]"), "title"), "Find");
  EXPECT_EQ(page.app().dom().attribute(page.app().find_one("/uiroot/div/button[4]"), "aria-expanded"), "false");
  page.env().step.set(1);
  page.settle();
  EXPECT_EQ(first_class(page, "/uiroot/div/button[4]"), "h-8 w-8 rotate-45");
  EXPECT_EQ(page.app().dom().attribute(page.app().find_one("/uiroot/div/button[4]"), "aria-label"), "New");
  page.app().click("/uiroot/div/button[4]");
  EXPECT_EQ(*clicks, 2);
}

TEST(Progress, ModesIconAndCancel) {
  auto cancelled = std::make_shared<int>(0);
  Page page(env_with([cancelled](int step) {
    Callback<void()> cancel([cancelled] { ++*cancelled; });
    return h("div")
        .child(component(ProgressIndicator,
                         ProgressIndicatorProps{"Fetching", ProgressMode::Determinate(step == 0 ? 0 : 200), "", std::nullopt,
                                                std::nullopt}))
        .child(component(ProgressIndicator, ProgressIndicatorProps{"Tor", ProgressMode::Indeterminate(), "line <b>",
                                                                   IconKind::Cloud, cancel}));
  }));
  page.html();
  auto& app = page.app();
  EXPECT_EQ(app.text("/uiroot/div/div[1]/div[1]/span[2]"), "0%");
  EXPECT_EQ(app.dom().attribute(app.find_one("/uiroot/div/div[1]/div[2]/div"), "style"), "width: 0%");
  EXPECT_TRUE(app.find("/uiroot/div/div[1]//button").empty());
  EXPECT_EQ(app.find("/uiroot/div/div[2]/div[1]/span").size(), 1u);  // no percentage
  EXPECT_TRUE(first_class(page, "/uiroot/div/div[2]/div[1]/button").starts_with("ml-auto "));
  EXPECT_EQ(app.text("/uiroot/div/div[2]/p"), "line <b>");
  app.click("/uiroot/div/div[2]/div[1]/button");
  EXPECT_EQ(*cancelled, 1);
  page.env().step.set(1);
  page.settle();
  EXPECT_EQ(app.text("/uiroot/div/div[1]/div[1]/span[2]"), "100%");
  EXPECT_EQ(app.dom().attribute(app.find_one("/uiroot/div/div[1]/div[2]/div"), "style"), "width: 100%");
  EXPECT_EQ(page.html().find("animate-spin"), page.html().rfind("animate-spin"));  // only the indeterminate spins
  EXPECT_EQ(ProgressMode::Indeterminate(), (ProgressMode{ProgressMode::Kind::Indeterminate, 7}));
  EXPECT_NE(ProgressMode::Determinate(1), ProgressMode::Determinate(2));
}

TEST(DisplayAtoms, AvatarsSkeletonsAndText) {
  Page page(env_with([](int) {
    return h("div")
        .child(component(Avatar, AvatarProps{"🙂", 12, AvatarSize::Medium}))
        .child(component(Avatar, AvatarProps{"<i>", 10, AvatarSize::XLarge}))
        .child(component(Avatar, AvatarProps{"x", 9, AvatarSize::Small}))
        .child(component(ListSkeleton, ListSkeletonProps{3, true}))
        .child(component(BodyText, BodyTextProps{text("body")}))
        .child(component(PlaceholderBody, PlaceholderBodyProps{"Nothing here yet."}));
  }));
  const std::string html = page.html();
  EXPECT_EQ(first_class(page, "/uiroot/div/div[1]"),
            "inline-flex shrink-0 items-center justify-center rounded-full text-white shadow-sm h-12 w-12 text-xl "
            "bg-violet-500");
  EXPECT_TRUE(first_class(page, "/uiroot/div/div[2]").ends_with("h-28 w-28 text-5xl bg-emerald-500"));
  EXPECT_TRUE(first_class(page, "/uiroot/div/div[3]").ends_with("bg-cyan-500"));
  EXPECT_EQ(page.app().text("/uiroot/div/div[2]/span"), "<i>");
  EXPECT_EQ(page.app().find("/uiroot/div/div[contains(@class,'px-3 py-3')]").size(), 3u);
  EXPECT_EQ(html.find("h-3 w-10 shrink-0"), std::string::npos);
  EXPECT_NE(html.find("animate-pulse rounded bg-zv-header dark:bg-zv-header-dark h-4 w-3/5"), std::string::npos);
  EXPECT_EQ(page.app().text("/uiroot/div/p"), "body");
  Page none(env_with([](int) { return component(ListSkeleton, ListSkeletonProps{0, false}); }));
  EXPECT_EQ(none.html(), "<!--placeholder-->");
}

TEST(Controls, SearchChipAndFormFieldsAreControlled) {
  struct Log {
    std::vector<std::string> texts;
    int chips = 0;
  };
  auto log = std::make_shared<Log>();
  Page page(env_with([log](int step) {
    TextHandler record([log](std::string t) { log->texts.push_back(std::move(t)); });
    return h("div")
        .child(component(SearchField, SearchFieldProps{"kept", "Search chats", record}))
        .child(component(FilterChip, FilterChipProps{"Unread", step == 1,
                                                     MouseHandler([log](ui_runtime::Event&) { ++log->chips; })}))
        .child(component(FormField, FormFieldProps{"", "v", "text", record}))
        .child(component(SelectField,
                         SelectFieldProps{"Transport", "b", {{"a", "A"}, {"b", "B"}, {"b", "B again"}}, record}))
        .child(component(TextAreaField, TextAreaFieldProps{"Notes", "", record, 6}));
  }));
  auto& app = page.app();
  page.html();
  app.input("//input[@type='search']", "new text");
  app.input("//input[@type='search']", "");
  EXPECT_EQ(log->texts, (std::vector<std::string>{"new text", ""}));
  EXPECT_EQ(app.dom().property(app.find_one("//input[@type='search']"), "value"), "kept");
  EXPECT_EQ(app.dom().attribute(app.find_one("//input[@type='search']"), "placeholder"), "Search chats");
  app.click("/uiroot/div/button");
  EXPECT_EQ(log->chips, 1);
  EXPECT_TRUE(first_class(page, "/uiroot/div/button").ends_with("hover:bg-zv-header dark:hover:bg-zv-header-dark"));
  page.env().step.set(1);
  page.settle();
  EXPECT_TRUE(first_class(page, "/uiroot/div/button").ends_with("border-transparent"));
  // The caption slot is empty without a label.
  EXPECT_TRUE(app.find("/uiroot/div/label[1]/span").empty());
  EXPECT_EQ(app.dom().attribute(app.find_one("/uiroot/div/label[1]/input"), "type"), "text");
  EXPECT_EQ(app.dom().property(app.find("//option")[1], "selected"), "true");
  EXPECT_EQ(app.dom().property(app.find("//option")[2], "selected"), "true");
  EXPECT_EQ(app.dom().property(app.find("//option")[0], "selected"), "false");
  app.dispatch("//select", "change", ui_runtime::testing::form_value("a"));
  EXPECT_EQ(log->texts.back(), "a");
  EXPECT_EQ(app.dom().attribute(app.find_one("//textarea"), "rows"), "6");
  page.html();
}

TEST(Rows, DevicesAndOutboundRows) {
  using data::models::PersonDevice;
  const std::vector<PersonDevice> devices = {{"d1", "Laptop", "linux", ""}, {"d2", "Phone", "android", "abc.onion"}};
  const std::vector<PeerOutboundRow> rows = {{"m1", "p1", -5, true}, {"m2", "p2", 7, false}};
  Page page(env_with([devices, rows](int) {
    return h("div")
        .child(h("section").attr("id", "own").child(own_device_rows(devices)))
        .child(h("section").attr("id", "contact").child(contact_device_rows(devices)))
        .child(component(DataTable, TableChildrenProps{component(TableBody, TableChildrenProps{outbound_rows(rows)})}))
        .child(h("section").attr("id", "none").child(own_device_rows({})));
  }));
  page.html();
  auto& app = page.app();
  EXPECT_EQ(app.find("//section[@id='own']/p").size(), 3u);
  EXPECT_EQ(app.text("//section[@id='own']/p[1]"), "Laptop · linux");
  EXPECT_EQ(app.find("//section[@id='contact']/p").size(), 5u);
  EXPECT_EQ(app.text("//section[@id='contact']/p[4]"), "onion abc.onion");
  EXPECT_EQ(app.text("//section[@id='contact']/p[2]"), "WebRTC d1");
  EXPECT_EQ(app.text("//tr[1]/td[3]"), "Yes");
  EXPECT_EQ(app.text("//tr[1]/td[4]"), "-5");
  EXPECT_NE(first_class(page, "//tr[1]").find("bg-emerald-500/10"), std::string::npos);
  EXPECT_EQ(first_class(page, "//tr[2]"), "border-b border-zv-border/70 last:border-0 dark:border-zv-border-dark/70");
  EXPECT_TRUE(app.find("//section[@id='none']/*").empty());
}

TEST(Atoms, AnIncrementalRenderEqualsAFreshOne) {
  test::expect_incremental_equals_fresh([](int step) {
    TextHandler ignore([](std::string) {});
    return h("div")
        .child(component(ProgressIndicator,
                         ProgressIndicatorProps{step == 0 ? "Fetching" : "Fetched",
                                                step == 0 ? ProgressMode::Indeterminate() : ProgressMode::Determinate(100),
                                                step == 0 ? "" : "done", std::nullopt, std::nullopt}))
        .child(component(Avatar, AvatarProps{"🙂", static_cast<std::size_t>(step), step == 0 ? AvatarSize::Small
                                                                                               : AvatarSize::Large}))
        .child(component(ListSkeleton, ListSkeletonProps{static_cast<std::size_t>(3 - 2 * step), step == 1}))
        .child(component(SelectField, SelectFieldProps{step == 0 ? "" : "Kind", step == 0 ? "a" : "b",
                                                       {{"a", "A"}, {"b", "B"}}, ignore}))
        .child(component(FormField, FormFieldProps{"Name", step == 0 ? "x" : "y", step == 0 ? "text" : "password", ignore}));
  });
}
