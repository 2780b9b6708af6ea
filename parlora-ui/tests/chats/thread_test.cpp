// The open conversation on the in-memory page: bubbles with their
// attachments and transfers, the thread's rows, search, read marking,
// replies and scrolling, both composers on the virtual clock, the header's
// calls and the attachments page.
#include <gtest/gtest.h>
#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "fixtures.hpp"
#include "kit.hpp"
#include "parlora_ui/components/chats.hpp"
#include "parlora_ui/components/icon.hpp"

// Cases name only the fields they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace parlora_ui;
using namespace parlora_ui::components;
using namespace parlora_ui::testing;
using components::CallKind;
using nav::NavTarget;
using test::env_with;
using test::Page;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;

// Picture data shared by the cases. The bubble test compares the `src` attribute with this whole
// string, so a picture has to reach the page unchanged.
constexpr const char* kPng = "data:image/png;base64,iVBORw0KGgo=";

// Takes the message by value and hands it back, so it can wrap `msg(...)` inside an initializer
// list. Only `day_label` changes. The thread puts a separator where this label differs from the
// one of the message listed before it.
Message with_day(Message m, std::string day) {
  m.day_label = std::move(day);
  return m;
}

// An empty `mime` makes the component judge the file by its name, so "a.pdf" with no type is still
// a document. A `data` of nullopt stands for a file whose bytes are not there, which is different
// from data that cannot be used.
MessageAttachment attachment(std::string name, std::string mime, std::optional<std::string> data, std::uint64_t size) {
  return MessageAttachment{std::move(name), std::move(mime), std::move(data), size};
}

// The cast of nearly every case. Ann's colour seed is what gives the amber classes the bubble and
// header cases look for. There is one reply text, so the timed reply in the composer test can only
// be "ok!". No contact 42 exists here, and the cases for a missing contact rely on that.
state::AppState people() {
  state::AppState s = state::AppState::empty();
  Contact ann = contact(1, "Ann", "live");
  ann.color_seed = 14;
  s.contacts = {ann, contact(2, "Bob"), contact(3, "Cleo")};
  s.reply_texts = {"ok!"};
  return s;
}

// Puts one bubble on a page of its own. The render closure copies the message and the flags, since
// the page renders after this function has returned. With `callbacks` false both handlers stay
// unset, and the Cancel and Reply buttons are then expected to be absent.
std::unique_ptr<Page> bubble(Message m, bool group = false, bool show_author = false, bool markdown = false,
                             bool callbacks = true, std::shared_ptr<std::vector<std::string>> log = nullptr) {
  // The closures copy this pointer, so a case that passes its own log sees what the page pushes. A
  // case without one still gets a vector, and a click never writes through null.
  if (!log) log = std::make_shared<std::vector<std::string>>();
  auto env = env_with(
      [=](int) {
        MessageBubbleProps p{m, group, show_author, markdown, std::nullopt, std::nullopt};
        if (callbacks) {
          p.on_cancel_transfer = ui_runtime::Callback<void(std::string)>([log](std::string id) { log->push_back("cancel " + id); });
          p.on_reply = ui_runtime::Callback<void(Message)>([log](Message r) { log->push_back("reply " + r.text); });
        }
        return component(MessageBubble, p);
      },
      people());
  return std::make_unique<Page>(env);
}

TEST(MessageBubble, SidesAuthorsTicksAndPlainText) {
  // The author label needs three things at once: a group, `show`, and a contact as author. The own
  // message has the first two and still gets none. An author missing from the contacts gets the
  // label element with the fallback colour and an empty text.
  struct Case {
    const char* name;
    MessageAuthor author;
    bool group, show;
    const char* row;           // alignment
    const char* label;         // author label class, nullptr: none
    bool ticks;
  };
  for (const Case& c : {Case{"own", own(), true, true, "justify-end", nullptr, true},
                        Case{"contact in a direct chat", from(1), false, true, "justify-start", nullptr, false},
                        Case{"contact opening a run", from(1), true, true, "justify-start", "text-amber-600", false},
                        Case{"contact inside a run", from(1), true, false, "justify-start", nullptr, false},
                        Case{"missing contact", from(42), true, true, "justify-start", "text-zv-teal", false}}) {
    // The text carries Markdown, an HTML tag, a line break and leading spaces together. The
    // `markdown` flag stays at its default of false, so all of it has to come back character for
    // character.
    auto page = bubble(msg(5, c.author, "**x** <img src=x onerror=alert(1)>\n  two", 1), c.group, c.show);
    auto& app = page->app();
    EXPECT_EQ(app.find(std::string("/uiroot/div[contains(@class,'") + c.row + "')]").size(), 1u) << c.name;
    const auto labels = app.find("//span[contains(@class,'mb-0.5 block')]");
    EXPECT_EQ(labels.size(), c.label ? 1u : 0u) << c.name;
    if (c.label) {
      EXPECT_NE(app.dom().attribute(labels[0], "class")->find(c.label), std::string::npos) << c.name;
      EXPECT_EQ(app.dom().text_content(labels[0]), c.author.contact_id == 1 ? "Ann" : "") << c.name;
    }
    // `local-name()` finds the drawing whatever namespace the element is in. The view box tells
    // the ticks from other icons, so the count is 1 for the own message and 0 for each contact's.
    EXPECT_EQ(app.find("//*[local-name()='svg'][@viewBox='0 0 16 15']").size(), c.ticks ? 1u : 0u) << c.name;
    // Markdown and markup stay literal: one text node, no element made.
    const auto p = app.find_one("//p[contains(@class,'whitespace-pre-wrap')]");
    EXPECT_EQ(app.dom().text_content(p), "**x** <img src=x onerror=alert(1)>\n  two");
    EXPECT_TRUE(app.find("//img").empty());
    EXPECT_TRUE(app.find("//strong").empty());
  }
}

// The message also carries an attachment and a quote, which a system message must leave out.
// Comparing the whole page instead of searching it makes any extra element fail the test, a footer
// or a Reply button included.
TEST(MessageBubble, SystemPillShowsOnlyItsText) {
  Message m = msg(1, sys(), "Ann joined", 1);
  m.attachment = attachment("a.pdf", "application/pdf", std::nullopt, 4);
  m.reply = ReplyQuote{"You", "q"};
  auto page = bubble(m);
  EXPECT_EQ(page->html(),
            "<div class=\"flex justify-center py-1\"><span class=\"rounded-lg bg-zv-header/80 px-3 py-1 text-center "
            "text-xs text-zv-muted dark:bg-zv-header-dark/80 dark:text-zv-muted-dark\">Ann joined</span></div>");
}

TEST(MessageBubble, TransferAndAttachmentByPhase) {
  struct Case {
    TransferPhase phase;
    bool progress, attachment, cancel;
  };
  // The progress bar goes only when the transfer is complete. The file's link shows once the
  // transfer has ended, well or not, so Failed and Cancelled show both. Cancel shows only while
  // there is something left to stop: Queued, Sending and Paused.
  for (const Case& c : {Case{TransferPhase::Queued, true, false, true}, Case{TransferPhase::Sending, true, false, true},
                        Case{TransferPhase::Paused, true, false, true}, Case{TransferPhase::Complete, false, true, false},
                        Case{TransferPhase::Failed, true, true, false}, Case{TransferPhase::Cancelled, true, true, false}}) {
    Message m = msg(1, own(), "", 1);
    m.attachment = attachment("doc.pdf", "application/pdf", "data:application/pdf;base64,JVBE", 3);
    // The transfer's id differs from the message's id 1, so the logged "cancel t-9" proves that
    // the callback gets the transfer's id.
    m.transfer = FileTransferView{"t-9", "doc.pdf", "application/pdf", 1, 3, c.phase, 1, 2};
    // A new log for each phase. A shared one would carry the cancel of Queued into the comparison
    // for Sending, which expects exactly one entry.
    auto log = std::make_shared<std::vector<std::string>>();
    auto page = bubble(m, false, false, false, true, log);
    auto& app = page->app();
    const int phase = static_cast<int>(c.phase);
    EXPECT_EQ(app.find("//div[@class='min-w-[12rem] max-w-full']").size(), c.progress ? 1u : 0u) << phase;
    EXPECT_EQ(app.find("//a[@download='doc.pdf']").size(), c.attachment ? 1u : 0u) << phase;
    EXPECT_EQ(app.find("//button[@title='Cancel']").size(), c.cancel ? 1u : 0u) << phase;
    // An empty text gives no text element; the footer is still there.
    EXPECT_TRUE(app.find("//p[contains(@class,'whitespace-pre-wrap')]").empty());
    EXPECT_EQ(app.find("//div[@class='mt-0.5 flex items-center justify-end gap-1']").size(), 1u);
    if (c.cancel) {
      app.click("//button[@title='Cancel']");
      EXPECT_EQ(*log, std::vector<std::string>{"cancel t-9"});
    }
  }
  // A picture under way: sharp for the sender, enlarged and blurred for the receiver.
  for (const bool mine : {true, false}) {
    Message m = msg(1, mine ? own() : from(1), "", 1);
    m.attachment = attachment("p.png", "image/png", kPng, 8);
    // Both rounds use the phase Receiving and the same data, so the difference in the picture's
    // classes can come only from the message's author.
    m.transfer = FileTransferView{"t", "p.png", "image/png", 4, 8, TransferPhase::Receiving, {}, {}};
    auto page = bubble(m, false, false, false, false);
    const auto img = page->app().find_one("//div[@class='relative mb-1 overflow-hidden rounded-md']/img");
    EXPECT_EQ(*page->app().dom().attribute(img, "class"),
              mine ? "max-h-72 w-full object-cover" : "max-h-72 w-full origin-center scale-110 object-cover blur-md");
    EXPECT_EQ(*page->app().dom().attribute(img, "src"), kPng);
    EXPECT_TRUE(page->app().find("//button[@title='Cancel']").empty());  // no cancel callback given
    EXPECT_TRUE(page->app().find("//button[text()='Reply']").empty());
  }
}

TEST(MessageBubble, ReplyButtonAndQuote) {
  Message m = msg(7, from(1), "hello", 1);
  // The quote's words differ from the message's own. The log must read "reply hello", which shows
  // that the callback receives the message under the button and not the one it quotes.
  m.reply = ReplyQuote{"You", "earlier words"};
  auto log = std::make_shared<std::vector<std::string>>();
  auto page = bubble(m, false, false, false, true, log);
  EXPECT_EQ(page->app().text("//div[contains(@class,'border-l-2')]/p[1]"), "You");
  EXPECT_EQ(page->app().text("//div[contains(@class,'border-l-2')]/p[2]"), "earlier words");
  page->app().click("//button[text()='Reply']");
  EXPECT_EQ(*log, std::vector<std::string>{"reply hello"});
}

