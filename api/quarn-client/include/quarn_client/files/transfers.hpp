#pragma once
// The transfer manager: the glue between the transfer sessions, the peers'
// channels (reached only through `FrameLink`) and the in-process API.
//
// A file is recorded as a direct message, sealed for the contact, offered,
// and its sealed text pumped in acknowledged chunks; the receiving side
// applies the frames, has the whole text opened and stores the message.
//
// The last chunk is acknowledged only once the file is stored (or, when the
// store failed, its text and what the text opened to are kept on this
// device for the next try), so a send that ends "complete" means a file the
// receiver keeps. Every other way a transfer ends failed is told to the peer
// with a fileCancel whose reason says why, and the peer's side ends failed
// too.
//
// A transfer's sealed text and progress are this device's business and
// stay on it (the device store, a folder outside the mailbox), and so does
// the small record of how it ended: the mailbox's history gets the file's
// message alone, once on each side (the sender's direct record, the
// receiver's stored message), never a sealed text nor a record of progress.
// A received file whose store failed also keeps there what its text opened
// to, until it is stored. Records an older version kept in the mailbox
// ("file-transfers") are still taken up, and removed when their transfer
// ends.
//
// Everything here runs on the interface thread, inside its tasks; no store
// is held across a wait.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_client/files/frame_link.hpp"
#include "quarn_client/handle.hpp"
#include "support/json.hpp"
#include "ui_runtime/task.hpp"
#include "webrtc_core/chat.hpp"
#include "webrtc_core/transfer.hpp"

namespace quarn_client::files {

using handle::ApiHandle;
using webrtc_core::ChatFrame;
using webrtc_core::transfer::TransferMux;
using webrtc_core::transfer::TransferSession;

// What a caller gets from a failing operation: the text to show.
using Outcome = std::expected<void, std::string>;

// Where the sealed texts and progress of unfinished transfers are kept on
// this device. One file pair per transfer, named by a digest of its id
// (ids are the peer's choice and may hold anything).
class DeviceStore {
 public:
  explicit DeviceStore(std::filesystem::path dir) : dir_(std::move(dir)) {}
  const std::filesystem::path& dir() const { return dir_; }

  // These touch the disk: call them off the interface thread.
  bool write_text(std::string_view transfer_id, std::string_view text) const;
  std::optional<std::string> read_text(std::string_view transfer_id) const;
  bool write_record(std::string_view transfer_id, const support::Json& record) const;
  // The record of an ended transfer, written before its text and any opened
  // file go: what is left is the small record alone.
  bool write_ended(std::string_view transfer_id, const support::Json& record) const;
  // The opened file (base64) of a received text whose storing failed: the
  // text opens only once, so after a restart the store is tried with this.
  // It is the file itself, so it is readable by the owner alone.
  bool write_opened(std::string_view transfer_id, std::string_view b64) const;
  std::optional<std::string> read_opened(std::string_view transfer_id) const;
  // Everything kept of the transfer.
  void remove(std::string_view transfer_id) const;
  // Every stored record, in the order of their ids.
  std::vector<support::Json> records() const;

 private:
  std::filesystem::path path_of(std::string_view transfer_id, std::string_view ext) const;
  std::filesystem::path dir_;
};

// Unfinished receives a device holds at once, from one contact and in all:
// an offer past either bound is refused and its sender told.
inline constexpr std::size_t kMaxReceivesPerContact = 4;
inline constexpr std::size_t kMaxReceives = 16;
// A transfer without progress for this long ends failed, and its peer is told.
inline constexpr std::chrono::milliseconds kIdleTimeout = std::chrono::minutes(10);
// A send whose receiver lost it is offered again from its start this many
// times at most; after that it ends failed.
inline constexpr int kMaxOffersAgain = 3;

// The stores of one interface thread: the multiplexer, which contact each
// transfer belongs to, the records' ids, and the links to the peers.
class Transfers {
 public:
  TransferMux mux;

