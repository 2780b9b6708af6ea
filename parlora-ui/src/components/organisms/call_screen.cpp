// The in-call screen: what it shows follows the current call; its handlers
// change the call, and its effects start a call, keep the time and leave
// when the call is gone.
#include <string_view>

#include "parlora_ui/call_actions.hpp"
#include "parlora_ui/call_spawn.hpp"
#include "parlora_ui/components/atoms.hpp"
#include "parlora_ui/components/calls.hpp"
#include "parlora_ui/components/icon.hpp"

namespace parlora_ui::components {

using call_state::CallController;
using call_state::CallPhase;
using call_state::CurrentCall;
using data::models::Contact;
using nav::NavTarget;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

std::string elapsed_label(std::uint32_t secs) {
  auto two = [](std::uint32_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  return two(secs / 60) + ":" + two(secs % 60);
}

namespace {

constexpr std::uint8_t kActive = static_cast<std::uint8_t>(CallPhase::Active);
constexpr std::uint8_t kIncoming = static_cast<std::uint8_t>(CallPhase::Incoming);

std::string status_text(const CurrentCall& call) {
  switch (call.phase) {
    case 0: return "Calling…";
    case 1: return "Incoming call";
    case 2: return "Connecting…";
    case 3: return elapsed_label(call.elapsed_secs);
    default: return "Call ended";
  }
}

struct Handlers {
  MouseHandler hang_up, decline, accept, minimize, restore, toggle_share, toggle_mic, toggle_flip, toggle_camera,
      toggle_speaker, switch_to_video;
};

// Each handler takes the controller for writing, also without a call.
void with_call(CallControllerSignal calls, const std::function<void(CurrentCall&)>& fn) {
  calls.with_mut([&](CallController& c) {
    if (c.current) fn(*c.current);
  });
}

Handlers make_handlers(CallControllerSignal calls, AppStateSignal app, nav::Nav nav,
                       std::optional<ui_runtime::Callback<void()>> on_toggle_share,
                       std::optional<ui_runtime::Callback<void()>> on_minimize) {
  // Leaving replaces the active-call entry, so Back never returns to a call
  // that is over (the screen would place a new one).
  auto end = [calls, app, nav](bool missed) {
    calls.with_mut([&](CallController& c) {
      app.with_mut([&](state::AppState& s) { call_actions::end_call_and_record(c, s, missed); });
    });
    nav.replace(NavTarget::Calls());
  };
  Handlers h;
  h.hang_up = MouseHandler([end](Event&) { end(false); });
  h.decline = MouseHandler([end](Event&) { end(true); });
  h.accept = MouseHandler([calls](Event&) {
    std::optional<std::uint64_t> session;
    with_call(calls, [&](CurrentCall& c) {
      session = c.session;
      if (c.phase == kIncoming) c.phase = static_cast<std::uint8_t>(CallPhase::Connecting);
    });
    if (session) call_spawn::spawn_connect_then_active(calls, *session);
  });
  h.minimize = MouseHandler([calls, on_minimize](Event&) {
    with_call(calls, [](CurrentCall& c) { c.minimized = true; });
    if (on_minimize) (*on_minimize)();
  });
  h.restore = MouseHandler([calls](Event&) { with_call(calls, [](CurrentCall& c) { c.minimized = false; }); });
  h.toggle_share = MouseHandler([calls, on_toggle_share](Event&) {
    with_call(calls, [](CurrentCall& c) { c.sharing = !c.sharing; });
    if (on_toggle_share) (*on_toggle_share)();
  });
  h.toggle_mic = MouseHandler([calls](Event&) { with_call(calls, [](CurrentCall& c) { c.mic_muted = !c.mic_muted; }); });
  h.toggle_flip = MouseHandler([calls](Event&) { with_call(calls, [](CurrentCall& c) { c.flipped = !c.flipped; }); });
  h.toggle_speaker =
      MouseHandler([calls](Event&) { with_call(calls, [](CurrentCall& c) { c.speaker_on = !c.speaker_on; }); });
  h.toggle_camera = MouseHandler([calls](Event&) {
    with_call(calls, [](CurrentCall& c) {
      c.camera_on = !c.camera_on;
      if (c.camera_on) c.video = true;
    });
  });
  h.switch_to_video = MouseHandler([calls](Event&) {
    with_call(calls, [](CurrentCall& c) {
      c.camera_on = true;
      c.video = true;
    });
  });
  return h;
}

Element control(IconKind kind, std::string label, const MouseHandler& onclick, bool danger, bool success, bool active,
                bool disabled) {
  return component(CallControlButton,
                   CallControlButtonProps{kind, std::move(label), onclick, danger, success, active, disabled});
}

Element control_row(const CurrentCall& call, const Handlers& hs) {
  Element row = h("div");
  row.cls("relative z-10 flex items-end justify-center gap-3 px-4 pb-10 pt-4 sm:gap-5");
  if (call.phase == kIncoming) {
    row.child(control(IconKind::CallEnd, "Decline", hs.decline, true, false, false, false));
    row.child(control(call.video ? IconKind::Videocam : IconKind::Call, "Accept", hs.accept, false, true, false, false));
    return row;
  }
  const bool active = call.phase == kActive;
  const bool shows_video = active && call.video;
  const bool shares = active && call.sharing;
  row.child(control(call.mic_muted ? IconKind::MicOff : IconKind::Mic, call.mic_muted ? "Unmute" : "Mute",
                    hs.toggle_mic, false, false, call.mic_muted, !active));
  if (shows_video || shares) {
    row.child(control(IconKind::FlipCamera, "Flip", hs.toggle_flip, false, false, false, false));
    row.child(control(call.camera_on ? IconKind::Videocam : IconKind::VideocamOff, call.camera_on ? "Camera" : "Cam off",
                      hs.toggle_camera, false, false, !call.camera_on, false));
  } else {
    row.child(control(IconKind::VolumeUp, "Speaker", hs.toggle_speaker, false, false, call.speaker_on, !active));
    row.child(control(IconKind::Videocam, "Video", hs.switch_to_video, false, false, false, !active));
  }
  row.child(control(IconKind::ScreenShare, shares ? "Stop share" : "Share", hs.toggle_share, false, false, shares, !active));
  row.child(control(IconKind::CallEnd, "End", hs.hang_up, true, false, false, false));
  return row;
}

Element tile(std::string label, bool camera_on, const std::optional<Element>& media, std::optional<std::string> image,
             std::string emoji, std::uint64_t seed, std::string cls, bool pip) {
  return component(VideoTile, VideoTileProps{std::move(label), camera_on, media, std::move(image), std::move(emoji), seed,
                                             std::move(cls), pip});
}

// The call's status as one element: it follows the controller itself, so
// the ticker's once-a-second write renders this text and not the screen.
struct CallStatusProps {
  std::string_view tag = "p";
  std::string_view cls;
  std::string prefix;
  friend bool operator==(const CallStatusProps&, const CallStatusProps&) = default;
};

Element CallStatus(const CallStatusProps& p) {
  const auto calls = ui_runtime::use_context<CallControllerSignal>();
  const std::optional<CurrentCall>& call = calls.read().current;
  return h(std::string(p.tag)).cls(std::string(p.cls)).text_child(call ? p.prefix + status_text(*call) : p.prefix);
}

Element status_element(std::string_view tag, std::string_view cls, std::string prefix = {}) {
  return component(CallStatus, CallStatusProps{tag, cls, std::move(prefix)});
}

// The screen for one state of the call; its call leaves the elapsed time
// out (CallStatus shows that), so a tick compares equal here.
struct CallViewProps {
  CallScreenProps screen;
  CurrentCall call;
  friend bool operator==(const CallViewProps&, const CallViewProps&) = default;
};

Element CallView(const CallViewProps& vp) {
  const CallScreenProps& p = vp.screen;
  const auto calls = ui_runtime::use_context<CallControllerSignal>();
  const auto app = ui_runtime::use_context<AppStateSignal>();
  const nav::Nav nav = nav::use_nav();
  const Handlers hs = make_handlers(calls, app, nav, p.on_toggle_share, p.on_minimize);

  std::optional<Contact> contact;
  const CurrentCall* const call = &vp.call;
  const auto& state = app.read();
  const data::models::Me me = state.me;
  const char* center = "flex h-[100dvh] max-h-full items-center justify-center bg-black text-white";

  // The call's own contact: an incoming call may come from someone other
  // than the contact of the route.
  for (const Contact& c : state.contacts) {
    if (c.id == call->contact_id) {
      contact = c;
      break;
    }
  }
  if (!contact) return h("div").cls(center).text_child("Contact not found");

  const bool active = call->phase == kActive;
  const bool ringing = call->phase < kActive;
  const bool shows_video = active && call->video;
  const bool share_view = active && (call->sharing || call->peer_sharing);
  const bool mock = p.mock_feeds && !p.remote_media && !p.self_media && !p.share_media;
  const std::string first_asset = call->flipped ? kSelfFeedUrl : kRemoteFeedUrl;
  const std::string second_asset = call->flipped ? kRemoteFeedUrl : kSelfFeedUrl;
  std::optional<std::string> main_image, self_image, share_image;
  if (mock) {
    main_image = first_asset;
    self_image = second_asset;
    if (share_view) share_image = first_asset;
  }
  const std::string& name = contact->display_name;

  if (call->minimized) {
    Element picture;
    if (share_view) {
      picture = tile("Screen", true, p.share_media, share_image, contact->avatar, contact->color_seed, "", false);
    } else if (shows_video) {
      picture = tile(name, true, p.remote_media, main_image, contact->avatar, contact->color_seed, "", false);
    } else {
      picture = h("div").cls("flex h-full items-center justify-center")
                    .child(component(Avatar, AvatarProps{contact->avatar, static_cast<std::size_t>(contact->color_seed),
                                                         AvatarSize::Large}));
    }
    Element end = h("button");
    end.attr("type", "button").cls("flex h-8 w-8 items-center justify-center rounded-full bg-red-500").attr("title", "End");
    end.on("click", [hang_up = hs.hang_up](Event& e) {
      e.stop_propagation();  // not a restore as well
      hang_up(e);
    });
    end.child(icon(IconKind::CallEnd, "h-4 w-4"));
    Element card = h("button");
    card.attr("type", "button")
        .cls("flex w-44 flex-col overflow-hidden rounded-2xl border border-white/20 bg-[#0b141a] text-left text-white "
             "shadow-2xl");
    card.on("click", [restore = hs.restore](Event& e) { restore(e); });
    card.child(h("div").cls("relative h-36 w-full").child(picture).child(
        status_element("span", "absolute bottom-2 left-2 rounded-full bg-black/50 px-2 py-0.5 text-[10px]")));
    card.child(h("div").cls("flex items-center justify-between px-2 py-1.5")
                   .child(h("p").cls("min-w-0 truncate text-xs font-medium").text_child(name))
                   .child(end));
    return card;
  }

  Element screen = h("div");
  screen.cls("relative flex h-[100dvh] max-h-full w-full flex-col overflow-hidden bg-[#0b141a] text-white");
  // Background.
  if (share_view || shows_video) {
    screen.child(share_view ? tile("Screen share", true, p.share_media, share_image, contact->avatar, contact->color_seed,
                                   "absolute inset-0", false)
                            : tile(name, true, p.remote_media, main_image, contact->avatar, contact->color_seed,
                                   "absolute inset-0", false));
    screen.child(h("div").cls("absolute inset-0 bg-gradient-to-b from-black/50 via-transparent to-black/70"));
  } else if (ringing && call->video) {
    screen.child(
        h("img").attr("src", first_asset).cls("absolute inset-0 h-full w-full object-cover opacity-40 blur-sm").attr("alt", ""));
    screen.child(h("div").cls("absolute inset-0 bg-black/60"));
  }
  // Header.
  Element badges = h("div");
  badges.cls("flex items-center gap-2");
  if (share_view || call->video) {
    badges.child(h("span").cls("rounded-full bg-black/40 px-2 py-1 text-xs").text_child(share_view ? "Share" : "HD"));
  }
  if (active) {
    Element min = h("button");
    min.attr("type", "button").cls("flex h-9 w-9 items-center justify-center rounded-full bg-black/40").attr("title", "Minimize");
    min.on("click", [minimize = hs.minimize](Event& e) { minimize(e); });
    min.child(icon(IconKind::ArrowBack, "h-5 w-5"));
    badges.child(min);
  }
  screen.child(h("div").cls("relative z-10 flex items-start justify-between px-4 pt-6")
                   .child(h("div").cls("min-w-0")
                              .child(h("p").cls("truncate text-lg font-semibold").text_child(name))
                              .child(status_element("p", "text-sm text-white/70", share_view ? "Sharing screen · " : "")))
                   .child(badges));
  // Middle.
  if (share_view) {
    const char* frame = "h-28 w-20 overflow-hidden rounded-xl border border-white/20 shadow-xl sm:h-36 sm:w-28";
    screen.child(h("div").cls("relative z-10 flex-1"));
    screen.child(h("div").cls("absolute bottom-36 right-4 z-20 flex flex-col gap-2")
                     .child(h("div").cls(frame).child(tile(name, shows_video, p.remote_media, main_image, contact->avatar,
                                                           contact->color_seed, "", true)))
                     .child(h("div").cls(frame).child(
                         tile("You", call->camera_on, p.self_media, self_image, me.avatar, me.color_seed, "", true))));
  } else if (shows_video) {
    screen.child(h("div").cls("relative z-10 flex-1"));
    screen.child(h("div").cls("absolute bottom-36 right-4 z-20 h-36 w-28 overflow-hidden rounded-xl border border-white/20 "
                              "shadow-xl sm:h-44 sm:w-32")
                     .child(tile("You", call->camera_on, p.self_media, self_image, me.avatar, me.color_seed, "", true)));
  } else {
    Element text = h("div");
    text.cls("text-center");
    text.child(h("h1").cls("text-2xl font-semibold").text_child(name));
    text.child(status_element("p", "mt-2 text-white/70"));
    if (call->mic_muted && active) text.child(h("p").cls("mt-1 text-xs text-red-300").text_child("Microphone muted"));
    screen.child(h("div").cls("relative z-10 flex flex-1 flex-col items-center justify-center gap-6 px-6")
                     .child(h("div").cls(active ? "" : "animate-pulse")
                                .child(component(Avatar, AvatarProps{contact->avatar,
                                                                     static_cast<std::size_t>(contact->color_seed),
                                                                     AvatarSize::XLarge})))
                     .child(text));
  }
  screen.child(control_row(*call, hs));
  return screen;
}

}  // namespace

Element CallScreen(const CallScreenProps& p) {
  const auto calls = ui_runtime::use_context<CallControllerSignal>();
  const nav::Nav nav = nav::use_nav();
  const auto started = ui_runtime::use_signal(false);
  // The session the screen's own ticker counts for; one ticker per session.
  auto& ticking = ui_runtime::use_hook([] { return std::make_shared<std::optional<std::uint64_t>>(); });

  // 1. Note the call.
  ui_runtime::use_effect([calls, started] {
    if (calls.read().current && !started.peek()) started.set(true);
  });
  // 2. Leave when the call is gone.
  ui_runtime::use_effect([calls, started, nav] {
    if (started.read() && !calls.read().current) nav.replace(NavTarget::Calls());
  });
  // 3. Start an outgoing call when the screen opens without one.
  ui_runtime::use_effect([calls, started, contact = static_cast<std::uint64_t>(p.contact_id), video = p.kind == "video"] {
    if (started.read()) return;
    std::optional<std::uint64_t> session;
    calls.with_mut([&](CallController& c) {
      if (!c.current) session = c.start_call(contact, data::models::CallKind::Outgoing, video);
    });
    if (!session) return;
    started.set(true);
    call_spawn::spawn_outbound_phases(calls, *session);
  });
  // 4. Keep time while the call is active; the ticker is the screen's task.
  ui_runtime::use_effect([calls, ticking] {
    const auto& c = calls.read();
    if (!c.current || c.current->phase != kActive || *ticking == c.current->session) return;
    *ticking = c.current->session;
    call_spawn::spawn_elapsed_ticker(calls, c.current->session);
  });

  const char* center = "flex h-[100dvh] max-h-full items-center justify-center bg-black text-white";
  std::optional<CurrentCall> call = calls.read().current;
  if (!call) return h("div").cls(center).text_child("Starting call…");
  call->elapsed_secs = 0;
  return component(CallView, CallViewProps{p, *call});
}

Element ActiveCallPage(const ActiveCallPageProps& p) {
  return component(CallScreen, CallScreenProps{p.contact_id, p.kind, p.remote_media, p.self_media, std::nullopt,
                                               std::nullopt, std::nullopt, p.mock_feeds});
}

}  // namespace parlora_ui::components