TEST(MessageAttachmentPreview, PresentationByKindAndData) {
  struct Case {
    const char* name;
    MessageAttachment a;
    const char* xpath;  // what must be there
    std::size_t links;
  };
  // Each row names the one element its attachment must turn into. An upper-case extension counts
  // ("photo.JPG"), and so does a type without an extension ("clip"). Picture data that does not
  // have the form of one data URL falls back to the name as plain text. Missing data does the
  // same, except for a picture of size 0, which shows as being generated.
  const std::vector<Case> cases = {
      {"picture being generated", attachment("gen.png", "image/png", std::nullopt, 0),
       "//div[@aria-busy='true'][@aria-label='Generating image']", 0},
      {"picture", attachment("photo.JPG", "", kPng, 10), "//button[@title='View image']/img[@alt='photo.JPG']", 0},
      {"picture data that is not a data URL", attachment("x.png", "image/png", "https://evil.example/x.png", 10),
       "//span[text()='x.png']", 0},
      {"picture with a doubled prefix", attachment("x.png", "image/png", "data:image/png;base64,data:image/png;base64,AA", 1),
       "//span[text()='x.png']", 0},
      {"video without extension", attachment("clip", "video/mp4", "data:video/mp4;base64,AAAA", 2516582),
       "//video[@controls][@playsinline][@preload='metadata'][@src='data:video/mp4;base64,AAAA']", 0},
      {"video without data", attachment("clip.mp4", "", std::nullopt, 5), "//span[text()='clip.mp4']", 0},
      {"audio", attachment("v.ogg", "", "data:audio/ogg;base64,AAAA", 1536), "//audio[@controls][@preload='metadata']", 0},
      {"audio without data", attachment("v.ogg", "", std::nullopt, 1536), "//span[text()='v.ogg']", 0},
      {"pdf", attachment("a.pdf", "", "data:application/pdf;base64,JVBE", 0), "//a[@download='a.pdf'][text()='a.pdf']", 1},
      {"pdf without data", attachment("a.pdf", "", std::nullopt, 0), "//span[text()='a.pdf']", 0},
      {"text file by extension", attachment("notes.txt", "", "data:text/plain;base64,aGk=", 2), "//a[@download='notes.txt']", 1},
  };
  for (const Case& c : cases) {
    Page page(env_with([a = c.a](int) { return component(MessageAttachmentPreview, MessageAttachmentPreviewProps{a}); }));
    EXPECT_EQ(page.app().find(c.xpath).size(), 1u) << c.name << "\n" << page.html();
    // Counts every link on the page, so a video, an audio or a refused picture with a stray
    // download link fails even though its own element was found.
    EXPECT_EQ(page.app().find("//a").size(), c.links) << c.name;
  }
  Page video(env_with([](int) {
    return component(MessageAttachmentPreview,
                     MessageAttachmentPreviewProps{attachment("clip", "video/mp4", "data:video/mp4;base64,AAAA", 2516582)});
  }));
  // Sizes are shown in units of 1024 with one decimal: 2516582 / 1048576 is just under 2.4, hence
  // "2.4 MB". Below, 1536 / 1024 gives "1.5 KB".
  EXPECT_EQ(video.app().text("//p"), "clip \u00b7 2.4 MB");
  Page sizes(env_with([](int) {
    return component(MessageAttachmentPreview, MessageAttachmentPreviewProps{attachment("a.pdf", "", std::nullopt, 1536)});
  }));
  EXPECT_EQ(sizes.app().text("//span[contains(@class,'shrink-0')]"), "1.5 KB");
}

TEST(MessageAttachmentPreview, TheViewerOpensAndClosesOnce) {
  Page page(env_with([](int) {
    return component(MessageAttachmentPreview, MessageAttachmentPreviewProps{attachment("p.png", "image/png", kPng, 1)});
  }));
  auto& app = page.app();
  // The path asks for `tabindex='0'` as well, because the dialog must be able to take the focus to
  // receive keys. The Escape and Enter events below go straight to this element.
  const char* viewer = "//div[@role='dialog'][@aria-modal='true'][@tabindex='0']";
  app.click("//button[@title='View image']");
  ASSERT_EQ(app.find(viewer).size(), 1u);
  // The picture lies inside the dialog, whose own click closes it. A click on the picture would
  // bubble up and close the viewer if it were not held back.
  app.click(std::string(viewer) + "/img");  // the picture keeps it open
  EXPECT_EQ(app.find(viewer).size(), 1u);
  app.key_down(viewer, "Enter");
  EXPECT_EQ(app.find(viewer).size(), 1u);
  app.key_down(viewer, "Escape");
  EXPECT_TRUE(app.find(viewer).empty());
  // The viewer is opened again before each of the three ways to close it: Escape, the area around
  // the picture and the Close button. This also shows that closing leaves the preview ready to
  // open once more.
  app.click("//button[@title='View image']");
  app.click(viewer);  // the dark area around it
  EXPECT_TRUE(app.find(viewer).empty());
  app.click("//button[@title='View image']");
  app.click("//button[@title='Close']");
  EXPECT_TRUE(app.find(viewer).empty());
}

TEST(FileTransferProgress, BarIconAndCancel) {
  struct Case {
    const char* name;
    std::optional<std::string> mime;
    std::uint64_t done, total;
    TransferPhase phase;
    const char* percent;
    std::string_view glyph;  // an icon kind's table entry
    IconKind icon;
  };
  // The percentage is cut, not rounded: 999 of 1000 is 99.9 and shows "99%", so "100%" never
  // appears early. Five bytes of one is held at "100%", and a total of zero gives "0%" instead of
  // a division by zero. The icon follows the type if there is one, then the file's extension, and
  // is a plain document otherwise.
  for (const Case& c : {Case{"clip.webm", std::nullopt, 999, 1000, TransferPhase::Sending, "99%", {}, IconKind::Videocam},
                        Case{"bundle", "application/zip", 5, 1, TransferPhase::Receiving, "100%", {}, IconKind::CreateNewFolder},
                        Case{"blob", std::nullopt, 5, 0, TransferPhase::Paused, "0%", {}, IconKind::Description}}) {
    auto env = env_with([c](int) {
      return component(FileTransferProgress,
                       FileTransferProgressProps{c.name, c.done, c.total, c.phase, c.mime, std::nullopt, std::nullopt,
                                                 ui_runtime::Callback<void()>([] {})});
    });
    Page page(env);
    EXPECT_EQ(page.app().text("//span[contains(@class,'tabular-nums')]"), c.percent) << c.name;
    // Renders the expected icon alone and takes its markup from ` d="` on. The first 40 characters
    // are then looked up in the progress row, so the test follows the icon table without a copy of
    // any drawing.
    Page want(env_with([k = c.icon](int) { return h("div").child(icon(k, "h-5 w-5")); }));
    const std::string d = want.html().substr(want.html().find(" d=\""));
    EXPECT_NE(page.html().find(d.substr(0, 40)), std::string::npos) << c.name;
    EXPECT_EQ(page.app().find("//button[@title='Cancel']").size(), 1u);
  }
}

// --- The thread ---------------------------------------------------------

struct ThreadSetup {
  // A shared pointer, because `thread` copies the setup into its render closure. The copy writes
  // to the same vector the case holds.
  std::shared_ptr<std::vector<std::string>> sent = std::make_shared<std::vector<std::string>>();
  bool live = false;
  bool search = true;
};

// The page's step doubles as a switch between chats: 0 shows `chat_id`, any other value is itself
// the id of the chat to show. `step.set(7)` opens chat 7 and `step.set(0)` returns to the first. A
// chat with id 0 therefore cannot be reached through the step.
std::unique_ptr<Page> thread(state::AppState s, std::uint64_t chat_id, ThreadSetup setup = {}) {
  auto env = env_with(
      [chat_id, setup](int step) {
        MessageThreadProps p;
        p.chat_id = step == 0 ? chat_id : step;
        p.show_search = setup.search;
        // The handler stays unset unless `live` is asked for. The thread then shows its local
        // composer, the one with the voice message button and the timed reply, and the `Composer`
        // cases rely on this default.
        if (setup.live)
          p.on_send = ui_runtime::Callback<void(std::string)>([sent = setup.sent](std::string t) { sent->push_back(t); });
        return component(MessageThread, p);
      },
      std::move(s));
  return std::make_unique<Page>(env);
}

// The last message goes back to "Yesterday" on purpose: separators follow each change between
// neighbours, so the group shows three of them for two distinct days. Ann writes twice in a row
// (a1, a2), then around Bob and around the user, which gives runs of every kind the author labels
// depend on.
state::AppState a_day_chat() {
  state::AppState s = people();
  Chat g = group(7, "Team", {1, 2, 3},
                 {with_day(msg(1, from(1), "a1", 1), "Yesterday"), with_day(msg(2, from(1), "a2", 2), "Yesterday"),
                  with_day(msg(3, from(2), "b1", 3), "Today"), with_day(msg(4, from(1), "a3", 4), "Today"),
                  with_day(msg(5, own(), "mine", 5), "Today"), with_day(msg(6, from(1), "a4", 6), "Yesterday")});
  g.unread = 3;
  s.chats = {g, direct(1, {msg(20, from(1), "direct words", 7)})};
  return s;
}

// Returns the separators' texts from top to bottom. The class is compared whole, and its `py-2`
// keeps out the system pills, which are built alike but with `py-1`.
std::vector<std::string> separators(Page& p) {
  std::vector<std::string> out;
  for (auto id : p.app().find("//div[@class='flex justify-center py-2']/span")) out.push_back(p.app().dom().text_content(id));
  return out;
}

TEST(MessageThread, RowsSeparatorsAuthorsAndReadMarking) {
  auto page = thread(a_day_chat(), 7);
  auto& app = page->app();
  EXPECT_EQ(separators(*page), (std::vector<std::string>{"Yesterday", "Today", "Yesterday"}));
  // Authors open runs: a1 and b1 and a3 and a4 (after own "mine").
  std::vector<std::string> labelled;
  for (auto id : app.find("//span[contains(@class,'mb-0.5 block')]")) labelled.push_back(app.dom().text_content(id));
  EXPECT_EQ(labelled, (std::vector<std::string>{"Ann", "Bob", "Ann", "Ann"}));
  // Opening the chat marks it read: the cursor counts the contact messages.
  EXPECT_EQ(page->env().app.peek().chat(7)->unread, 0u);
  // Five messages come from contacts: a1, a2, b1, a3 and a4. The own message is not counted, and
  // the chat's `unread` of 3 plays no part in the number.
  EXPECT_EQ(page->env().app.peek().read_cursors.at(7), 5u);
  // Only the local assistant's contact messages render as Markdown.
  EXPECT_TRUE(app.find("//div[contains(@class,'zv-md')]").empty());
}