  // ---- bounds and progress ----
  void set_receive_bounds(std::size_t per_contact, std::size_t in_all) {
    receives_per_contact_ = per_contact;
    receives_in_all_ = in_all;
  }
  // Whether one more receive from `contact_id` stays within both bounds.
  bool may_receive(std::string_view contact_id) const;
  // Tests make the timeout short.
  void set_idle_timeout(std::chrono::milliseconds timeout) { idle_timeout_ = timeout; }
  std::chrono::milliseconds idle_timeout() const { return idle_timeout_; }
  // The transfer has moved (begun, bytes arrived or were confirmed).
  void note_progress(const std::string& transfer_id);
  // Unfinished transfers idle for the timeout, in the multiplexer's order; a
  // receive waiting on its delivery or on an earlier text is not idle.
  std::vector<std::string> idle_transfers() const;
  // Whether the idle watch runs; it runs while a transfer is unfinished.
  bool watching = false;

  // ---- the contact map and the record ids ----
  void remember_contact(std::string key, std::string contact_id) { contacts_[std::move(key)] = std::move(contact_id); }
  std::optional<std::string> contact_of(std::string_view transfer_id) const;
  std::string resource_id_for(std::string_view transfer_id) const;
  void remember_resource_id(std::string transfer_id, std::string resource_id) {
    resource_ids_[std::move(transfer_id)] = std::move(resource_id);
  }
  // Whether the session's sealed text has been put into the device store.
  bool has_cipher_written(std::string_view transfer_id) const { return cipher_written_.contains(transfer_id); }
  void mark_cipher_written(std::string transfer_id) { cipher_written_.insert(std::move(transfer_id)); }
  // The session held under `transfer_id` when it belongs to `contact_id`.
  TransferSession* session_of(std::string_view transfer_id, std::string_view contact_id);
  // The ids of the contact's sessions, in the multiplexer's order.
  std::vector<std::string> ids_of(std::string_view contact_id) const;
  // Why a transfer failed, in words for the user, when it did.
  std::optional<std::string> failure(std::string_view transfer_id) const;
  void set_failure(std::string transfer_id, std::string text) { failures_[std::move(transfer_id)] = std::move(text); }
  // The reason of the fileCancel that ended a transfer (sent or heard): told
  // again when the peer asks about the transfer.
  std::optional<std::string> end_reason(std::string_view transfer_id) const;
  void set_end_reason(std::string transfer_id, std::string reason) {
    end_reasons_[std::move(transfer_id)] = std::move(reason);
  }

  // ---- links ----
  // The link a peer is reached by; `fallback` serves every other peer.
  void set_link(std::string peer, FrameLink* link) { links_[std::move(peer)] = link; }
  void set_fallback_link(FrameLink* link) { fallback_ = link; }
  FrameLink* link_for(std::string_view peer) const;

  // ---- the device store ----
  void set_device_store(std::filesystem::path dir) { store_ = std::make_shared<DeviceStore>(std::move(dir)); }
  std::shared_ptr<const DeviceStore> device_store() const { return store_; }

  // Progress and removals go to the device store in order, one write at a
  // time off the interface thread; a newer progress of a transfer replaces
  // one still waiting. `idle` is true when nothing waits. A running
  // transfer's progress is written at most every `kProgressEvery`: a
  // record and its sync after every chunk would compete with the chunks for
  // the processor and the disk, and a progress older by that much only
  // shows an older count after a crash (the peers agree where to go on).
  // A transfer's first record, its end and removals go at once.
  static constexpr std::chrono::milliseconds kProgressEvery{250};
  void set_progress_interval(std::chrono::milliseconds every) { progress_every_ = every; }
  void queue_record(const std::string& transfer_id, support::Json record);
  void queue_removal(const std::string& transfer_id);
  // The record of an ended transfer, replacing whatever still waits for it;
  // its text and opened file go once the record is written.
  void queue_ended(const std::string& transfer_id, support::Json record);
  bool store_idle() const { return queue_.empty() && !writing_; }
  // Until everything queued so far has been written; false when the last
  // write of `transfer_id` among them failed.
  static ui_runtime::Task<bool> store_written(std::shared_ptr<Transfers> self, std::string transfer_id);

  // Transfers taken up from a record an older version kept in the mailbox:
  // that record goes when the transfer ends.
  void note_mailbox_record(std::string transfer_id) { mailbox_records_.insert(std::move(transfer_id)); }
  bool has_mailbox_record(std::string_view transfer_id) const { return mailbox_records_.contains(transfer_id); }
  void forget_mailbox_record(std::string_view transfer_id) {
    if (auto it = mailbox_records_.find(transfer_id); it != mailbox_records_.end()) mailbox_records_.erase(it);
  }

