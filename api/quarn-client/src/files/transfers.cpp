// The transfer manager's stores, its device store and the sending side.
#include "quarn_client/files/transfers.hpp"

#include "internal.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>

#include "quarn_client/ui_adapter.hpp"
#include "quarn_client/web_storage.hpp"
#include "support/encoding.hpp"

namespace quarn_client::files {

namespace fs = std::filesystem;
using support::Json;
using webrtc_core::transfer::FileOfferMeta;
using webrtc_core::transfer::is_terminal;
using webrtc_core::transfer::MAX_TRANSFER_BYTES;
using webrtc_core::transfer::phase_name;
using webrtc_core::transfer::TransferPhase;

namespace {

// Turns any text into its SHA-256 digest as 64 lower-case hex digits. The result is used as a file
// or directory name, so characters such as "/" in an id or a profile id never reach the path.
std::string hex_digest(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    // High four bits first: the byte 0xA7 becomes "a" and then "7".
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

// Gives nullopt for a file that cannot be opened, measured or read to its full size, so a caller
// never gets a partial text. An empty file is not a failure: it gives an empty string.
std::optional<std::string> read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out;
  in.seekg(0, std::ios::end);
  // tellg() gives -1 on failure, which must be caught before the cast to size_t would turn it into
  // a huge length.
  const auto size = in.tellg();
  if (size < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  if (!in.read(out.data(), size)) return std::nullopt;
  return out;
}

// Changes only the ASCII letters A to Z and leaves other bytes alone, so the result does not
// depend on the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string base64_of(std::string_view bytes) {
  return support::base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

namespace detail {

// Prefers a string under "error". Any other body is dumped as JSON, with a dump longer than 300
// bytes cut there and marked with an ellipsis, so that a large answer does not flood an error
// message.
std::string diagnostic(const Json& body) {
  if (const Json* e = body.is_object() ? body.find("error") : nullptr; e && e->is_string()) return e->as_string();
  std::string text = body.dump();
  if (text.size() > 300) text = text.substr(0, 300) + "…";
  return text;
}

// Moves the disk write off the calling coroutine. The lambda copies both shared pointers, so the
// store and the text live until the write ends; the text must not be changed before the task has
// been awaited.
ui_runtime::Task<bool> write_text_job(std::shared_ptr<const DeviceStore> store, std::string id,
                                      std::shared_ptr<const std::string> text) {
  return ui_runtime::spawn_blocking([store, id, text] { return store->write_text(id, *text); });
}

ui_runtime::Task<std::optional<std::string>> read_text_job(std::shared_ptr<const DeviceStore> store, std::string id) {
  return ui_runtime::spawn_blocking([store, id] { return store->read_text(id); });
}

ui_runtime::Task<bool> write_opened_job(std::shared_ptr<const DeviceStore> store, std::string id,
                                        std::shared_ptr<const std::string> b64) {
  return ui_runtime::spawn_blocking([store, id, b64] { return store->write_opened(id, *b64); });
}

ui_runtime::Task<std::optional<std::string>> read_opened_job(std::shared_ptr<const DeviceStore> store,
                                                             std::string id) {
  return ui_runtime::spawn_blocking([store, id] { return store->read_opened(id); });
}

ui_runtime::Task<std::vector<Json>> records_job(std::shared_ptr<const DeviceStore> store) {
  return ui_runtime::spawn_blocking([store] { return store->records(); });
}

// One queued change, detached from the live queue so that a worker can apply it. A record with
// ended set also drops the stored texts, a record without it is plain progress, and no record
// means removal whatever ended says.
struct StoreWrite {
  std::string id;
  std::optional<Json> record;  // none: remove
  bool ended = false;
};

// The ids whose write failed, in the order of the batch.
ui_runtime::Task<std::vector<std::string>> store_ops_job(std::shared_ptr<const DeviceStore> store,
                                                         std::shared_ptr<const std::vector<StoreWrite>> ops) {
  return ui_runtime::spawn_blocking([store, ops] {
    std::vector<std::string> failed;
    // The changes are applied one after another in queue order. A removal reports no result, so
    // its id is never among the failed ones.
    for (const StoreWrite& op : *ops) {
      bool ok = true;
      if (op.record && op.ended) ok = store->write_ended(op.id, *op.record);
      else if (op.record) ok = store->write_record(op.id, *op.record);
      else store->remove(op.id);
      if (!ok) failed.push_back(op.id);
    }
    return failed;
  });
}

}  // namespace detail

using detail::diagnostic;

// ---- the device store ----

fs::path DeviceStore::path_of(std::string_view transfer_id, std::string_view ext) const {
  // The files of one transfer share a stem and differ by extension: ".json" for the record,
  // ".sealed" for the ciphertext and ".opened" for the opened file.
  return dir_ / (hex_digest(transfer_id) + std::string(ext));
}

bool DeviceStore::write_text(std::string_view transfer_id, std::string_view text) const {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  // Sets the directory to owner-only access (0700) on each write, so a directory that already
  // existed with wider access is narrowed too. Errors of this step and of making the directory are
  // not examined; the result is that of the file write alone.
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace, ec);
  return web_storage::write_file_atomic(path_of(transfer_id, ".sealed"), text);
}

std::optional<std::string> DeviceStore::read_text(std::string_view transfer_id) const {
  return read_whole(path_of(transfer_id, ".sealed"));
}

bool DeviceStore::write_record(std::string_view transfer_id, const Json& record) const {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace, ec);
  return web_storage::write_file_atomic(path_of(transfer_id, ".json"), record.dump());
}

// The record goes first and the texts are deleted only once it is written. A stop in between
// leaves spare text beside an ended record, never a running record whose text is gone. Failing to
// delete the texts does not change the result.
bool DeviceStore::write_ended(std::string_view transfer_id, const Json& record) const {
  if (!write_record(transfer_id, record)) return false;
  std::error_code ec;
  fs::remove(path_of(transfer_id, ".sealed"), ec);
  fs::remove(path_of(transfer_id, ".opened"), ec);
  return true;
}

bool DeviceStore::write_opened(std::string_view transfer_id, std::string_view b64) const {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace, ec);
  return web_storage::write_file_atomic(path_of(transfer_id, ".opened"), b64, 0600);
}