TEST(MessageThread, SearchFiltersRemembersAndSaysWhenNothingMatches) {
  auto page = thread(a_day_chat(), 7);
  auto& app = page->app();
  app.input("//input[@placeholder='Search this chat']", "A");
  // Upper-case "A" finds a1, a2, a3 and a4, so case is ignored. The stored text keeps the case as
  // typed.
  EXPECT_EQ(app.find("//p[contains(@class,'whitespace-pre-wrap')]").size(), 4u);
  EXPECT_EQ(page->env().app.peek().thread_texts.at(7), "A");
  // With a search the run comparison is with the previous listed message.
  EXPECT_EQ(app.find("//span[contains(@class,'mb-0.5 block')]").size(), 1u);
  app.input("//input[@placeholder='Search this chat']", "zzz");
  EXPECT_TRUE(separators(*page).empty());
  EXPECT_EQ(app.text("//p[contains(@class,'py-6')]"), "No messages match");
  app.input("//input[@placeholder='Search this chat']", "   ");
  // A search of blanks counts as none: all six messages return, and the saved entry is removed
  // instead of being kept as spaces.
  EXPECT_EQ(app.find("//p[contains(@class,'whitespace-pre-wrap')]").size(), 6u);
  EXPECT_TRUE(app.find("//p[contains(@class,'py-6')]").empty());
  EXPECT_FALSE(page->env().app.peek().thread_texts.contains(7));
  // Another chat loads its own search; coming back shows the saved one.
  app.input("//input[@placeholder='Search this chat']", "a3");
  page->env().step.set(1);
  page->settle();
  // Reads the property and not the attribute, since typing changes only the field's live value.
  // Chat 1 has no saved search, so the "a3" of chat 7 must not stay in the field.
  EXPECT_EQ(*app.dom().property(app.find_one("//input"), "value"), "");
  page->env().step.set(0);
  page->settle();
  EXPECT_EQ(*app.dom().property(app.find_one("//input"), "value"), "a3");
}

TEST(MessageThread, ReplyQuotesAndMissingChat) {
  state::AppState s = a_day_chat();
  // Both messages have an empty text. The first is quoted by its attachment's name behind a
  // paperclip; the second has nothing to quote and gives an empty quote, which is still stored as
  // a draft.
  s.chats[0].messages.push_back(msg(30, from(2), "", 9));
  s.chats[0].messages.back().attachment = attachment("scan.pdf", "", std::nullopt, 1);
  s.chats[0].messages.push_back(msg(31, from(2), "", 10));
  auto page = thread(s, 7);
  auto& app = page->app();
  const auto replies = app.find("//button[text()='Reply']");
  // Six messages from `a_day_chat` and the two added here. The own message offers Reply too, so
  // the button's index equals the message's index in the list.
  ASSERT_EQ(replies.size(), 8u);
  app.dispatch_to(replies[6], "click", ui_runtime::MouseData{});
  EXPECT_EQ(page->env().app.peek().reply_drafts.at(7), (ReplyQuote{"Bob", "\U0001F4CE scan.pdf"}));
  app.dispatch_to(replies[7], "click", ui_runtime::MouseData{});
  EXPECT_EQ(page->env().app.peek().reply_drafts.at(7), (ReplyQuote{"Bob", ""}));
  // Each Reply replaces the draft left by the one before. The message with words comes last,
  // because the composer check below needs a quote it can read.
  app.dispatch_to(replies[0], "click", ui_runtime::MouseData{});
  EXPECT_EQ(page->env().app.peek().reply_drafts.at(7), (ReplyQuote{"Ann", "a1"}));
  // The composer shows the waiting quote and "✕" clears it.
  EXPECT_EQ(app.text("//div[contains(@class,'mb-2 flex items-start')]//p[2]"), "a1");
  app.click("//button[@title='Clear quote']");
  EXPECT_FALSE(page->env().app.peek().reply_drafts.contains(7));

  auto missing = thread(a_day_chat(), 99);
  EXPECT_EQ(missing->html(), "<div class=\"flex flex-1 items-center justify-center text-zv-muted\">Chat not found.</div>");
  // Opening an id without a chat must leave the state as it was. A cursor written here would be an
  // entry for a chat that does not exist.
  EXPECT_FALSE(missing->env().app.peek().read_cursors.contains(99));
}

TEST(MessageThread, FollowsItsEndAndCountsWhatArrivesAwayFromIt) {
  auto page = thread(a_day_chat(), 7);
  auto& app = page->app();
  // Counts all scrolls since the page was made, so the expected numbers below only go up, and an
  // unchanged number means that nothing scrolled in between.
  auto scrolls = [&] { return app.elements().scrolls().size(); };
  // Writes into the list directly, as a message from outside would arrive. The thread scrolls on a
  // timer after the render, so the clock is moved by 200 ms before a case looks at the count.
  auto arrive = [&](std::uint64_t id, std::string text) {
    page->env().app.with_mut([&](state::AppState& s) { s.chats[0].messages.push_back(msg(id, from(2), text, 20)); });
    page->settle();
    app.advance(200);
  };
  // Visibility reports are dispatched by hand, so the thread believes whatever the last call said.
  // A case that needs the user at the end, or away from it, has to say so first.
  auto end_in_view = [&](bool in_view) {
    const auto end = app.find("//div[@data-thread-end]");
    ASSERT_EQ(end.size(), 1u);
    ui_runtime::VisibleData v;
    v.is_intersecting = in_view;
    v.intersection_ratio = in_view ? 1 : 0;
    app.dispatch_to(end[0], "visible", v);
    page->settle();
  };
  const std::string jump = "//button[contains(text(),'new message')]";
  app.advance(200);
  EXPECT_EQ(scrolls(), 1u);  // the first run jumps to the end
  EXPECT_EQ(app.elements().scrolls().back().second, ui_runtime::ScrollBehavior::Instant);
  // At the end, what arrives is followed.
  arrive(40, "new");
  EXPECT_EQ(scrolls(), 2u);
  EXPECT_TRUE(app.find(jump).empty());
  // The end leaving the view while the thread scrolls to it is the new
  // rows' doing: the thread still follows.
  page->env().app.with_mut([](state::AppState& s) { s.chats[0].messages.push_back(msg(41, from(2), "newer", 20)); });
  page->settle();
  // The report must come between the render and the timed scroll. Sent after `advance(200)` it
  // would mean that the user scrolled away, as it does in the next step, and the following
  // messages would be counted instead of followed.
  end_in_view(false);
  app.advance(200);
  EXPECT_EQ(scrolls(), 3u);
  end_in_view(true);
  // Scrolled up by the user, what arrives is counted for the jump instead.
  end_in_view(false);
  arrive(42, "while away");
  arrive(43, "still away");
  // The two arrivals leave the count at 3. Scrolling now would pull the user away from what they
  // are reading.
  EXPECT_EQ(scrolls(), 3u);
  EXPECT_EQ(app.text(jump), "2 new messages \u2193");
  // The jump scrolls to the end, smoothly, and goes.
  app.click(jump);
  app.advance(200);
  EXPECT_EQ(scrolls(), 4u);
  EXPECT_EQ(app.elements().scrolls().back().second, ui_runtime::ScrollBehavior::Smooth);
  EXPECT_TRUE(app.find(jump).empty());
  // Reaching the end by scrolling clears it too.
  end_in_view(false);
  arrive(44, "once more");
  EXPECT_EQ(app.text(jump), "1 new message \u2193");
  end_in_view(true);
  EXPECT_TRUE(app.find(jump).empty());
  // The user's own message always scrolls to the end.
  end_in_view(false);
  // The last report says that the end is out of view, so a contact's message would only be counted
  // here. The user's own message scrolls all the same.
  page->env().app.with_mut([](state::AppState& s) { s.send_message(7, "mine again"); });
  page->settle();
  app.advance(200);
  EXPECT_EQ(scrolls(), 5u);
  // A reply being typed is followed as it grows.
  page->env().app.with_mut([](state::AppState& s) {
    // The number of messages does not change from here on. Only the last text grows, from 10
    // characters to 25, so the scroll that follows the second write comes from the text's growth
    // and not from a new row.
    s.typing_chat = 7;
    s.chats[0].messages.back().text = "0123456789";
  });
  page->settle();
  app.advance(200);
  EXPECT_EQ(scrolls(), 6u);
  page->env().app.with_mut([](state::AppState& s) { s.chats[0].messages.back().text = std::string(25, 'x'); });
  page->settle();
  app.advance(200);
  EXPECT_EQ(scrolls(), 7u);
  EXPECT_EQ(app.find("//div[contains(@class,'rounded-tl-none bg-zv-incoming px-4 py-3')]").size(), 1u);
}

// A thread long enough for its rows to span several groups: after each
// write the page shows what a fresh page of the same state shows, so a
// change in any group, and a day or author carried over a group's edge,
// reaches the screen.
TEST(MessageThread, ALongThreadFollowsWritesAnywhereInIt) {
  state::AppState s = people();
  std::vector<Message> ms;
  for (std::uint64_t id = 1; id <= 1200; ++id) {
    // The test for the own message comes first, so id 14 is the user's although it is even. The
    // other even ids are Ann's and the odd ones Bob's, which changes the author at almost every
    // row.
    const MessageAuthor who = id % 7 == 0 ? own() : from(id % 2 == 0 ? 1 : 2);
    ms.push_back(with_day(msg(id, who, "message number " + std::to_string(id) + " of the long thread", id),
                          id <= 600 ? "Yesterday" : "Today"));
  }
  s.chats = {group(7, "Team", {1, 2, 3}, std::move(ms))};
  auto page = thread(s, 7);
  using Write = std::function<void(MessageList&)>;
  // The writes run in order on one page and each builds on the state the last one left: the list
  // grows from 1200 to 1201 messages, and the final erase leaves 1196. Indices count from 0, so
  // `m[543]` is id 544, by Ann until the write; given to Bob it has his messages on both sides.
  const std::vector<std::pair<const char*, Write>> writes = {
      {"append past the list's room", [](auto& m) { m.push_back(msg(5000, from(1), "appended", 5000)); }},
      {"text early", [](auto& m) { m[3].text = "an edited text that is longer than it was before"; }},
      {"delivery in the middle", [](auto& m) { m[700].delivery = DeliveryStatus::Read; }},
      {"short text of the same length", [](auto& m) { m[900].time_label = "10:01"; }},
      {"day at a group's edge", [](auto& m) { m[511].day_label = "Monday"; }},
      {"author at a run's edge", [](auto& m) { m[543].author = from(2); }},  // as the next one
      {"reply quote", [](auto& m) { m[1000].reply = ReplyQuote{"Ann", "quoted"}; }},
      {"remove from the front", [](auto& m) { m.erase(m.begin(), m.begin() + 5); }},
  };
  for (const auto& [what, write] : writes) {
    SCOPED_TRACE(what);
    page->env().app.with_mut([&](state::AppState& st) { write(st.chat(7)->messages); });
    page->settle();
    // The state is copied into the second page, which has no earlier render to build on. Its
    // markup is the standard for a page that has gone through every write so far.
    auto fresh = thread(page->env().app.peek(), 7);
    EXPECT_EQ(page->html(), fresh->html());
  }
  // A search lists matches from every group, with their own separators.
  page->app().input("//input[@placeholder='Search this chat']", "number 11");
  // The ids that start with 11 are 11 itself, 110 to 119 and 1100 to 1199: 1 + 10 + 100 = 111.
  // None of them was edited or erased above. The first eleven are from "Yesterday", the rest from
  // "Today".
  EXPECT_EQ(page->app().find("//p[contains(@class,'whitespace-pre-wrap')]").size(), 111u);
  EXPECT_EQ(separators(*page), (std::vector<std::string>{"Yesterday", "Today"}));
}