  // Sends being delivered right now (so that a second fileComplete waits).
  std::set<std::string, std::less<>> delivering;
  // Whole texts that did not open while an earlier text of the same contact
  // was still on its way (a contact's texts open only in the order they
  // were sealed): tried again after that contact's next delivery.
  std::set<std::string, std::less<>> unopened;
  // The opened bytes (base64) of files whose storing failed: a text opens
  // only once, so a second try stores these. They are kept on the device
  // too, for a restart; `opened_on_device` names those already there.
  std::map<std::string, std::string, std::less<>> opened;
  std::set<std::string, std::less<>> opened_on_device;
  // Ended transfers whose record could not be written: written again at the
  // contact's next hello.
  std::set<std::string, std::less<>> unrecorded;
  // How often each send was offered again from its start because its
  // receiver no longer held it (a receiver that restarted keeps no part of
  // a text): bounded by `kMaxOffersAgain`.
  std::map<std::string, int, std::less<>> offered_again;

 private:
  struct StoreOp {
    std::string id;
    std::optional<support::Json> record;  // none: remove
    bool ended = false;                   // the record of an ended transfer: its text goes
    std::uint64_t seq = 0;
  };
  void push_op(StoreOp op);
  // Whether what waits is only progress of transfers already recorded, and
  // the last progress went too recently: the drain then waits for the
  // interval's end.
  bool progress_waits() const;
  void start_drain();
  static ui_runtime::Task<void> drain(std::shared_ptr<Transfers> self);
  static ui_runtime::Task<void> drain_later(std::shared_ptr<Transfers> self, std::int64_t ms);
  std::shared_ptr<Transfers> self();
  friend std::shared_ptr<Transfers> make_transfers();