std::optional<std::string> DeviceStore::read_opened(std::string_view transfer_id) const {
  return read_whole(path_of(transfer_id, ".opened"));
}

// Files that do not exist are no error to fs::remove, so this works for a transfer with any subset
// of the three files and can be repeated.
void DeviceStore::remove(std::string_view transfer_id) const {
  std::error_code ec;
  fs::remove(path_of(transfer_id, ".json"), ec);
  fs::remove(path_of(transfer_id, ".sealed"), ec);
  fs::remove(path_of(transfer_id, ".opened"), ec);
}

// Reads back the records of this directory, sorted by id because directory order is unspecified. A
// missing directory gives an empty list, and files that cannot be read or do not hold a JSON
// object are skipped, so one damaged record does not hide the others.
std::vector<Json> DeviceStore::records() const {
  std::vector<std::pair<std::string, Json>> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".json") continue;
    auto text = read_whole(it->path());
    if (!text) continue;
    auto value = support::parse_json(*text);
    if (!value || !value->is_object()) continue;
    const Json* id = value->find("id");
    // A record without a string id is kept under an empty key and sorts first. The std::move here
    // is only a cast: the id is copied into its own string before emplace_back moves the value
    // that id points into.
    found.emplace_back(id && id->is_string() ? id->as_string() : std::string(), std::move(*value));
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Json> out;
  out.reserve(found.size());
  for (auto& [id, v] : found) out.push_back(std::move(v));
  return out;
}

// ---- the stores ----

TransfersPtr make_transfers() {
  auto t = std::make_shared<Transfers>();
  // The object keeps only a weak pointer to itself, since a shared one would never let it be
  // freed. self() turns it into the shared pointer that the drain coroutines hold while they are
  // suspended.
  t->weak_ = t;
  return t;
}

TransfersPtr transfer_mux() {
  // Each thread gets its own stores, made on its first call, so their maps need no lock as long as
  // they stay on that thread. The native link is static and therefore one object shared by the
  // stores of all threads.
  thread_local TransfersPtr stores = [] {
    auto t = make_transfers();
    static NativeFrameLink native;
    t->set_fallback_link(&native);
    return t;
  }();
  return stores;
}

// Null if the object was not made through make_transfers() or its last owner has gone.
std::shared_ptr<Transfers> Transfers::self() { return weak_.lock(); }

std::optional<std::string> Transfers::contact_of(std::string_view transfer_id) const {
  auto it = contacts_.find(transfer_id);
  if (it == contacts_.end()) return std::nullopt;
  return it->second;
}

// A transfer without a noted resource id is filed under its own id.
std::string Transfers::resource_id_for(std::string_view transfer_id) const {
  auto it = resource_ids_.find(transfer_id);
  return it == resource_ids_.end() ? std::string(transfer_id) : it->second;
}