// The thread stamps again only the runs from the first message a change of
// the list may have touched since its last render. Whatever wrote the list,
// and however, the page shows what a fresh page of the same state shows.
TEST(MessageThread, ARenderAfterAnyWriteEqualsAFreshOne) {
  state::AppState s = people();
  std::vector<Message> ms;
  for (std::uint64_t id = 1; id <= 300; ++id)
    ms.push_back(with_day(msg(id, id % 5 == 0 ? own() : from(id % 2 == 0 ? 1 : 2), "line " + std::to_string(id), id),
                          id <= 150 ? "Yesterday" : "Today"));
  std::vector<Message> other;
  for (std::uint64_t id = 1001; id <= 1040; ++id) other.push_back(msg(id, from(1), "other " + std::to_string(id), id));
  s.chats = {group(7, "Team", {1, 2, 3}, std::move(ms)), direct(1, std::move(other))};
  auto page = thread(s, 7);
  // This is the state's signal, not the page's test driver, which many other cases also call
  // `app`. Here the driver is reached through `page->app()`.
  auto& app = page->env().app;
  // Looks the list up again at every use. Some writes below move the list out, swap it or set a
  // whole new state, and a reference kept from before would then lead to the wrong list.
  auto team = [](state::AppState& st) -> MessageList& { return st.chat(7)->messages; };
  using Write = std::function<void()>;
  // One page lives through all of these writes, and each starts from what the ones before it left.
  // What is tried is less the content than the way of writing: single elements, moves, swaps, a
  // new list and a whole new state each have to tell the thread where its rows changed.
  const std::vector<std::pair<const char*, Write>> writes = {
      {"replaced in the middle",
       [&] { app.with_mut([&](state::AppState& st) { team(st)[150] = msg(9000, own(), "a replacement", 150); }); }},
      {"two writers before one render",
       [&] {
         app.with_mut([&](state::AppState& st) { team(st).push_back(msg(301, from(1), "appended", 301)); });
         // A second `with_mut` with no settle between the two. The next render has to cover both
         // writes, and the later one lies earlier in the list, so the place of the last change
         // alone would not be enough.
         app.with_mut([&](state::AppState& st) { team(st)[40].text = "edited by a second writer"; });
       }},
      {"removed from the middle", [&] { app.with_mut([&](state::AppState& st) { team(st).erase(team(st).cbegin() + 100); }); }},
      {"the same id twice",
       [&] {
         app.with_mut([&](state::AppState& st) {
           // The new message reuses an id from the front of the list. Rows can therefore not be
           // told apart by id alone.
           team(st).push_back(msg(77, from(2), "a second 77", 302));
           team(st).find(77)->text = "the first 77";
         });
       }},
      {"the last dropped and another put in its place",
       [&] {
         app.with_mut([&](state::AppState& st) {
           // The list is as long after this write as before it, so a comparison of lengths cannot
           // notice it.
           team(st).pop_back();
           team(st).push_back(msg(303, own(), "in its place", 303));
         });
       }},
      {"more changes than the list keeps",
       [&] {
         app.with_mut([&](state::AppState& st) {
           // The edit near the front is the oldest of 41 changes made within one `with_mut`, the
           // other forty being on the last message. When the thread next renders, the early edit
           // has to count even if it is no longer among the changes kept.
           team(st)[5].text = "early in a long burst";
           for (int i = 0; i < 40; ++i) team(st).back().text += "!";
         });
       }},
      {"moved out, written and moved back",
       [&] {
         app.with_mut([&](state::AppState& st) {
           // The write to `held[60]` happens while the list is outside the chat. What the list
           // knows of its changes has to travel with it through both moves.
           MessageList held = std::move(team(st));
           held[60].author = own();
           team(st) = std::move(held);
         });
       }},
      {"swapped with another chat's", [&] { app.with_mut([&](state::AppState& st) { std::swap(team(st), st.chat(1)->messages); }); }},
      {"swapped back", [&] { app.with_mut([&](state::AppState& st) { std::swap(team(st), st.chat(1)->messages); }); }},
      {"a new list of the same length",
       [&] {
         // The copy has the same length and the same messages but one. Being a new vector it
         // brings no record of that change, so the thread cannot take it for the list it last
         // rendered.
         app.with_mut([&](state::AppState& st) {
           std::vector<Message> fresh(team(st).begin(), team(st).end());
           fresh[200].text = "from a refresh";
           team(st) = std::move(fresh);
         });
       }},
      {"the whole state set again", [&] {
         // Works on a copy of the whole state and then sets it. The changed day reaches the thread
         // through a list that was never written in place.
         state::AppState next = app.peek();
         next.chat(7)->messages[250].day_label = "Monday";
         app.set(std::move(next));
       }},
  };
  for (const auto& [what, write] : writes) {
    SCOPED_TRACE(what);
    write();
    page->settle();
    EXPECT_EQ(page->html(), thread(app.peek(), 7)->html());
  }
  // Writes while a search lists other rows reach the rows once it ends.
  page->app().input("//input[@placeholder='Search this chat']", "line 1");
  app.with_mut([&](state::AppState& st) { team(st)[team(st).size() - 20].text = "written during a search"; });
  page->settle();
  page->app().input("//input[@placeholder='Search this chat']", "");
  EXPECT_EQ(page->html(), thread(app.peek(), 7)->html());
  // Equal pages alone would also pass if both lacked the message, so its text is looked for as
  // well.
  EXPECT_NE(page->html().find("written during a search"), std::string::npos);
}

// A thread of 10 000 messages places only a window of its last ones, and
// more above them each time the user scrolls up to the window's top edge;
// the search, the follow rule, the jump to what arrived and the read marking
// still reach every message.
TEST(MessageThread, ALongThreadPlacesAWindowThatGrowsAsTheUserScrollsUp) {
  constexpr std::uint64_t kCount = 10000;
  state::AppState s = people();
  std::vector<Message> ms;
  for (std::uint64_t id = 1; id <= kCount; ++id) {
    // Every third message is the user's, which leaves 10000 - 3333 = 6667 from the contact. This
    // is the cursor expected when the chat opens, although only 120 messages are placed.
    ms.push_back(with_day(msg(id, id % 3 == 0 ? own() : from(1), "message " + std::to_string(id) + " of the long thread", id),
                          id <= kCount / 2 ? "Yesterday" : "Today"));
  }
  Chat c = direct(1, std::move(ms));
  // `direct(1, ...)` builds a chat with contact 1; the id is then changed to 7. Chat id and
  // contact id differ from here on, so one used in place of the other would show.
  c.id = 7;
  c.unread = 4;
  s.chats = {c, direct(2, {msg(kCount + 100, from(2), "another chat", 1)})};
  auto page = thread(s, 7);
  auto& app = page->app();
  const std::string bubbles = "//p[contains(@class,'whitespace-pre-wrap')]";
  auto texts = [&] {
    std::vector<std::string> out;
    for (auto id : app.find(bubbles)) out.push_back(app.dom().text_content(id));
    return out;
  };
  // Compares the whole text. A search for a part would take "message 1000" for a match of "message
  // 100".
  auto shown = [&](std::uint64_t id) {
    const auto t = texts();
    return std::find(t.begin(), t.end(), "message " + std::to_string(id) + " of the long thread") != t.end();
  };
  auto in_view = [&](const std::string& what, bool visible) {
    const auto at = app.find(what);
    // `ASSERT_EQ` returns from the lambda only, so the test goes on after a failure here. The page
    // must hold exactly one marker of the kind asked for, and asking for the top one when the
    // window already reaches the first message fails.
    ASSERT_EQ(at.size(), 1u) << what;
    ui_runtime::VisibleData v;
    v.is_intersecting = visible;
    v.intersection_ratio = visible ? 1 : 0;
    app.dispatch_to(at[0], "visible", v);
    page->settle();
  };
  const std::string top = "//div[@data-thread-more]";
  const std::string end = "//div[@data-thread-end]";
  // A contact's message, unread as it arrives.
  auto arrive = [&](std::uint64_t id) {
    // The message is written straight into the list, so `unread` is raised by hand. The thread has
    // to bring it back to 0 because the chat is open.
    page->env().app.with_mut([&](state::AppState& st) {
      st.chat(7)->messages.push_back(msg(id, from(1), "message " + std::to_string(id) + " of the long thread", id));
      st.chat(7)->unread += 1;
    });
    page->settle();
    app.advance(200);
  };
  // Walks the whole list, not the page, and so gives a count of its own to hold against the read
  // cursor, whatever the window shows.
  auto contact_messages = [&] {
    std::uint32_t n = 0;
    for (const Message& m : page->env().app.peek().chat(7)->messages) n += m.author.is_contact() ? 1 : 0;
    return n;
  };

  // Opened: the last 120 only, and the whole chat read. The day began above
  // the window: its separator waits there.
  EXPECT_EQ(texts().size(), 120u);
  // A limit on all elements of the page. Rows that were built but hidden would pass the text count
  // in some form, but 10000 of them could not stay under 1500 elements.
  EXPECT_LT(app.find("//*").size(), 1500u);
  EXPECT_TRUE(shown(kCount));
  EXPECT_TRUE(shown(kCount - 119));
  EXPECT_FALSE(shown(kCount - 120));
  EXPECT_TRUE(separators(*page).empty());
  EXPECT_EQ(page->env().app.peek().read_cursors.at(7), contact_messages());
  // The window's top in view while the opening scrolls to the end is the
  // opening's doing: nothing grows.
  in_view(top, true);
  EXPECT_EQ(texts().size(), 120u);
  // Lets the opening scroll finish. Only after this is a report from the window's top taken as the
  // user's own scrolling, so the same call that did nothing above now adds 120 rows.
  app.advance(200);

  // Scrolled up to the top edge: 120 more each time, the rows already
  // placed kept as they were.
  in_view(top, true);
  EXPECT_EQ(texts().size(), 240u);
  EXPECT_TRUE(shown(kCount - 239));
  EXPECT_FALSE(shown(kCount - 240));
  in_view(top, false);  // what the new edge reports first changes nothing
  EXPECT_EQ(texts().size(), 240u);
  in_view(top, true);
  EXPECT_EQ(texts().size(), 360u);
  // Still the one scroll of the opening. Adding rows at the top must not move the thread to its
  // end.
  EXPECT_EQ(app.elements().scrolls().size(), 1u);

  // Away from the end, what arrives is placed below and counted for the
  // jump; the window's top stays where it is.
  in_view(end, false);
  for (std::uint64_t id : {kCount + 1, kCount + 2}) {
    arrive(id);
  }
  // 360 placed rows and the two that arrived. The window keeps its first message, 9641, instead of
  // dropping rows at the top, which would shift what the user is reading.
  EXPECT_EQ(texts().size(), 362u);
  EXPECT_TRUE(shown(kCount - 359));
  EXPECT_EQ(app.text("//button[contains(text(),'new message')]"), "2 new messages \u2193");
  EXPECT_EQ(app.elements().scrolls().size(), 1u);
  // What arrived in the open chat is read, beyond the window too.
  EXPECT_EQ(page->env().app.peek().read_cursors.at(7), contact_messages());
  EXPECT_EQ(page->env().app.peek().chat(7)->unread, 0u);
  // The jump reaches the end and the window holds the last 120 again.
  app.click("//button[contains(text(),'new message')]");
  app.advance(200);
  EXPECT_EQ(app.elements().scrolls().size(), 2u);
  // The target is the end marker itself. It is looked up after the jump, since the window has been
  // cut back to 120 rows by then.
  EXPECT_EQ(app.elements().scrolls().back().first, app.find_one(end));
  EXPECT_EQ(texts().size(), 120u);
  EXPECT_TRUE(shown(kCount + 2));
  EXPECT_TRUE(app.find("//button[contains(text(),'new message')]").empty());
  // The jump scrolled, but no report has said so yet. Without this one the next arrival would not
  // find the thread at its end.
  in_view(end, true);
  // At the end, what arrives is followed, and the window moves with it.
  arrive(kCount + 3);
  EXPECT_EQ(app.elements().scrolls().size(), 3u);
  EXPECT_EQ(texts().size(), 120u);
  EXPECT_TRUE(shown(kCount + 3));
  // The window now runs from message 9884 to 10003. Comparing inside `EXPECT_TRUE` keeps a failure
  // from printing both pages in full.
  EXPECT_TRUE(page->html() == thread(page->env().app.peek(), 7)->html());

  // A search reaches a message far above the window, with its own day.
  app.input("//input[@placeholder='Search this chat']", "message 5 of");
  EXPECT_EQ(texts(), (std::vector<std::string>{"message 5 of the long thread"}));
  EXPECT_EQ(separators(*page), (std::vector<std::string>{"Yesterday"}));
  // The one match is also the first, so nothing is left above it and the marker that would ask for
  // more is not placed.
  EXPECT_TRUE(app.find(top).empty());
  // A search that matches more than the window lists a window of its
  // matches, which grows the same way, back to the first: 1, 10 to 19, 100
  // to 199, 1000 to 1999 and 10000 to 10003.
  app.input("//input[@placeholder='Search this chat']", "message 1");
  EXPECT_EQ(texts().size(), 120u);
  std::size_t grown = 0;
  // The marker goes when the first match is placed. The limit of 20 ends the loop if it never
  // does.
  while (!app.find(top).empty() && grown < 20) {
    in_view(top, true);
    ++grown;
  }
  // 1 + 10 + 100 + 1000 + 4 makes 1115 matches. After eight steps 120 + 8 * 120 = 1080 are placed,
  // still short; the ninth asks for 1200 and gets the 1115 there are.
  EXPECT_EQ(grown, 9u);
  EXPECT_EQ(texts().size(), 1115u);
  EXPECT_TRUE(shown(1));
  EXPECT_EQ(separators(*page), (std::vector<std::string>{"Yesterday", "Today"}));
  // The search ended, the thread shows its last messages again.
  app.input("//input[@placeholder='Search this chat']", "");
  EXPECT_EQ(texts().size(), 120u);
  EXPECT_TRUE(shown(kCount + 3));
  // Grown, then another chat and back: it opens with its last 120 again.
  in_view(end, false);
  in_view(top, true);
  EXPECT_EQ(texts().size(), 240u);
  // Step 2 shows chat 2, whose single message must stand alone. The grown size belongs to the
  // visit and not to the chat, so coming back starts at 120.
  page->env().step.set(2);
  page->settle();
  EXPECT_EQ(texts(), (std::vector<std::string>{"another chat"}));
  page->env().step.set(0);
  page->settle();
  EXPECT_EQ(texts().size(), 120u);
}