  std::weak_ptr<Transfers> weak_;
  std::size_t receives_per_contact_ = kMaxReceivesPerContact;
  std::size_t receives_in_all_ = kMaxReceives;
  std::chrono::milliseconds idle_timeout_ = kIdleTimeout;
  std::chrono::milliseconds progress_every_ = kProgressEvery;
  std::map<std::string, std::int64_t, std::less<>> progress_at_;  // steady milliseconds
  std::map<std::string, std::string, std::less<>> contacts_;
  std::map<std::string, std::string, std::less<>> resource_ids_;
  std::set<std::string, std::less<>> cipher_written_;
  std::map<std::string, std::string, std::less<>> failures_;
  std::map<std::string, std::string, std::less<>> end_reasons_;
  std::map<std::string, FrameLink*, std::less<>> links_;
  FrameLink* fallback_ = nullptr;
  std::shared_ptr<DeviceStore> store_;
  std::vector<StoreOp> queue_;
  bool writing_ = false;
  bool drain_due_ = false;  // a drain waits for the progress interval's end
  bool urgent_ = false;     // someone waits for what is queued: no interval
  std::set<std::string, std::less<>> recorded_;  // ids this process wrote a record of
  std::int64_t progress_written_ms_ = 0;         // steady milliseconds
  std::uint64_t queued_seq_ = 0;
  std::uint64_t written_seq_ = 0;
  std::set<std::string, std::less<>> failed_writes_;  // ids whose last write failed
  std::vector<ui_runtime::Sender<int>> waiters_;
  std::set<std::string, std::less<>> mailbox_records_;
};

using TransfersPtr = std::shared_ptr<Transfers>;

// A fresh set of stores (each user of a test has its own).
TransfersPtr make_transfers();
// The interface thread's stores, made on first use and kept for its life,
// served by the native data channels.
TransfersPtr transfer_mux();

// The device store of the logged-in user: a folder under the data folder
// named by the profile id, so that it is found again after a restart.
ui_runtime::Task<Outcome> open_device_store(std::shared_ptr<ApiHandle> api, TransfersPtr t);

struct SendPumpState {
  bool waiting_ack = false;
  bool fully_acked = false;
  bool sendable = false;
  friend bool operator==(const SendPumpState&, const SendPumpState&) = default;
};

struct OutgoingFile {
  std::string name;
  std::string mime;
  std::string bytes;
};

// The sending side.
Outcome send_frame(Transfers& t, std::string_view peer, const ChatFrame& frame);
// Over the unfinished send sessions of one contact.
SendPumpState send_pump_state(Transfers& t, std::string_view peer);
ui_runtime::Task<void> pump_sends_on(std::shared_ptr<ApiHandle> api, TransfersPtr t, std::string peer,
                                     std::function<void()> on_sent);
ui_runtime::Task<void> pump_sends(std::shared_ptr<ApiHandle> api, TransfersPtr t, std::string peer);
ui_runtime::Task<std::expected<std::string, std::string>> start_outgoing(std::shared_ptr<ApiHandle> api,
                                                                         TransfersPtr t, std::string contact_id,
                                                                         std::string sender_id, OutgoingFile file);
// The same, telling `recorded_id` the transfer id once the file's message is
// recorded, so that a caller whose send fails after that can still carry the
// recorded message another way under its id.
ui_runtime::Task<std::expected<std::string, std::string>> start_outgoing_noting(
    std::shared_ptr<ApiHandle> api, TransfersPtr t, std::string contact_id, std::string sender_id, OutgoingFile file,
    std::shared_ptr<std::string> recorded_id);
ui_runtime::Task<void> cancel(std::shared_ptr<ApiHandle> api, TransfersPtr t, std::string contact_id,
                              std::string transfer_id);
// Keeps the session's state on the device: its progress while it runs, the
// small record of how it ended once it has (then its text goes).
ui_runtime::Task<void> upsert_transfer(std::shared_ptr<ApiHandle> api, TransfersPtr t, std::string transfer_id,
                                       std::string contact_id);

// The receiving side. True when the frame was a file frame and has been
// handled, false for any other kind, or the error text.
ui_runtime::Task<std::expected<bool, std::string>> handle_frame(ChatFrame frame, std::shared_ptr<ApiHandle> api,
                                                               TransfersPtr t, std::string peer);
ui_runtime::Task<Outcome> finish_receive(std::shared_ptr<ApiHandle> api, TransfersPtr t, std::string transfer_id,
                                         std::string peer);
// After the contact's hello: unfinished sends go on from what the peer
// confirmed (after a restart, from the device store), deliveries that could
// not be stored are tried again, and a pump starts for the contact.
ui_runtime::Task<void> resume_incomplete(std::shared_ptr<ApiHandle> api, TransfersPtr t, std::string contact_id);

// Ends every transfer idle for the timeout: failed, its record written and
// its peer told.
ui_runtime::Task<void> expire_idle(std::shared_ptr<ApiHandle> api, TransfersPtr t);
// Starts the watch that runs `expire_idle` while a transfer is unfinished,
// unless it runs already.
void watch_idle(std::shared_ptr<ApiHandle> api, const TransfersPtr& t);

// The reasons a fileCancel gives when a transfer failed, rather than being
// cancelled by a person ("user"). The side that hears one ends the transfer
// failed with its text.
// A receiver asked about a transfer it does not hold.
inline constexpr std::string_view kUnknownTransfer = "unknown transfer";
// A receiver whose whole text did not open.
inline constexpr std::string_view kNotOpenedReason = "the file could not be opened";
// Both sides sent a file under the same id.
inline constexpr std::string_view kIdCollisionReason = "transfer id collision";
// A receiver that holds a transfer of that id for someone else, or one ended.
inline constexpr std::string_view kIdInUseReason = "transfer id already in use";
// A receiver holding as many unfinished receives as it takes.
inline constexpr std::string_view kTooManyReason = "too many unfinished transfers";
// A side that saw no progress for the idle timeout.
inline constexpr std::string_view kStalledReason = "no progress";

// The text a send shows when the receiver no longer knows it (and it has
// been offered again as often as it may be).
inline constexpr std::string_view kReceiverLostTransfer =
    "the receiver no longer has this transfer; send the file again";
// What a side shows for a transfer its peer ended failed with `reason`;
// nothing when the reason is not a failure's (a cancel).
std::optional<std::string> failure_heard(std::string_view reason, bool incoming);
// What a side shows for a transfer it ended itself for lack of progress.
inline constexpr std::string_view kStalledHere = "the transfer made no progress for too long; send the file again";

}  // namespace quarn_client::files
