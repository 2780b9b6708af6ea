/*
 * Packs a notes workspace into one zip bundle and opens it again. A bundle holds a manifest, one
 * JSON entry per notebook, an index of asset records and the bytes of the assets under their ids.
 * Export refuses ids that cannot serve as entry names and notebooks that share an id. Import goes
 * from cheap to costly: it reads the manifest, checks the names and declared sizes of the JSON
 * entries, then unpacks notebooks, index and assets. Failures come back as a NotesIoError whose
 * kind tells format, JSON, zip and I/O trouble apart, and no partly read workspace is returned.
 */
#include <set>
#include <unordered_set>

#include "office/archive.hpp"
#include "office/notes/io.hpp"
#include "office/notes/records.hpp"
#include "support/record.hpp"

namespace office::notes::io {

using support::Json;

namespace {

constexpr std::string_view kNotFoundText = "specified file not found in archive";
constexpr std::string_view kManifestName = "manifest.json";
constexpr std::string_view kIndexName = "assets/index.json";
// What deflate level 6 gives: the bundle is what a person keeps and sends.
constexpr std::uint32_t kBundleDeflateLevel = 6;

std::unexpected<NotesIoError> bundle_fail(NotesIoError::Kind kind, std::string message) {
  return std::unexpected(NotesIoError{kind, std::move(message)});
}

// Ids go into the names as they are: "nb-1" gives "notebooks/nb-1.json", while an asset gets no
// extension. An id therefore has to pass check_entry_id before its name is used in the archive.
std::string notebook_entry(std::string_view id) { return "notebooks/" + std::string(id) + ".json"; }
std::string asset_entry(std::string_view id) { return "assets/" + std::string(id); }

std::unexpected<NotesIoError> too_large(std::string_view name) {
  return bundle_fail(NotesIoError::Kind::Io, "entry too large: " + std::string(name));
}

std::expected<void, NotesIoError> check_entry_id(std::string_view id, const std::string& entry) {
  if (safe_entry_id(id)) return {};
  return bundle_fail(NotesIoError::Kind::Format, "unsafe entry name: " + entry);
}

struct Manifest {
  std::string format;
  std::uint32_t version = 0;
  std::vector<std::string> notebook_ids;
  std::vector<std::string> open_ids;
  model::ActivePath active;
};

support::ReadResult read_manifest(const Json& v, Manifest& m) {
  return support::read_record(v, "struct Manifest",
                              {support::required("format", m.format), support::required("version", m.version),
                               support::required("notebook_ids", m.notebook_ids),
                               support::required("open_ids", m.open_ids), support::required("active", m.active)});
}

// Callers have already tested that the entry is there and within the size limits; a failure left
// at this point is reported as Io.
std::expected<std::string, NotesIoError> read_json_entry(const archive::Archive& zip, const std::string& name) {
  auto text = zip.read_text(name);
  if (!text) return bundle_fail(NotesIoError::Kind::Io, text.error().message);
  return std::move(*text);
}

// Malformed JSON and well-formed JSON of the wrong shape both end as a Json error. `reader` is a
// plain function pointer, which is why read_notebook_value and read_metas_value wrap the model and
// support readers in that exact signature.
template <typename T>
std::expected<T, NotesIoError> parse_entry(const std::string& text, support::ReadResult (*reader)(const Json&, T&)) {
  auto v = support::parse_json(text);
  if (!v) return bundle_fail(NotesIoError::Kind::Json, v.error().text());
  T out{};
  if (auto r = reader(*v, out); !r) return bundle_fail(NotesIoError::Kind::Json, r.error().text());
  return out;
}

support::ReadResult read_notebook_value(const Json& v, model::Notebook& nb) { return model::read_value(v, nb); }
support::ReadResult read_metas_value(const Json& v, std::vector<model::AssetMeta>& out) {
  return support::read_value(v, out);
}

}  // namespace

std::string NotesIoError::text() const {
  switch (kind) {
    case Kind::Format: return message;
    case Kind::Json: return "json: " + message;
    case Kind::Zip: return "zip: " + message;
    case Kind::Io: return "io: " + message;
  }
  return message;
}

// An id becomes one path component, so separators, "." and ".." are refused, as are control
// characters, the empty id and one longer than kMaxIdBytes. Bytes from 0x80 up pass, so ids may
// hold UTF-8 text.
bool safe_entry_id(std::string_view id) {
  if (id.empty() || id == "." || id == ".." || id.size() > kMaxIdBytes) return false;
  for (unsigned char c : id)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  return true;
}

std::expected<model::Bytes, NotesIoError> export_note(const model::NotesWorkspace& ws) {
  std::vector<archive::Entry> entries;
  std::vector<Json> ids;
  ids.reserve(ws.notebooks.size());
  for (const auto& nb : ws.notebooks) ids.emplace_back(nb.id);
  std::vector<Json> open(ws.open_ids.begin(), ws.open_ids.end());
  const Json manifest = Json::object({{"format", Json(kFormatId)},
                                      {"version", Json(1)},
                                      {"notebook_ids", Json::array(std::move(ids))},
                                      {"open_ids", Json::array(std::move(open))},
                                      {"active", model::to_json(ws.active)}});
  entries.push_back({std::string(kManifestName), manifest.dump_pretty(2)});
  // Two notebooks of one id would be one entry, and the reader refuses a
  // manifest that lists an entry twice: such a workspace is refused here,
  // before a bundle that cannot be opened again replaces a good one.
  std::unordered_set<std::string> written;
  for (const auto& nb : ws.notebooks) {
    std::string name = notebook_entry(nb.id);
    if (auto ok = check_entry_id(nb.id, name); !ok) return std::unexpected(ok.error());
    if (!written.insert(nb.id).second)
      return bundle_fail(NotesIoError::Kind::Format, "two notebooks have the id " + nb.id);
    entries.push_back({std::move(name), model::to_json(nb).dump_pretty(2)});
  }
  std::vector<Json> metas;
  metas.reserve(ws.assets.metas.size());
  // The index also lists assets whose bytes are not held; they get no entry below, and import_note
  // restores them as records without bytes.
  for (const auto& m : ws.assets.metas) metas.push_back(model::to_json(m));
  entries.push_back({std::string(kIndexName), Json::array(std::move(metas)).dump_pretty(2)});
  // Reused for assets: they lie in another folder, so an asset may share an id with a notebook.
  written.clear();
  for (const auto& m : ws.assets.metas) {
    const model::Bytes* bytes = ws.assets.get(m.id);
    if (!bytes) continue;
    std::string name = asset_entry(m.id);
    if (auto ok = check_entry_id(m.id, name); !ok) return std::unexpected(ok.error());
    // That name is the index's; the reader never takes it for an asset.
    if (name == kIndexName)
      return bundle_fail(NotesIoError::Kind::Format, "asset " + m.id + ": its entry would be the asset index");
    // A repeated asset id is no error, unlike a repeated notebook id: get() looks the bytes up by
    // id, so the entry already written serves both records.
    if (!written.insert(m.id).second) continue;
    entries.push_back({std::move(name), std::string(bytes->begin(), bytes->end())});
  }
  auto out = archive::write_archive(entries, kBundleDeflateLevel);
  if (!out) return bundle_fail(NotesIoError::Kind::Zip, out.error().message);
  return std::move(*out);
}

std::expected<model::NotesWorkspace, NotesIoError> import_note(const model::Bytes& bytes) {
  auto opened = archive::Archive::open(bytes);
  if (!opened) return bundle_fail(NotesIoError::Kind::Zip, opened.error().message);
  const archive::Archive& zip = *opened;

  // Size is tested before presence, here and below, so an entry over the archive's limit is
  // reported as too large whatever contains() says of it.
  if (zip.too_large(kManifestName)) return too_large(kManifestName);
  if (!zip.contains(kManifestName))
    return bundle_fail(NotesIoError::Kind::Format, "manifest: " + std::string(kNotFoundText));
  auto manifest_text = read_json_entry(zip, std::string(kManifestName));
  if (!manifest_text) return std::unexpected(manifest_text.error());
  auto manifest = parse_entry<Manifest>(*manifest_text, read_manifest);
  if (!manifest) return std::unexpected(manifest.error());
  if (manifest->format != kFormatId)
    return bundle_fail(NotesIoError::Kind::Format, "unknown format " + manifest->format);

  // Every listed notebook is an entry of its own, read once: a manifest of
  // a few kilobytes could otherwise name one large notebook a million
  // times. What the JSON entries declare together is checked before any of
  // them is parsed.
  const std::vector<std::string>& ids = manifest->notebook_ids;
  // Tested before the loop and the reserve calls, which take their size from this list.
  if (ids.size() > zip.entry_names().size())
    return bundle_fail(NotesIoError::Kind::Format, "manifest lists " + std::to_string(ids.size()) +
                                                       " notebooks, more than the bundle's " +
                                                       std::to_string(zip.entry_names().size()) + " entries");
  // The manifest counts towards the JSON budget too. A sum exactly at kMaxJsonTotal still passes.
  std::uint64_t json_total = manifest_text->size();
  const auto count_json = [&](const std::string& name) -> std::expected<void, NotesIoError> {
    if (zip.entry_size(name) > kMaxJsonEntry) return too_large(name);
    json_total += zip.entry_size(name);
    if (json_total <= kMaxJsonTotal) return {};
    return bundle_fail(NotesIoError::Kind::Io, "bundle too large: its notebooks and index unpack past " +
                                                   std::to_string(kMaxJsonTotal >> 20) + " MiB at " + name);
  };
  // Holds views into the manifest's id strings, which must stay in place until the loop is done.
  std::unordered_set<std::string_view> listed;
  listed.reserve(ids.size());
  for (const auto& id : ids) {
    const std::string name = notebook_entry(id);
    if (auto ok = check_entry_id(id, name); !ok) return std::unexpected(ok.error());
    if (!listed.insert(id).second)
      return bundle_fail(NotesIoError::Kind::Format, "manifest lists " + name + " twice");
    if (zip.too_large(name)) return too_large(name);
    if (!zip.contains(name)) return bundle_fail(NotesIoError::Kind::Format, name + ": " + std::string(kNotFoundText));
    if (auto ok = count_json(name); !ok) return std::unexpected(ok.error());
  }
  if (zip.too_large(kIndexName)) return too_large(kIndexName);
  // The index is optional: without it the workspace opens with no asset records.
  if (zip.contains(kIndexName))
    if (auto ok = count_json(std::string(kIndexName)); !ok) return std::unexpected(ok.error());

  model::NotesWorkspace ws;
  ws.notebooks.reserve(ids.size());
  // Second pass: names, presence and declared sizes are settled for the whole list by now, so an
  // oversized last notebook is refused before the first is unpacked. The order of the list becomes
  // the order of the notebooks.
  for (const auto& id : ids) {
    auto text = read_json_entry(zip, notebook_entry(id));
    if (!text) return std::unexpected(text.error());
    auto nb = parse_entry<model::Notebook>(*text, read_notebook_value);
    if (!nb) return std::unexpected(nb.error());
    ws.notebooks.push_back(std::move(*nb));
  }

  if (zip.contains(kIndexName)) {
    auto text = read_json_entry(zip, std::string(kIndexName));
    if (!text) return std::unexpected(text.error());
    auto metas = parse_entry<std::vector<model::AssetMeta>>(*text, read_metas_value);
    if (!metas) return std::unexpected(metas.error());
    ws.assets.metas = std::move(*metas);
  }
  std::uint64_t total = 0;
  std::set<std::string> seen;
  for (const auto& m : ws.assets.metas) {
    const std::string name = asset_entry(m.id);
    if (auto ok = check_entry_id(m.id, name); !ok) return std::unexpected(ok.error());
    // The index's own entry holds no asset's bytes: an asset of that id
    // (from a bundle made elsewhere) stays a record without bytes.
    if (name == kIndexName) continue;
    if (zip.too_large(name)) return too_large(name);
    // A record whose entry is absent is kept without bytes. A repeated id is read and counted
    // once.
    if (!zip.contains(name) || !seen.insert(m.id).second) continue;
    // The declared size is added before the read, so the total limit stops an asset before it is
    // unpacked.
    total += zip.entry_size(name);
    if (total > kMaxAssetTotal) return bundle_fail(NotesIoError::Kind::Io, "entry too large: " + name);
    auto data = zip.read(name, kMaxAssetEntry);
    if (!data) return bundle_fail(NotesIoError::Kind::Io, data.error().message);
    // The loop runs over ws.assets.metas, so put_bytes has to leave that list as it is.
    ws.assets.put_bytes(m.id, std::move(*data));
  }
  // Taken as the manifest gives them, without a look-up among the notebooks read above; code that
  // follows these ids must handle a miss.
  ws.open_ids = std::move(manifest->open_ids);
  ws.active = std::move(manifest->active);
  return ws;
}

}  // namespace office::notes::io