TEST(MessageThread, AssistantPrompts) {
  state::AppState s = people();
  // Has to come before the next line, which uses the chat it makes without checking for null.
  s.ensure_local_ai_chat();
  s.chat(kLocalAiId)->messages.push_back(msg(1, from(kLocalAiId), "**bold**", 1));
  struct Case {
    std::optional<std::string> summary;
    std::optional<std::string> question;
    bool answer;
    bool banner, card;
  };
  // An empty summary counts as none, and so does an empty question. The card also needs the answer
  // handler: the second case has a question but no way to answer it, so no card appears.
  for (const Case& c : {Case{"Run ls", "Which?", true, true, true}, Case{"", "Which?", false, false, false},
                        Case{std::nullopt, "", true, false, false}}) {
    auto log = std::make_shared<std::vector<std::string>>();
    auto env = env_with([c, log](int) {
      MessageThreadProps p;
      p.chat_id = kLocalAiId;
      p.confirm_summary = c.summary;
      p.on_confirm_accept = ui_runtime::Callback<void()>([log] { log->push_back("accept"); });
      p.clarify_question = c.question;
      p.clarify_options = {"one", "two"};
      if (c.answer) p.on_clarify_answer = ui_runtime::Callback<void(std::string)>([log](std::string a) { log->push_back(a); });
      return component(MessageThread, p);
    }, s);
    Page page(env);
    EXPECT_EQ(page.app().find("//button[text()='Apply']").size(), c.banner ? 1u : 0u);
    EXPECT_EQ(page.app().find("//button[text()='two']").size(), c.card ? 1u : 0u);
    if (c.banner) {
      page.app().click("//button[text()='Apply']");
      page.app().click("//button[text()='Reject']");  // no handler: nothing
      page.app().click("//button[text()='two']");
      // The clicks were Apply, Reject and "two". Reject is shown without a handler and adds
      // nothing, which leaves two entries in the order of the clicks.
      EXPECT_EQ(*log, (std::vector<std::string>{"accept", "two"}));
    }
    // The assistant's words render as Markdown.
    EXPECT_EQ(page.app().find("//strong[.='bold']").size(), 1u) << page.html();
  }
}

// --- Composers ------------------------------------------------------------

TEST(Composer, TypingSendingAndTheTimedReply) {
  auto page = thread(a_day_chat(), 1);
  auto& app = page->app();
  const char* field = "//textarea[@placeholder='Type a message']";
  EXPECT_EQ(app.find("//button[@title='Voice message']").size(), 1u);
  app.click("//button[@title='Voice message']");  // does nothing
  app.input(field, "   ");
  // `key_down` tells whether the default was prevented. Plain Enter is held back even when there
  // is nothing to send, or it would put a line break into the field. The blanks stay in the draft.
  EXPECT_TRUE(app.key_down(field, "Enter"));  // prevented, nothing sent
  EXPECT_EQ(page->env().app.peek().chat(1)->messages.size(), 1u);
  EXPECT_EQ(page->env().app.peek().drafts.at(1), "   ");
  EXPECT_FALSE(app.key_down(field, "Enter", true));  // Shift+Enter keeps its line break
  // Enter while an input method composes sends nothing and keeps its default.
  app.input(field, "  hello  ");
  // Built by hand because the `key_down` helper is used here only for plain keys and Shift. An
  // input method uses Enter to accept its word, so the half-written text must neither be sent nor
  // lose that key.
  ui_runtime::KeyboardData composing;
  composing.key = "Enter";
  composing.is_composing = true;
  EXPECT_FALSE(app.dispatch(field, "keydown", composing));
  EXPECT_EQ(page->env().app.peek().chat(1)->messages.size(), 1u);
  EXPECT_EQ(app.find("//button[@title='Send']").size(), 1u);
  app.click("//button[@title='Send']");
  const auto& sent = page->env().app.peek().chat(1)->messages.back();
  EXPECT_EQ(sent.text, "hello");
  EXPECT_EQ(sent.delivery, DeliveryStatus::Sent);
  EXPECT_EQ(*app.dom().property(app.find_one(field), "value"), "");
  EXPECT_FALSE(page->env().app.peek().drafts.contains(1));
  // Copies the id while `sent` still refers into the list. The timed reply appends to that list
  // later, which may move its messages, so `delivery` finds the message again by its id on each
  // call.
  const std::uint64_t id = sent.id;
  auto delivery = [&] {
    for (const auto& m : page->env().app.peek().chat(1)->messages)
      if (m.id == id) return m.delivery;
    return DeliveryStatus::Sent;
  };
  // The clock runs 599, 1, 600, 1799 and 1 ms. Counted from the send, the message is delivered at
  // 600, the contact is typing at 1200, and the reply arrives at 3000. Stopping one millisecond
  // short before the delivery and before the reply shows that neither comes early.
  app.advance(599);
  EXPECT_EQ(delivery(), DeliveryStatus::Sent);
  app.advance(1);
  EXPECT_EQ(delivery(), DeliveryStatus::Delivered);
  app.advance(600);
  EXPECT_EQ(page->env().app.peek().typing_chat, std::optional<std::uint64_t>(1));
  EXPECT_EQ(app.find("//div[contains(@class,'rounded-tl-none bg-zv-incoming px-4 py-3')]").size(), 1u);
  app.advance(1799);
  // The chat's first message and the one just sent. At 2999 ms the reply is not there yet.
  EXPECT_EQ(page->env().app.peek().chat(1)->messages.size(), 2u);
  app.advance(1);
  EXPECT_EQ(page->env().app.peek().chat(1)->messages.back().text, "ok!");
  EXPECT_EQ(delivery(), DeliveryStatus::Read);
  EXPECT_FALSE(page->env().app.peek().typing_chat);
}

TEST(Composer, EmojiAttachMenuAndDraftsPerChat) {
  auto page = thread(a_day_chat(), 1);
  auto& app = page->app();
  const char* field = "//textarea";
  app.input(field, "hi");
  app.click("//button[@title='Emoji']");
  EXPECT_EQ(app.find("//div[contains(@class,'grid-cols-6')]/button").size(), 24u);
  app.click("//div[contains(@class,'grid-cols-6')]/button[1]");
  // The second pick needs no new click on the Emoji button, so the panel stays open after the
  // first.
  app.click("//div[contains(@class,'grid-cols-6')]/button[1]");
  EXPECT_EQ(*app.dom().property(app.find_one(field), "value"), "hi\U0001F600\U0001F600");
  EXPECT_EQ(page->env().app.peek().drafts.at(1), "hi");  // only the next input stores it
  app.click("//button[@title='Attach']");
  // Emoji and attach menu exclude each other, and the pair of checks tries it in both directions.
  EXPECT_TRUE(app.find("//div[contains(@class,'grid-cols-6')]").empty());
  EXPECT_EQ(app.find("//div[contains(@class,'left-12')]/button").size(), 3u);
  app.click("//button[@title='Emoji']");
  EXPECT_TRUE(app.find("//div[contains(@class,'left-12')]").empty());
  app.click("//button[@title='Attach']");
  // The label is a span inside its button, so the path steps up to the parent to click the entry
  // itself.
  app.click("//span[text()='Camera']/..");
  EXPECT_TRUE(app.find("//div[contains(@class,'left-12')]").empty());
  // Switching chats reloads each chat's stored draft.
  page->env().step.set(7);
  page->settle();
  EXPECT_EQ(*app.dom().property(app.find_one(field), "value"), "");
  page->env().step.set(0);
  page->settle();
  // The two emoji are gone: they were never stored, and coming back reads the stored draft.
  EXPECT_EQ(*app.dom().property(app.find_one(field), "value"), "hi");
}