// Gives the session only if the transfer belongs to this contact, so naming another contact's
// transfer id yields null instead of its session. The pointer refers to a session held by mux.
TransferSession* Transfers::session_of(std::string_view transfer_id, std::string_view contact_id) {
  auto it = contacts_.find(transfer_id);
  if (it == contacts_.end() || it->second != contact_id) return nullptr;
  return mux.get(transfer_id);
}

// Keeps the order of mux. A session with no contact noted belongs to nobody here and is left out.
std::vector<std::string> Transfers::ids_of(std::string_view contact_id) const {
  std::vector<std::string> out;
  for (const std::string& id : mux.order()) {
    auto it = contacts_.find(id);
    if (it != contacts_.end() && it->second == contact_id) out.push_back(id);
  }
  return out;
}

std::optional<std::string> Transfers::failure(std::string_view transfer_id) const {
  auto it = failures_.find(transfer_id);
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

// Counts the unfinished incoming sessions and asks whether one more fits under both limits. With a
// limit of 3 per contact, two running receives allow a third, and three refuse a fourth. A session
// whose contact is unknown counts towards the total only.
bool Transfers::may_receive(std::string_view contact_id) const {
  std::size_t of_contact = 0, in_all = 0;
  for (const std::string& id : mux.order()) {
    const TransferSession* s = mux.get(id);
    if (s == nullptr || !s->incoming() || is_terminal(s->phase())) continue;
    ++in_all;
    if (auto it = contacts_.find(id); it != contacts_.end() && it->second == contact_id) ++of_contact;
  }
  return of_contact < receives_per_contact_ && in_all < receives_in_all_;
}

namespace {

// A monotonic clock, so a change of the wall clock neither ends a transfer as idle nor delays a
// write. The values mean nothing outside this run and must not be stored.
std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void Transfers::note_progress(const std::string& transfer_id) { progress_at_[transfer_id] = steady_ms(); }

// Lists unfinished transfers whose last noted progress is at least the idle timeout ago. One that
// never had note_progress() called is not listed, so each new session has to be noted when it is
// added.
std::vector<std::string> Transfers::idle_transfers() const {
  const std::int64_t now = steady_ms();
  std::vector<std::string> out;
  for (const std::string& id : mux.order()) {
    const TransferSession* s = mux.get(id);
    if (s == nullptr || is_terminal(s->phase())) continue;
    // An incoming transfer in one of these two sets is exempt from the timeout, however long ago
    // its last progress was.
    if (s->incoming() && (delivering.contains(id) || unopened.contains(id))) continue;
    auto at = progress_at_.find(id);
    if (at != progress_at_.end() && now - at->second >= idle_timeout_.count()) out.push_back(id);
  }
  return out;
}

// Rewords a reason heard from the peer for the side that hears it: incoming means this side is the
// receiver. The same reason thus gives "the receiver holds too many…" on the sending side and "the
// sender holds too many…" on the receiving one. An unlisted reason gives nullopt, and its handling
// is left to the caller.
std::optional<std::string> failure_heard(std::string_view reason, bool incoming) {
  struct Words {
    std::string_view reason, at_sender, at_receiver;
  };
  static constexpr Words kWords[] = {
      {kUnknownTransfer, kReceiverLostTransfer, "the sender no longer has this transfer"},
      {kNotOpenedReason, "the receiver could not open the file; send it again", kNotOpenedReason},
      {kIdCollisionReason, "both sides sent a file under the same transfer id; send it again",
       "both sides sent a file under the same transfer id; ask for it again"},
      {kIdInUseReason, "the receiver already holds a transfer of this id; send the file again",
       "the sender already holds a transfer of this id"},
      {kTooManyReason, "the receiver holds too many unfinished transfers; send the file again later",
       "the sender holds too many unfinished transfers"},
      {kStalledReason, "the receiver saw no progress for too long; send the file again",
       "the sender saw no progress for too long; ask for the file again"},
  };
  for (const Words& w : kWords)
    if (w.reason == reason) return std::string(incoming ? w.at_receiver : w.at_sender);
  return std::nullopt;
}

std::optional<std::string> Transfers::end_reason(std::string_view transfer_id) const {
  auto it = end_reasons_.find(transfer_id);
  if (it == end_reasons_.end()) return std::nullopt;
  return it->second;
}

// A link set for this peer wins over the fallback. The result is null when neither exists, so
// callers must check it.
FrameLink* Transfers::link_for(std::string_view peer) const {
  auto it = links_.find(peer);
  return it != links_.end() ? it->second : fallback_;
}

void Transfers::push_op(StoreOp op) {
  // Numbers grow by one with each change queued. store_written() compares them with written_seq_
  // to learn whether a change has been through the disk.
  op.seq = ++queued_seq_;
  queue_.push_back(std::move(op));
  start_drain();
}

// True only while everything queued is repeated progress of transfers that already have a record
// on disk, and the interval since the last such write is still running. A first record, an ended
// one, a removal or a waiting caller makes the whole queue go at once.
bool Transfers::progress_waits() const {
  if (urgent_) return false;
  for (const StoreOp& op : queue_)
    if (!op.record || op.ended || !recorded_.contains(op.id)) return false;
  return steady_ms() - progress_written_ms_ < progress_every_.count();
}

// Safe to call after any change to the queue: writing_ allows one drain at a time and drain_due_
// one timer at a time. With an interval of 1000 ms and the last progress written 400 ms ago, the
// timer is set for the remaining 600 ms.
void Transfers::start_drain() {
  if (writing_ || queue_.empty()) return;
  if (progress_waits()) {
    if (!drain_due_) {
      drain_due_ = true;
      ui_runtime::spawn_app(drain_later(self(), progress_every_.count() - (steady_ms() - progress_written_ms_)));
    }
    return;
  }
  writing_ = true;
  ui_runtime::spawn_app(drain(self()));
}

ui_runtime::Task<void> Transfers::drain_later(std::shared_ptr<Transfers> self, std::int64_t ms) {
  // Sleeps at least 1 ms, as the remainder may have reached zero since it was checked. On waking,
  // start_drain() judges the queue afresh, since an urgent change may have emptied it meanwhile.
  co_await ui_runtime::sleep_ms(std::max<std::int64_t>(ms, 1));
  self->drain_due_ = false;
  self->start_drain();
}

// Progress of a transfer already waiting is replaced in place, so the queue holds at most one
// progress record per id and only the newest state is written.
void Transfers::queue_record(const std::string& transfer_id, Json record) {
  if (!store_) return;
  for (StoreOp& op : queue_) {
    if (op.id == transfer_id && op.record && !op.ended) {
      op.record = std::move(record);
      // The replaced entry needs a new number: with the old one, a caller of store_written() would
      // wait for a number that no batch carries. For that reason numbers in the queue need not be
      // in rising order.
      op.seq = ++queued_seq_;
      return;
    }
  }
  push_op({transfer_id, std::move(record), false, 0});
}

void Transfers::queue_removal(const std::string& transfer_id) {
  if (!store_) return;
  // A progress still waiting would bring the removed record back.
  std::erase_if(queue_, [&](const StoreOp& op) { return op.id == transfer_id; });
  // An entry without a record stands for the removal, and it is written without waiting for the
  // interval.
  push_op({transfer_id, std::nullopt, false, 0});
}

void Transfers::queue_ended(const std::string& transfer_id, Json record) {
  if (!store_) return;
  // A progress still waiting would only be overwritten.
  std::erase_if(queue_, [&](const StoreOp& op) { return op.id == transfer_id; });
  // Marked as ended, so it skips the interval and its write also deletes the stored texts.
  push_op({transfer_id, std::move(record), true, 0});
}

ui_runtime::Task<void> Transfers::drain(std::shared_ptr<Transfers> self) {
  // Writes batch after batch until the queue is empty or holds only progress that may wait.
  // writing_ stays set across the awaits, so changes queued meanwhile are picked up by this loop
  // and not by a second drain that could overtake it on the disk.
  while (!self->queue_.empty() && !self->progress_waits()) {
    // Cleared before the batch is taken: a caller that asks for urgency during the write sets it
    // again for the next round.
    self->urgent_ = false;
    auto batch = std::make_shared<std::vector<detail::StoreWrite>>();
    std::uint64_t last = 0;
    bool progress = false;  // the interval runs from the last record of a running transfer
    for (StoreOp& op : self->queue_) {
      progress = progress || (op.record && !op.ended);
      batch->push_back({std::move(op.id), std::move(op.record), op.ended});
      // The highest number is needed, not the last one, because a replaced progress entry keeps
      // its place but gets a newer number. Entries numbered 9 and 8 must count as written up to 9.
      last = std::max(last, op.seq);
    }
    // The queue is emptied before the await, so whatever is added during the write belongs to the
    // next batch.
    self->queue_.clear();
    auto job = detail::store_ops_job(self->store_, batch);
    const std::vector<std::string> failed = co_await std::move(job);
    if (progress) self->progress_written_ms_ = steady_ms();
    for (const detail::StoreWrite& op : *batch) {
      // Each id first gets the state of a successful write, and the loop below then corrects the
      // failed ones. This clears a failure left from an earlier batch once a later write of that
      // id succeeds.
      self->failed_writes_.erase(op.id);
      if (op.record && !op.ended) self->recorded_.insert(op.id);
      else self->recorded_.erase(op.id);
    }
    for (const std::string& id : failed) {
      self->failed_writes_.insert(id);
      // Without a record known to be on disk, the next progress of this transfer does not wait for
      // the interval.
      self->recorded_.erase(id);
    }
    // Advances even when writes failed, as otherwise their waiters would never wake. Success is
    // read from failed_writes_ instead.
    self->written_seq_ = std::max(self->written_seq_, last);
    // The list is taken out before anyone is woken, so that a waiter which registers again lands
    // in the fresh list and is not lost by the clear.
    std::vector<ui_runtime::Sender<int>> waiters = std::move(self->waiters_);
    self->waiters_.clear();
    for (const auto& w : waiters) w.send(0);
  }
  self->writing_ = false;
  // Progress left for the interval's end.
  self->start_drain();
}

// Waits until everything queued up to now has been through the disk, then tells whether the latest
// write of this transfer succeeded. Queue the change first and call this after it.
ui_runtime::Task<bool> Transfers::store_written(std::shared_ptr<Transfers> self, std::string transfer_id) {
  // Fixed at the start, so changes queued later do not prolong the wait. If 7 is queued and 5
  // written, the wait ends with the batch that carries number 7 or higher.
  const std::uint64_t target = self->queued_seq_;
  if (self->written_seq_ < target) {
    // Someone waits for it: progress waiting for its interval goes now.
    self->urgent_ = true;
    self->start_drain();
  }
  while (self->written_seq_ < target && self->store_) {
    // Each round uses a new channel, since a drain wakes all waiters after every batch and this
    // one may have to wait for a later batch.
    auto [tx, rx] = ui_runtime::channel<int>();
    self->waiters_.push_back(tx);
    (void)co_await rx.recv();
  }
  co_return !self->failed_writes_.contains(transfer_id);
}

// Asks for the signed-in profile and gives each profile its own directory, so that transfers of
// different users on one device stay apart. Without a non-empty profile id nothing is opened and
// the store setting is left as it was.
ui_runtime::Task<Outcome> open_device_store(std::shared_ptr<ApiHandle> api, TransfersPtr t) {
  auto asked = api->dispatch("GET", "/auth/session", Json::object());
  api_core::Response r = co_await std::move(asked);
  const Json* id = r.body.is_object() ? r.body.find("profileId") : nullptr;
  if (r.status != 200 || id == nullptr || !id->is_string() || id->as_string().empty())
    co_return std::unexpected(std::string("transfers: no profile to keep transfers for"));
  t->set_device_store(web_storage::data_dir() / "transfers" / hex_digest(id->as_string()));
  co_return Outcome{};
}

// ---- records ----

namespace {

// Builds the fields common to running and ended records. The ciphertext length is added by
// upsert_transfer(), and the phase is stored in lower case.
Json record_of(const TransferSession& s, std::string_view contact_id) {
  const auto snap = s.snapshot();
  return Json::object({{"id", s.meta().id},
                       {"contactId", std::string(contact_id)},
                       {"direction", s.incoming() ? "receive" : "send"},
                       {"name", s.meta().name},
                       {"mime", s.meta().mime},
                       {"size", static_cast<long long>(s.meta().size)},
                       {"bytesDone", static_cast<long long>(snap.bytes_done)},
                       {"phase", lower(phase_name(s.phase()))},
                       {"createdAt", static_cast<long long>(s.meta().created_at)}});
}

}  // namespace

ui_runtime::Task<void> upsert_transfer(std::shared_ptr<ApiHandle> api, TransfersPtr t, std::string transfer_id,
                                       std::string contact_id) {
  // The pointer is used only before the first co_await below; during a suspension mux may change,
  // so do not read the session after one.
  TransferSession* s = t->mux.get(transfer_id);
  if (s == nullptr) co_return;
  // A receive session is kept only once its text is whole and stored: a
  // partial one cannot be taken up again after a restart anyway.
  if (!is_terminal(s->phase()) && s->incoming() && !t->has_cipher_written(transfer_id)) co_return;
  Json body = record_of(*s, contact_id);
  if (!is_terminal(s->phase())) {
    // A running transfer stays on this device.
    Json local = body;
    local.set("ciphertextLen", static_cast<long long>(s->meta().ciphertext_len));
    // Only queued, not awaited: progress is merged with later progress and written when the
    // interval allows.
    t->queue_record(transfer_id, std::move(local));
    co_return;
  }
  // The transfer has ended: its text and any opened file kept for a retry
  // are of no further use, and the device keeps the small record of how it
  // ended. A receiver acknowledges the last chunk after this, so the record
  // is on the disk before anything else happens.
  s->drop_text();
  t->opened.erase(transfer_id);
  t->opened_on_device.erase(transfer_id);
  // Without a device store there is nowhere to keep the record, and the mailbox step below is not
  // reached either.
  if (!t->device_store()) co_return;
  body.set("ciphertextLen", static_cast<long long>(s->meta().ciphertext_len));
  t->queue_ended(transfer_id, std::move(body));
  auto written = Transfers::store_written(t, transfer_id);
  if (!co_await std::move(written)) {
    // Remembers an ended transfer whose record did not reach the disk. The mailbox record is then
    // left in place, since it may be the only one; a later successful call takes the id out again.
    t->unrecorded.insert(transfer_id);
    co_return;
  }
  t->unrecorded.erase(transfer_id);
  // A transfer taken up from a record an older version kept in the mailbox:
  // that record would take it up again on another device of this user.
  if (t->has_mailbox_record(transfer_id)) {
    auto removing = api->dispatch("DELETE", "/resources/file-transfers/" + t->resource_id_for(transfer_id),
                                  Json::object());
    api_core::Response removed = co_await std::move(removing);
    // A 404 means the record is already gone and counts as done. After any other answer the mark
    // stays, so a later call for this transfer tries the deletion again.
    if (removed.status == 200 || removed.status == 404) t->forget_mailbox_record(transfer_id);
  }
}

// ---- sending ----

Outcome send_frame(Transfers& t, std::string_view peer, const ChatFrame& frame) {
  // The frame is encoded before a link is looked up, and each of the three steps returns its own
  // error text. Success means that the link took the frame, not that the peer has received it.
  auto text = frame.to_json();
  if (!text) return std::unexpected(text.error().text());
  FrameLink* link = t.link_for(peer);
  if (link == nullptr) return std::unexpected(std::string("channel: no channel to the peer"));
  if (auto sent = link->dc_send(peer, *text); !sent) return std::unexpected(sent.error().text());
  return {};
}

// Sums up the unfinished outgoing sessions of one peer; several flags can be set at once, as each
// session sets one.
SendPumpState send_pump_state(Transfers& t, std::string_view peer) {
  SendPumpState st;
  for (const std::string& id : t.ids_of(peer)) {
    const TransferSession* s = t.mux.get(id);
    if (s == nullptr || s->incoming() || is_terminal(s->phase())) continue;
    // The order of the tests matters: a chunk in flight comes first. Otherwise, with 40000 bytes
    // of ciphertext, 40000 acknowledged leaves only the completing frame to send, while 16384
    // acknowledged leaves more chunks.
    if (s->in_flight()) st.waiting_ack = true;
    else if (s->acked() >= s->meta().ciphertext_len) st.fully_acked = true;
    else st.sendable = true;
  }
  return st;
}

namespace {

// The view points into the frame, so copy it if it must outlive the frame. A frame that is none of
// these file kinds gives an empty view.
std::string_view file_frame_id(const ChatFrame& f) {
  using namespace webrtc_core::chat;
  if (auto* c = f.get<FileChunk>()) return c->id;
  if (auto* c = f.get<FileComplete>()) return c->id;
  if (auto* c = f.get<FileOffer>()) return c->id;
  if (auto* c = f.get<FileAck>()) return c->id;
  if (auto* c = f.get<FileCancel>()) return c->id;
  if (auto* c = f.get<FileResume>()) return c->id;
  return {};
}

// The request bodies are made outside the coroutines (g++ 12 cannot
// build braced lists of members inside one).
// A braced list is copied from: the file's text is set on its own, copied
// once.
Json direct_body(const std::string& contact_id, const std::string& id, const OutgoingFile& file,
                 const std::string& b64) {
  Json body = Json::object({{"toContactId", contact_id},
                            {"id", id},
                            {"attachmentName", file.name},
                            {"attachmentMime", file.mime},
                            {"attachmentSize", static_cast<long long>(file.bytes.size())}});
  body.set("attachmentData", b64);
  return body;
}

// The seal route takes an empty "dataB64" as absent: an empty file is an
// empty body.
Json seal_body(const std::string& contact_id, const OutgoingFile& file, std::string b64) {
  Json body = Json::object({{"toContactId", contact_id}});
  if (file.bytes.empty()) body.set("body", "");
  else body.set("dataB64", std::move(b64));
  return body;
}

}  // namespace

// Sends what this peer's sessions have ready, one frame per round, and ends when nothing can be
// sent before another acknowledgement. It also ends without a link, after a failed send or after a
// completing frame, so it has to be started again when there is more to send.
ui_runtime::Task<void> pump_sends_on(std::shared_ptr<ApiHandle> api, TransfersPtr t, std::string peer,
                                     std::function<void()> on_sent) {
  using webrtc_core::transfer::CHUNK_MIN;
  // The amount of buffered data to wait down to before asking for a chunk.
  std::uint64_t threshold = 16384;
  for (;;) {
    FrameLink* link = t->link_for(peer);
    if (link == nullptr) co_return;
    // Sessions that only wait for their acknowledgements have nothing to
    // send whatever the buffer holds: the pump ends now rather than after a
    // wait for the chunk just sent to drain, which would hold up the frame
    // round that runs it (the acknowledgement's) by as long.
    if (const SendPumpState st = send_pump_state(*t, peer); !st.fully_acked && !st.sendable) co_return;
    auto waiting = link->wait_low(peer, threshold);
    const std::uint64_t buffered = co_await std::move(waiting);
    // Only this contact's sessions go on this contact's channel.
    auto frame = t->mux.next_chunk_among(t->ids_of(peer), link->now_ms(), buffered);
    if (!frame) {
      // The state is read again because acknowledgements or a cancel may have arrived during the
      // wait. If something is still sendable, only the full buffer held it back.
      const SendPumpState st = send_pump_state(*t, peer);
      if (!st.fully_acked && !st.sendable) co_return;
      // A chunk halved for a full buffer: wait until the smallest chunk fits.
      threshold = 2 * CHUNK_MIN;
      continue;
    }
    threshold = 16384;
    const std::string id(file_frame_id(*frame));
    if (auto sent = send_frame(*t, peer, *frame); !sent) {
      // The chunk never left: the next one starts from what the peer confirmed.
      if (TransferSession* s = t->mux.get(id); s != nullptr && !frame->is<webrtc_core::chat::FileComplete>())
        s->rewind_to_acked();
      co_return;
    }
    // Looked up again rather than kept from before, as the session may no longer be in mux. This
    // queues the progress record for the frame just sent.
    if (t->mux.get(id) != nullptr) {
      auto writing = upsert_transfer(api, t, id, peer);
      co_await std::move(writing);
    }
    if (on_sent) on_sent();
    if (frame->is<webrtc_core::chat::FileComplete>()) co_return;
  }
}

ui_runtime::Task<void> pump_sends(std::shared_ptr<ApiHandle> api, TransfersPtr t, std::string peer) {
  auto pump = pump_sends_on(std::move(api), std::move(t), std::move(peer), {});
  co_await std::move(pump);
}

ui_runtime::Task<std::expected<std::string, std::string>> start_outgoing(std::shared_ptr<ApiHandle> api,
                                                                         TransfersPtr t, std::string contact_id,
                                                                         std::string sender_id, OutgoingFile file) {
  auto starting = start_outgoing_noting(std::move(api), std::move(t), std::move(contact_id), std::move(sender_id),
                                        std::move(file), nullptr);
  co_return co_await std::move(starting);
}

// Runs in a fixed order: record the message, seal the bytes, store the ciphertext, add the
// session, record it, then send the offer. Each failure ends the run with a text naming the step
// or its cause.
ui_runtime::Task<std::expected<std::string, std::string>> start_outgoing_noting(
    std::shared_ptr<ApiHandle> api, TransfersPtr t, std::string contact_id, std::string sender_id, OutgoingFile file,
    std::shared_ptr<std::string> recorded_id) {
  using R = std::expected<std::string, std::string>;
  if (file.bytes.size() > MAX_TRANSFER_BYTES)
    co_return R(std::unexpect, "file exceeds " + std::to_string(MAX_TRANSFER_BYTES) + " byte limit");
  // Ids name the transfer on both sides: never two at once in this process.
  std::int64_t ms = ui_adapter::now_millis();
  // The id is the current time, raised until it is free: if "file-1700000000000" is taken,
  // "file-1700000000001" is tried next. Ids with a contact noted count as taken even without a
  // session.
  std::string id = "file-" + std::to_string(ms);
  while (t->mux.get(id) != nullptr || t->contact_of(id)) id = "file-" + std::to_string(++ms);
  const std::int64_t created_at = ui_adapter::now_millis();
  std::string b64 = base64_of(file.bytes);

  // The base64 text is copied into this body because the sealing request below needs it too and
  // takes it by move.
  auto recording = api->dispatch("POST", "/messages/direct", direct_body(contact_id, id, file, b64));
  api_core::Response direct = co_await std::move(recording);
  if (direct.status != 200) co_return R(std::unexpect, "direct: " + diagnostic(direct.body));
  // Set as soon as the message is recorded, so a caller that gets an error from a later step can
  // still tell that the message exists and under which id.
  if (recorded_id) *recorded_id = id;

  auto sealing = api->dispatch("POST", "/messages/seal", seal_body(contact_id, file, std::move(b64)));
  api_core::Response sealed = co_await std::move(sealing);
  if (sealed.status != 200) co_return R(std::unexpect, "seal: " + diagnostic(sealed.body));
  Json* ct = sealed.body.is_object() ? sealed.body.find("ciphertext") : nullptr;
  if (ct == nullptr || !ct->is_string()) co_return R(std::unexpect, "seal missing ciphertext");
  // One copy of the text, taken out of the answer: the device store writes
  // it, then the session takes it over.
  auto text = std::make_shared<std::string>(ct->take_string());
  sealed.body = Json();

  // The text is on this device before the peer hears of it, so that a
  // restart can go on with it.
  bool written = false;
  auto store = t->device_store();
  // A failed write does not stop the sending. The transfer then runs from memory and is not marked
  // as having its text on the device.
  if (store) {
    auto job = detail::write_text_job(store, id, text);
    written = co_await std::move(job);
  }
  // Read before the text is moved into the session, after which its size no longer counts.
  const std::uint64_t sealed_len = text->size();
  FileOfferMeta meta{id, sender_id, file.name, file.mime, "", file.bytes.size(), sealed_len, created_at};
  // The write has ended: nothing reads the shared text any more.
  auto session = TransferSession::sender(std::move(meta), std::move(*text));
  if (!session) {
    // The session refused its data, so the text just stored would stay behind with no transfer to
    // use it.
    if (written) {
      auto removing = ui_runtime::spawn_blocking([store, id] {
        store->remove(id);
        return true;
      });
      (void)co_await std::move(removing);
    }
    co_return R(std::unexpect, session.error().text());
  }
  if (written) t->mark_cipher_written(id);
  // The contact has to be known before the pump runs, because ids_of() passes over sessions
  // without one.
  t->remember_contact(id, contact_id);
  // Taken while the session is still here; the next line moves it into mux.
  ChatFrame offer = session->offer_frame();
  t->mux.insert(std::move(*session));
  // Starts the idle clock, without which idle_transfers() would never list this transfer.
  t->note_progress(id);
  watch_idle(api, t);
  auto writing = upsert_transfer(api, t, id, contact_id);
  co_await std::move(writing);
  // Sent last, once the session can answer the peer's reply. On failure the caller gets the error,
  // while the session stays in mux.
  if (auto sent = send_frame(*t, contact_id, offer); !sent) co_return R(std::unexpect, sent.error());
  co_return id;
}

// Does nothing unless the transfer belongs to this contact and has a session. The outcome of
// sending the cancel frame is ignored, so a cancel works on this side even with no channel to the
// peer.
ui_runtime::Task<void> cancel(std::shared_ptr<ApiHandle> api, TransfersPtr t, std::string contact_id,
                              std::string transfer_id) {
  TransferSession* s = t->session_of(transfer_id, contact_id);
  if (s == nullptr) co_return;
  ChatFrame frame = s->cancel("user");
  (void)send_frame(*t, contact_id, frame);
  // The session is looked up again after the send and its new state recorded if it is still there.
  if (t->mux.get(transfer_id) != nullptr) {
    auto writing = upsert_transfer(api, t, transfer_id, contact_id);
    co_await std::move(writing);
  }
}

}  // namespace quarn_client::files