TEST(Composer, LeavingTheThreadStopsTheReply) {
  auto env = env_with([](int step) {
    if (step == 1) return h("p").text_child("elsewhere");
    return component(MessageThread, MessageThreadProps{.chat_id = 1});
  }, a_day_chat());
  Page page(env);
  page.app().input("//textarea", "bye");
  page.app().key_down("//textarea", "Enter");
  // At 700 ms the message is delivered but the contact has not begun to type, so the composer
  // leaves the page in the middle of the sequence. The 5000 ms that follow go well past the 3000
  // at which the reply would have come.
  page.app().advance(700);
  page.env().step.set(1);
  page.settle();
  page.app().advance(5000);
  EXPECT_EQ(page.env().app.peek().chat(1)->messages.size(), 2u);
  EXPECT_FALSE(page.env().app.peek().typing_chat);
}

// What a case wants from the `LiveComposer`. The cases set members by name, and designated
// initializers must follow the order of declaration, so moving a member here breaks the lists
// below. A `pick` of nullopt is a dialog closed without a choice.
struct LiveSetup {
  bool disabled = false;
  std::optional<std::string> hint;
  bool generating = false;
  bool attach = false;
  bool attach_disabled = false;
  std::optional<std::string> pick;  // the injected dialog's answer
  std::optional<std::string> action;  // the hint's button, when any
  bool action_busy = false;
  std::optional<std::string> placeholder;
};

// Everything the composer hands to its owner, in order of arrival. It is held by a shared pointer,
// so a case can read it after the page has called back, and two pages can write to the same one.
struct LiveLog {
  std::vector<std::string> sends, drafts, attached, dialog_titles;
  int stops = 0;
  int actions = 0;
};

// The path is taken by value, so the coroutine keeps its own copy and does not depend on the
// caller's string. It answers without ever waiting.
ui_runtime::Task<std::optional<std::string>> answer_now(std::optional<std::string> path) { co_return path; }

// Settles the page until `done` holds: a picked file is read on a worker
// thread. Five seconds are a hang guard; the read takes milliseconds.
bool settle_until(ui_runtime::testing::TestApp& app, const std::function<bool()>& done) {
  // 500 rounds of 10 ms make the five seconds. They pass in real time because the worker thread
  // does not follow the page's virtual clock, so `advance` could not hurry it.
  for (int i = 0; i < 500; ++i) {
    app.settle();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::unique_ptr<Page> live(LiveSetup s, std::shared_ptr<LiveLog> log, state::AppState st = a_day_chat()) {
  auto env = env_with([s, log](int) {
    // The composer asks whatever dialog the context provides, so this one stands in for the
    // system's chooser. It records the title of each request, which also shows how often the
    // dialog was opened.
    ui_runtime::provide_context(FileDialog{[pick = s.pick, log](std::string title) {
      log->dialog_titles.push_back(std::move(title));
      return answer_now(pick);
    }});
    LiveComposerProps p;
    p.chat_id = 1;
    p.disabled = s.disabled;
    p.disabled_hint = s.hint;
    if (s.action) p.hint_action = ComposerAction{*s.action, ui_runtime::Callback<void()>([log] { ++log->actions; }), s.action_busy};
    p.disabled_placeholder = s.placeholder;
    p.generating = s.generating;
    p.attach_disabled = s.attach_disabled;
    p.on_send = [log](std::string t) { log->sends.push_back(t); };
    p.on_draft = ui_runtime::Callback<void(std::string)>([log](std::string t) { log->drafts.push_back(t); });
    // Without `on_attach` the composer offers no attach button at all. That differs from
    // `attach_disabled`, which keeps the button but opens no dialog.
    if (s.attach)
      p.on_attach = ui_runtime::Callback<void(PickedFile)>([log](PickedFile f) {
        log->attached.push_back(f.name + " " + f.mime + " " + std::to_string(f.content.size()));
      });
    p.on_stop = ui_runtime::Callback<void()>([log] { ++log->stops; });
    return component(LiveComposer, p);
  }, std::move(st));
  // Set before the page is built, because the refusals of the attach test are read from the toasts
  // in the page's markup.
  env->with_toasts = true;
  return std::make_unique<Page>(env);
}

TEST(LiveComposer, DisabledAndGeneratingStates) {
  struct Case {
    LiveSetup s;
    const char* placeholder;
    bool field_disabled, hint_shown, stop, send_disabled_after_typing;
  };
  // Generating wins over disabled: the fourth case has both and still gets an open field, the
  // "Generating" placeholder and the Stop button. The hint shows only together with `disabled`, so
  // a hint alone, as in the third case, is left out.
  for (const Case& c : {Case{{.disabled = true, .hint = "Verify first"}, "Nothing can be sent here yet", true, true, false, true},
                        Case{{.disabled = true}, "Nothing can be sent here yet", true, false, false, true},
                        Case{{.hint = "Verify first"}, "Type a message", false, false, false, false},
                        Case{{.disabled = true, .hint = "h", .generating = true}, "Generating\u2026", false, true, true, false},
                        Case{{.generating = true}, "Generating\u2026", false, false, true, false}}) {
    auto log = std::make_shared<LiveLog>();
    auto page = live(c.s, log);
    auto& app = page->app();
    const auto field = app.find_one("//textarea");
    EXPECT_EQ(*app.dom().attribute(field, "placeholder"), c.placeholder);
    EXPECT_EQ(app.dom().attribute(field, "disabled").has_value(), c.field_disabled) << c.placeholder;
    EXPECT_EQ(app.find("//p[contains(@class,'mb-2 text-center')]").size(), c.hint_shown ? 1u : 0u);
    EXPECT_EQ(app.find("//button[@title='Stop generating']").size(), c.stop ? 1u : 0u);
    app.input("//textarea", " word ");
    if (!c.stop) {
      const auto send = app.find_one("//button[@title='Send']");
      EXPECT_EQ(app.dom().attribute(send, "disabled").has_value(), c.send_disabled_after_typing);
    }
    // From here to the end of the loop this flag hides the `live` helper of the same name. Enter
    // is taken, and the text sent, only if the composer is neither disabled nor generating.
    const bool live = !c.s.disabled && !c.s.generating;
    EXPECT_EQ(app.key_down("//textarea", "Enter"), live);
    EXPECT_EQ(log->sends.size(), live ? 1u : 0u);
    if (c.stop) {
      app.click("//button[@title='Stop generating']");
      EXPECT_EQ(log->stops, 1);
      // One entry, with its blanks: neither the Enter that sent nothing nor the Stop button
      // touched the typed text.
      EXPECT_EQ(log->drafts, std::vector<std::string>{" word "});
    }
  }
}

// A composer that cannot send says what to do about it, with the button
// that does it right there; the placeholder names that button.
TEST(LiveComposer, AHintNamesItsActionAndOffersIt) {
  auto log = std::make_shared<LiveLog>();
  auto page = live({.disabled = true,
                    .hint = "Cannot reach /srv/ann.git yet.",
                    .action = "Try again",
                    .placeholder = "Press Try again above to reach the contact"},
                   log);
  auto& app = page->app();
  EXPECT_EQ(*app.dom().attribute(app.find_one("//textarea"), "placeholder"), "Press Try again above to reach the contact");
  // The button sits inside the hint's paragraph, so its label is part of the paragraph's text and
  // follows the full stop without a space.
  EXPECT_EQ(app.text("//p[contains(@class,'mb-2 text-center')]"), "Cannot reach /srv/ann.git yet.Try again");
  app.click("//p[contains(@class,'mb-2 text-center')]/button[text()='Try again']");
  EXPECT_EQ(log->actions, 1);
  // While it runs it cannot be pressed again.
  auto busy = live({.disabled = true, .hint = "Trying\u2026", .action = "Try again", .action_busy = true}, log);
  const auto button = busy->app().find_one("//button[text()='Try again']");
  EXPECT_TRUE(busy->app().dom().attribute(button, "disabled").has_value());
  busy->app().click("//button[text()='Try again']");
  // Both pages write to the same log, so the 1 is the click on the first page and the busy button
  // added nothing.
  EXPECT_EQ(log->actions, 1);
}

TEST(LiveComposer, SendsTrimmedTextWithItsQuote) {
  auto log = std::make_shared<LiveLog>();
  state::AppState s = a_day_chat();
  s.reply_drafts[1] = ReplyQuote{"Ann", "direct words"};
  auto page = live({}, log, s);
  auto& app = page->app();
  app.input("//textarea", "   ");
  EXPECT_TRUE(app.dom().attribute(app.find_one("//button[@title='Send']"), "disabled").has_value());
  app.input("//textarea", "  word  ");
  EXPECT_TRUE(app.key_down("//textarea", "Enter"));
  EXPECT_EQ(log->sends, std::vector<std::string>{"word"});
  // The owner is told of each input as typed, blanks included, and of the empty field after the
  // send. The text is trimmed only for sending.
  EXPECT_EQ(log->drafts, (std::vector<std::string>{"   ", "  word  ", ""}));
  const auto& st = page->env().app.peek();
  ASSERT_EQ(st.quoted_sends.size(), 1u);
  // `on_send` passes nothing but the text, so the quote goes to the owner by way of the state,
  // next to the chat and the trimmed text it belongs to. The waiting draft of the quote is used up
  // by this.
  EXPECT_EQ(st.quoted_sends[0], (state::QuotedSend{1, "word", ReplyQuote{"Ann", "direct words"}}));
  EXPECT_FALSE(st.drafts.contains(1));
  EXPECT_TRUE(app.find("//button[@title='Clear quote']").empty());
  EXPECT_EQ(st.chat(1)->messages.size(), 1u);  // the owner shows sent messages
  // Without a quote nothing is recorded.
  app.input("//textarea", "again");
  app.click("//button[@title='Send']");
  EXPECT_EQ(page->env().app.peek().quoted_sends.size(), 1u);
}

TEST(LiveComposer, AFailedSendsTextComesBackIntoAnEmptyField) {
  auto log = std::make_shared<LiveLog>();
  auto page = live({}, log);
  auto& app = page->app();
  auto field_value = [&] { return app.dom().property(app.find_one("//textarea"), "value").value_or(""); };
  app.input("//textarea", "lost words");
  EXPECT_TRUE(app.key_down("//textarea", "Enter"));
  EXPECT_EQ(log->sends, std::vector<std::string>{"lost words"});
  EXPECT_EQ(field_value(), "");
  // The owner's send failed: it hands the text back as the chat's draft.
  page->env().app.with_mut([](state::AppState& s) { s.drafts[1] = "lost words"; });
  app.settle();
  EXPECT_EQ(field_value(), "lost words");
  // The returned text is reported like a typed one, so the owner's record of the draft agrees with
  // what the field shows.
  EXPECT_EQ(log->drafts.back(), "lost words");
  EXPECT_TRUE(app.key_down("//textarea", "Enter"));
  EXPECT_EQ(log->sends, (std::vector<std::string>{"lost words", "lost words"}));

  // Typed text is never replaced by a text given back.
  app.input("//textarea", "newer");
  page->env().app.with_mut([](state::AppState& s) { s.drafts[1] = "older"; });
  app.settle();
  EXPECT_EQ(field_value(), "newer");
  // Another chat's draft does not reach this field.
  app.input("//textarea", "");
  page->env().app.with_mut([](state::AppState& s) { s.drafts[2] = "elsewhere"; });
  app.settle();
  EXPECT_EQ(field_value(), "");
}

TEST(LiveComposer, AttachingThroughTheDialogWithToastsForRefusals) {
  // The process id in the name keeps test programs that run at the same time out of each other's
  // files.
  const auto dir = std::filesystem::temp_directory_path() / ("quarn-live-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Seven bytes, which is the number the first case expects. The upper-case extension must still
  // give "image/png".
  std::ofstream(dir / "shot.PNG", std::ios::binary) << "PNGDATA";
  const auto big = dir / "big.bin";
  std::ofstream(big, std::ios::binary).close();
  // Stretches the empty file to one byte over the limit, the smallest size that must be refused,
  // without writing 32 MiB of data.
  std::filesystem::resize_file(big, kMaxAttachmentBytes + 1);
  struct Case {
    LiveSetup s;
    std::vector<std::string> attached;
    const char* toast;  // nullptr: none
    bool button;
  };
  // A picked file, a closed dialog, a file that is too large, a directory, a disabled button and
  // no button at all. Only the third and fourth say something: closing the dialog is the user's
  // own choice and gives no toast.
  for (const Case& c : {
           Case{{.attach = true, .pick = (dir / "shot.PNG").string()}, {"shot.PNG image/png 7"}, nullptr, true},
           Case{{.attach = true}, {}, nullptr, true},
           Case{{.attach = true, .pick = big.string()}, {}, "file exceeds 33554432 byte limit", true},
           Case{{.attach = true, .pick = dir.string()}, {}, "cannot read", true},
           Case{{.attach = true, .attach_disabled = true, .pick = (dir / "shot.PNG").string()}, {}, nullptr, true},
           Case{{.pick = (dir / "shot.PNG").string()}, {}, nullptr, false},
       }) {
    auto log = std::make_shared<LiveLog>();
    auto page = live(c.s, log);
    auto& app = page->app();
    EXPECT_EQ(app.find("//input[@type='file'][@class='hidden'][starts-with(@id,'live-attach-')]").size(), c.button ? 1u : 0u);
    if (!c.button) {
      EXPECT_TRUE(app.find("//button[@title='Attach file']").empty());
      continue;
    }
    const char* title = c.s.attach_disabled ? "Connect to send files" : "Attach file";
    app.click(std::string("//button[@title='") + title + "']");
    // Waits only if a file or a toast is expected, as there is no event to wait for in the other
    // cases.
    if (!c.attached.empty() || c.toast) {
      EXPECT_TRUE(settle_until(app, [&] {
        return !log->attached.empty() || (c.toast && page->html().find(c.toast) != std::string::npos);
      }));
    }
    EXPECT_EQ(log->attached, c.attached);
    // The dialog is asked exactly once for each click, and not at all while attaching is disabled,
    // even though that case has a file ready to pick.
    EXPECT_EQ(log->dialog_titles,
              c.s.attach_disabled ? std::vector<std::string>{} : std::vector<std::string>{"Attach file"});
    const std::string html = page->html();
    if (c.toast) {
      EXPECT_NE(html.find(c.toast), std::string::npos) << html;
    } else {
      EXPECT_EQ(html.find("cannot read"), std::string::npos);
    }
  }
  std::filesystem::remove_all(dir);
}

// A file picked while the chooser was up still reaches `on_attach` when
// the composer left the page meanwhile (another chat opened, the thread
// built again): the user chose it, so it is sent.
TEST(LiveComposer, AFilePickedAfterTheComposerLeftIsStillAttached) {
  const auto dir = std::filesystem::temp_directory_path() / ("quarn-live-left-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "notes.txt", std::ios::binary) << "twelve bytes";
  auto log = std::make_shared<LiveLog>();
  // The channel lets the test decide when the dialog answers. Until `answer.send` below, the
  // composer's task stays suspended as if the chooser were still open.
  auto [answer, answered] = ui_runtime::channel<std::string>();
  auto waiting = std::make_shared<ui_runtime::Receiver<std::string>>(std::move(answered));
  auto env = env_with([log, waiting](int step) -> Element {
    ui_runtime::provide_context(FileDialog{[waiting](std::string) -> ui_runtime::Task<std::optional<std::string>> {
      // The receiver is passed as an argument and not captured. A coroutine copies its parameters
      // into its own frame, while captures stay in the lambda object, which is gone by the time
      // the answer arrives.
      return [](std::shared_ptr<ui_runtime::Receiver<std::string>> r) -> ui_runtime::Task<std::optional<std::string>> {
        co_return co_await r->recv();
      }(waiting);
    }});
    // Any step but 0 takes the composer off the page while its dialog is still waiting.
    if (step != 0) return h("div");
    LiveComposerProps p;
    p.chat_id = 1;
    p.on_send = [](std::string) {};
    p.on_attach = ui_runtime::Callback<void(PickedFile)>([log](PickedFile f) {
      log->attached.push_back(f.name + " " + std::to_string(f.content.size()));
    });
    return component(LiveComposer, p);
  }, a_day_chat());
  Page page(env);
  auto& app = page.app();
  app.click("//button[@title='Attach file']");
  page.env().step.set(1);
  page.settle();
  EXPECT_TRUE(app.find("//button[@title='Attach file']").empty());
  answer.send((dir / "notes.txt").string());
  // The read starts only now, after the composer has left, so neither the task nor the handler may
  // depend on the composer still being on the page.
  EXPECT_TRUE(settle_until(app, [&] { return !log->attached.empty(); }));
  EXPECT_EQ(log->attached, std::vector<std::string>{"notes.txt 12"});
  std::filesystem::remove_all(dir);
}

TEST(LiveComposer, EachInstanceGetsItsOwnInputId) {
  auto env = env_with([](int) {
    LiveComposerProps a;
    a.chat_id = 1;
    a.on_send = [](std::string) {};
    a.on_attach = ui_runtime::Callback<void(PickedFile)>([](PickedFile) {});
    // A copy with another chat, so the two composers share their handlers and differ only in the
    // chat and in the id each one draws for itself.
    LiveComposerProps b = a;
    b.chat_id = 7;
    return h("div").child(component(LiveComposer, a)).child(component(LiveComposer, b));
  }, a_day_chat());
  Page page(env);
  const auto ids = page.app().find("//input[@type='file']");
  ASSERT_EQ(ids.size(), 2u);
  const std::string first = *page.app().dom().attribute(ids[0], "id");
  const std::string second = *page.app().dom().attribute(ids[1], "id");
  // "live-attach-" has 12 characters, so the number starts at index 12. Only the difference is
  // checked, because composers made earlier in the same run may already have used up numbers.
  EXPECT_EQ(std::stoull(second.substr(12)), std::stoull(first.substr(12)) + 1);
}

// --- Header, page and attachments page ---------------------------------------

TEST(ChatHeader, IdentityStatusAndCalls) {
  state::AppState s = people();
  // Team's members are 7 and 9, and only 7 is added to the contacts. Chat 8 has no members, and
  // chat 42 belongs to a contact that does not exist.
  s.chats = {direct(1), group(7, "Team", {7, 9}), group(8, "\U0001F680", {}), direct(42)};
  s.contacts.push_back(contact(7, "Seven"));
  // Comes after the assignment to `s.chats`, which would otherwise throw the assistant's chat
  // away.
  s.ensure_local_ai_chat();
  struct Case {
    std::uint64_t chat;
    const char* title;
    const char* status;
    const char* colour;
    bool linked;
    std::optional<std::uint64_t> callee;
  };
  // A group calls its first member, so Team rings contact 7. An unknown contact can still be
  // called, since the chat has an id to ring. A group without members and the assistant have no
  // one, and their call buttons do nothing. Only chats with a single contact link to a profile. A
  // null status is simply not checked.
  for (const Case& c : {Case{1, "Ann", "online", "bg-amber-500", true, 1},
                        Case{7, "Team", nullptr, "bg-amber-500", false, 7},
                        Case{8, "\U0001F680", "", "bg-amber-500", false, std::nullopt},
                        Case{42, "Unknown", "", "bg-emerald-500", true, 42},
                        Case{kLocalAiId, "Local AI", "On-device \u00b7 works offline after download", "bg-rose-500", false,
                             std::nullopt}}) {
    auto kinds = std::make_shared<std::vector<CallKind>>();
    auto env = env_with([c, kinds](int step) {
      ChatHeaderProps p{c.chat, std::nullopt, std::nullopt, std::nullopt};
      if (step == 1) p.on_call = ui_runtime::Callback<void(CallKind)>([kinds](CallKind k) { kinds->push_back(k); });
      return component(ChatHeader, p);
    }, s);
    Page page(env);
    auto& app = page.app();
    EXPECT_EQ(app.text("//p[contains(@class,'truncate font-medium')]"), c.title);
    if (c.status) {
      EXPECT_EQ(app.text("//p[contains(@class,'truncate text-xs')]"), c.status) << c.title;
    }
    EXPECT_EQ(app.find(std::string("//div[contains(@class,'h-8 w-8 text-sm ") + c.colour + "')]").size(), 1u) << c.title;
    EXPECT_EQ(app.find("//a[contains(@class,'flex min-w-0 flex-1')]").size(), c.linked ? 1u : 0u);
    EXPECT_EQ(app.find("//a[@title='Shared files']").size(), 1u);
    app.click("//button[@title='Video call']");
    if (!c.callee) {
      EXPECT_FALSE(page.env().calls.peek().current) << c.title;
      continue;
    }
    ASSERT_TRUE(page.env().calls.peek().current);
    EXPECT_EQ(page.env().calls.peek().current->contact_id, *c.callee);
    EXPECT_TRUE(page.env().calls.peek().current->camera_on);
    EXPECT_EQ(page.env().went.back(), NavTarget::ActiveCall(*c.callee, "video"));
    // Without a handler the header drives the call itself: phase 2 is reached by 1500 ms and phase
    // 3 by 2500.
    app.advance(1500);
    EXPECT_EQ(page.env().calls.peek().current->phase, 2);
    app.advance(1000);
    EXPECT_EQ(page.env().calls.peek().current->phase, 3);
    // With the page's handler: the call is written, handed over, nothing else.
    page.env().step.set(1);
    page.settle();
    // The number of navigations so far, taken before the click. With a handler the header must
    // leave it alone, since moving to the call is then the page's task.
    const std::size_t went = page.env().went.size();
    app.click("//button[@title='Voice call']");
    EXPECT_EQ(*kinds, std::vector<CallKind>{CallKind::Voice});
    EXPECT_FALSE(page.env().calls.peek().current->video);
    EXPECT_EQ(page.env().calls.peek().current->phase, 0);
    EXPECT_EQ(page.env().went.size(), went);
    EXPECT_TRUE(page.env().app.peek().calls.empty());  // replaced without a record
    app.advance(3000);
    // Three seconds are more than the header's own timers needed above, so a phase still at 0
    // shows that it started none and that the replaced call's timers do not touch the new one.
    EXPECT_EQ(page.env().calls.peek().current->phase, 0);
  }
  // Typing replaces the status line with the moving dots.
  s.typing_chat = 1;
  Page typing(env_with([](int) { return component(ChatHeader, ChatHeaderProps{1, std::nullopt, std::nullopt, std::nullopt}); }, s));
  EXPECT_EQ(typing.app().find("//p[contains(@class,'text-zv-teal')]/span[contains(@class,'inline-flex')]/span").size(), 3u);
  EXPECT_NE(typing.app().text("//p[contains(@class,'text-zv-teal')]").find("typing "), std::string::npos);
}

TEST(ChatThread, HeaderAboveTheSearchableThread) {
  Page page(env_with([](int) { return component(ChatThread, ChatThreadProps{.chat_id = 99}); }, a_day_chat()));
  // An unknown chat gets the thread's message and no header, which would have no name or avatar to
  // show.
  EXPECT_TRUE(page.app().find("//header").empty());
  EXPECT_EQ(page.app().text("/uiroot/div/div"), "Chat not found.");
  Page open(env_with([](int) { return component(ChatThread, ChatThreadProps{.chat_id = 1}); }, a_day_chat()));
  EXPECT_EQ(open.app().find("//header").size(), 1u);
  EXPECT_EQ(open.app().find("//input[@placeholder='Search this chat']").size(), 1u);
  EXPECT_EQ(open.app().find("//button[@title='Voice message']").size(), 1u);  // the local composer
}

state::AppState shared_stuff() {
  // One message for each way a file can reach the page: a picture with data, one without, a video,
  // a PDF, a file known only by its running transfer, an audio without data, and one text with
  // three links. They sort into three media tiles, two documents, one audio and three links.
  state::AppState s = people();
  Chat c = direct(1);
  auto add = [&](std::uint64_t id, std::string text, std::optional<MessageAttachment> a,
                 std::optional<FileTransferView> t = std::nullopt) {
    Message m = msg(id, from(1), std::move(text), static_cast<std::int64_t>(id));
    m.attachment = std::move(a);
    m.transfer = std::move(t);
    c.messages.push_back(m);
  };
  add(1, "", attachment("p.png", "image/png", kPng, 10));
  add(2, "", attachment("p.png", "image/png", std::nullopt, 10));
  add(3, "", attachment("clip.mp4", "", "data:video/mp4;base64,AAAA", 10));
  add(4, "", attachment("doc.pdf", "application/pdf", "data:application/pdf;base64,JVBE", 1536));
  add(5, "", std::nullopt, FileTransferView{"t", "big.zip", std::nullopt, 0, 1048576, TransferPhase::Receiving, {}, {}});
  add(6, "", attachment("v.ogg", "", std::nullopt, 3));
  add(7, "see https://example.org/x and https://example.org/ and http://a.b", std::nullopt);
  s.chats = {c};
  return s;
}

TEST(AttachmentsPage, TabsRowsAndTheOverlay) {
  auto saved = std::make_shared<std::vector<state::SharedFileRow>>();
  // The step is passed on as the initial tab, so a case changes the property by setting the step,
  // without building a new page.
  auto env = env_with([saved](int step) {
    AttachmentsPageProps p;
    p.chat_id = 1;
    p.initial_tab = step == 0 ? 0 : static_cast<std::size_t>(step);
    p.on_save = [saved](state::SharedFileRow r) { saved->push_back(r); };
    return component(AttachmentsPage, p);
  }, shared_stuff());
  Page page(env);
  auto& app = page.app();
  EXPECT_EQ(app.find("//a[@title='Back'][@href='" + test::href_of(NavTarget::Chat(1)) + "']").size(), 1u);
  // Media: three tiles, one preview; a tile without a picture opens nothing.
  EXPECT_EQ(app.find("//div[contains(@class,'grid-cols-3')]/button").size(), 3u);
  EXPECT_EQ(app.find("//div[contains(@class,'grid-cols-3')]/button/img").size(), 1u);
  // The second tile is the picture without data. The click has to be ignored, or an overlay with
  // nothing in it would open.
  app.click("(//div[contains(@class,'grid-cols-3')]/button)[2]");
  EXPECT_TRUE(app.find("//div[@role='dialog']").empty());
  app.click("(//div[contains(@class,'grid-cols-3')]/button)[1]");
  ASSERT_EQ(app.find("//div[@role='dialog']/img[@alt='p.png']").size(), 1u);
  app.click("//div[@role='dialog']/img");
  EXPECT_EQ(app.find("//div[@role='dialog']").size(), 1u);
  app.key_down("//div[@role='dialog']", "a");
  EXPECT_EQ(app.find("//div[@role='dialog']").size(), 1u);
  app.key_down("//div[@role='dialog']", "Escape");
  EXPECT_TRUE(app.find("//div[@role='dialog']").empty());
  // Docs: the PDF and the transfer's row; Save hands the row over unchanged.
  app.click("//button[text()='Docs']");
  EXPECT_EQ(app.find("//ul/li").size(), 2u);
  // This page rounds to whole units: 1536 bytes are 1.5 KB and show as "2 KB", while the
  // attachment preview in the thread writes "1.5 KB" for the same size.
  EXPECT_EQ(app.text("(//ul/li)[1]//p[2]"), "10:00 \u00b7 2 KB");
  app.click("(//ul/li)[2]//button[text()='Save to Drive']");
  ASSERT_EQ(saved->size(), 1u);
  EXPECT_EQ(saved->front().name, "big.zip");
  // The file exists only as a transfer, so its row has no data. It is handed over all the same,
  // and the owner has to expect rows like this one.
  EXPECT_FALSE(saved->front().data_url);
  // Links: host and path; a new message keeps the picked tab.
  app.click("//button[text()='Links']");
  EXPECT_EQ(app.find("//ul/li/a[@target='_blank'][@rel='noopener noreferrer']").size(), 3u);
  EXPECT_EQ(app.text("(//ul/li)[1]//p[2]"), "/x \u00b7 10:00");
  EXPECT_EQ(app.text("(//ul/li)[2]//p[2]"), "/ \u00b7 10:00");
  EXPECT_EQ(app.text("(//ul/li)[3]//p[2]"), "10:00");
  // Writing to the chat makes the page render again with the same initial tab. The tab picked by a
  // click must survive that; only a changed property takes it over, as the steps below do.
  page.env().app.with_mut([](state::AppState& s) { s.chats[0].messages.push_back(msg(9, own(), "x", 99)); });
  page.settle();
  EXPECT_EQ(app.find("//ul/li/a").size(), 3u);
  app.click("//button[text()='Audio']");
  EXPECT_EQ(app.find("//ul/li").size(), 1u);
  // A new initial tab switches; 4 and above mean Media.
  page.env().step.set(1);
  page.settle();
  EXPECT_EQ(app.find("//ul/li").size(), 2u);
  page.env().step.set(9);
  page.settle();
  EXPECT_EQ(app.find("//div[contains(@class,'grid-cols-3')]").size(), 1u);
}

TEST(AttachmentsPage, EmptyStatesWithoutIds) {
  // The state is the one with files in every tab, but no `chat_id` is given. The empty texts
  // therefore show that the page does not fall back to some chat, and without an id there is no
  // Back link either.
  Page page(env_with([](int) { return component(AttachmentsPage, AttachmentsPageProps{.on_save = [](state::SharedFileRow) {}}); },
                     shared_stuff()));
  auto& app = page.app();
  EXPECT_TRUE(app.find("//a[@title='Back']").empty());
  std::vector<std::string> texts;
  for (const char* tab : {"Media", "Docs", "Links", "Audio"}) {
    app.click(std::string("//button[text()='") + tab + "']");
    texts.push_back(app.text("//p[contains(@class,'py-8')]"));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"No media yet.", "No documents yet.", "No links yet.", "No audio yet."}));
}

}  // namespace

namespace {

TEST(HostileInput, ContactsNamesTypesAndDuplicateIdsStayVisibleAsText) {
  state::AppState s = state::AppState::empty();
  Contact evil = contact(1, "<b>Eve</b><script>x()</script>");
  evil.avatar = "<img src=x>";
  s.contacts = {evil};
  Chat c = direct(1, {msg(5, from(1), "first", 1), msg(5, from(1), "second", 2)});
  // Name, type and data are all strings that mean something in markup. The data is not a data URL,
  // so the preview falls back to the name as text, and line breaks in meaning can only come from
  // that name being parsed.
  c.messages[1].attachment = attachment("\"><svg onload=1>.png", "image/png\"><x", "javascript:alert(1)", 3);
  c.unread = 2;
  s.chats = {c};
  // `thread` takes its own copy of the state. Opening the chat there marks it read in that copy
  // alone, and the chat list below still starts from two unread messages.
  auto page = thread(s, 1);
  auto& app = page->app();
  // Two messages with one id: both show.
  EXPECT_EQ(app.find("//p[contains(@class,'whitespace-pre-wrap')]").size(), 2u);
  // Looks for elements and attributes, not for text: the same characters are on the page, but only
  // as the content of text nodes.
  EXPECT_TRUE(app.find("//b | //script | //svg:svg[@onload] | //*[@onload]").empty());
  EXPECT_TRUE(app.find("//a[starts-with(@href,'javascript')] | //img[starts-with(@src,'javascript')]").empty());
  EXPECT_EQ(app.find("//span[text()='\"><svg onload=1>.png']").size(), 1u);
  Page list(env_with([](int) { return component(ChatListPane, ChatListPaneProps{}); }, s));
  EXPECT_EQ(list.app().text("//span[contains(@class,'truncate font-medium')]"), "<b>Eve</b><script>x()</script>");
  // The avatar is a string from the contact too. It appears as written in the avatar's span, and
  // no picture element is made from it.
  EXPECT_EQ(list.app().text("//a/div[1]/span"), "<img src=x>");
  EXPECT_TRUE(list.app().find("//b | //script | //img").empty());
}

}  // namespace
