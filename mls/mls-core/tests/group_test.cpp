/*
 * Tests the lower layer that works on one live group at a time: creating, adding, joining,
 * committing, encrypting, and moving a group in and out of its stored bytes. A commit moves its
 * maker on at once, while the others must process it before they can read messages of the new
 * epoch. An imported group needs the matching identity beside it, so the export tests carry both
 * forward. Refusals are sorted by kind: bytes that cannot be read, and readable input that the
 * engine turns down.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers.hpp"
#include "mls_core/group.hpp"
#include "support/json.hpp"

namespace mls_core {
namespace {

using testing::Person;
using testing::text;

// Returns the ids in the order the export stores them, so comparing with range checks order and
// gaps as well as content.
std::vector<std::uint64_t> epoch_ids(const Bytes& exported) {
  auto e = GroupExport::from_bytes(exported);
  EXPECT_TRUE(e);
  std::vector<std::uint64_t> ids;
  for (const auto& [id, rec] : e->epochs) ids.push_back(id);
  return ids;
}

// Both ends are included: range(1, 5) is 1, 2, 3, 4, 5, and range(25, 41) has 17 entries.
std::vector<std::uint64_t> range(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> v;
  for (auto i = from; i <= to; ++i) v.push_back(i);
  return v;
}

// Follows one group through an add, two joins, messages and a key update. Dave is added but does
// not join, which must not keep the others from working.
TEST(MlsGroup, AddJoinCommitAndMessagesBetweenMembers) {
  Person alice("quarn-a"), bob("quarn-b"), carol("quarn-c"), dave("quarn-d");
  auto a = alice.live();
  auto ga = create_group(a);
  ASSERT_TRUE(ga);
  EXPECT_EQ(ga->epoch(), 0u);
  const std::vector<Bytes> kps = {bob.key_package, carol.key_package, dave.key_package};
  auto added = add_members(*ga, kps);
  ASSERT_TRUE(added) << added.error().detail;
  // Three members are added by a single commit, so the epoch goes from 0 to 1 and not to 3.
  EXPECT_EQ(ga->epoch(), 1u);
  // One Welcome serves every member the commit adds.
  ASSERT_EQ(added->welcomes.size(), 3u);
  EXPECT_EQ(added->welcomes[0], added->welcomes[1]);
  EXPECT_EQ(added->welcomes[1], added->welcomes[2]);

  auto b = bob.live();
  auto c = carol.live();
  auto gb = join_group(b, added->welcomes[0]);
  auto gc = join_group(c, added->welcomes[1]);
  ASSERT_TRUE(gb && gc);
  EXPECT_EQ(gb->group_id(), ga->group_id());

  auto roster = roster_members(*gb);
  ASSERT_TRUE(roster);
  // Leaves are numbered from the creator at 0, then in the order the key packages were given.
  // Bob's view, learned from the Welcome, must show this too.
  const std::vector<RosterMember> expected = {
      {text("quarn-a"), 0}, {text("quarn-b"), 1}, {text("quarn-c"), 2}, {text("quarn-d"), 3}};
  EXPECT_EQ(*roster, expected);

  auto ct = encrypt(*gb, text("hello from bob"));
  ASSERT_TRUE(ct);
  auto pt = decrypt_message(*ga, *ct);
  ASSERT_TRUE(pt) << pt.error().detail;
  EXPECT_EQ(pt->plaintext, text("hello from bob"));
  EXPECT_EQ(pt->sender_label, text("quarn-b"));
  EXPECT_EQ(pt->sender_leaf, 1u);
  // The same ciphertext opens for Carol as well; decrypt returns the plaintext alone, where
  // decrypt_message also names the sender.
  EXPECT_EQ(*decrypt(*gc, *ct), text("hello from bob"));

  auto update = self_update(*gc);
  ASSERT_TRUE(update);
  // Carol's own group has already moved on inside self_update, so the commit goes to the other
  // two.
  ASSERT_TRUE(process_commit(*ga, *update));
  ASSERT_TRUE(process_commit(*gb, *update));
  EXPECT_EQ(ga->epoch(), 2u);
  auto ct2 = encrypt(*ga, text("after the update"));
  EXPECT_EQ(*decrypt(*gb, *ct2), text("after the update"));
  EXPECT_EQ(*decrypt(*gc, *ct2), text("after the update"));

  // A Welcome spends its key package: it cannot be joined twice.
  auto again = join_group(b, added->welcomes[0]);
  // The test uses the same live identity as the first join, so what is missing is the package that
  // join consumed.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, MlsCoreErrorKind::EngineFailure);
}

TEST(MlsGroup, AddMemberGivesOneWelcome) {
  Person alice("quarn-a"), bob("quarn-b");
  auto a = alice.live();
  auto ga = create_group(a);
  auto added = add_member(*ga, bob.key_package);
  ASSERT_TRUE(added);
  auto b = bob.live();
  auto gb = join_group(b, added->welcome);
  ASSERT_TRUE(gb);
  // Alice's group has moved to the new epoch through add_member itself, so she can write to Bob
  // straight away.
  EXPECT_EQ(*decrypt(*gb, *encrypt(*ga, text("x"))), text("x"));
}

// Separates InvalidMessage, for empty lists or undecodable bytes, from EngineFailure, for input
// that decodes but does not fit. Callers can thus tell garbage from a message out of place.
TEST(MlsGroup, RefusalsAreNamedByKind) {
  Person alice("quarn-a"), bob("quarn-b");
  auto a = alice.live();
  auto ga = create_group(a);
  ASSERT_TRUE(ga);
  EXPECT_EQ(add_members(*ga, {}).error().kind, MlsCoreErrorKind::InvalidMessage);
  const std::vector<Bytes> junk = {text("not an MLS message")};
  EXPECT_EQ(add_members(*ga, junk).error().kind, MlsCoreErrorKind::InvalidMessage);
  EXPECT_EQ(join_group(a, text("junk")).error().kind, MlsCoreErrorKind::InvalidMessage);
  EXPECT_EQ(process_commit(*ga, {}).error().kind, MlsCoreErrorKind::InvalidMessage);
  EXPECT_EQ(decrypt(*ga, text("junk")).error().kind, MlsCoreErrorKind::InvalidMessage);
  EXPECT_EQ(message_bytes(text("junk")).error().kind, MlsCoreErrorKind::InvalidMessage);
  // A key package is a valid MLS message, and the check hands its bytes back unchanged.
  EXPECT_EQ(*message_bytes(bob.key_package), bob.key_package);
  // A key package given where a Welcome belongs decodes, but the engine refuses it.
  EXPECT_EQ(join_group(a, bob.key_package).error().kind, MlsCoreErrorKind::EngineFailure);
  // None of the refused adds and commits above may have advanced the group.
  EXPECT_EQ(ga->epoch(), 0u);

  auto added = add_member(*ga, bob.key_package);
  ASSERT_TRUE(added);
  auto b = bob.live();
  auto gb = join_group(b, added->welcome);
  ASSERT_TRUE(gb);
  // Adding a member twice is refused and leaves the group where it was.
  EXPECT_EQ(add_member(*ga, bob.key_package).error().kind, MlsCoreErrorKind::EngineFailure);
  EXPECT_EQ(ga->epoch(), 1u);

  // An application message handed to process_commit is opened but refused.
  auto app = encrypt(*ga, text("x"));
  EXPECT_EQ(process_commit(*gb, *app).error().kind, MlsCoreErrorKind::InvalidMessage);
  // A commit handed to decrypt is applied but refused.
  auto update = self_update(*ga);
  ASSERT_TRUE(update);
  auto d = decrypt(*gb, *update);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind, MlsCoreErrorKind::NotApplicationMessage);
  // The error concerns the kind of message, not the commit, which has taken effect: Bob goes from
  // epoch 1 to 2 and can read what Alice sends next. Retrying the same commit after this error
  // would be wrong.
  EXPECT_EQ(gb->epoch(), 2u);
  EXPECT_EQ(*decrypt(*gb, *encrypt(*ga, text("y"))), text("y"));
}

TEST(MlsGroup, ExportedGroupImportsIntoAFreshIdentity) {
  Person alice("quarn-a"), bob("quarn-b");
  auto a = alice.live();
  auto ga = create_group(a);
  auto added = add_member(*ga, bob.key_package);
  Bytes bob_state;
  MlsIdentityExport bob_export;
  {
    // The live identity and group end with this block, so what follows has just the exported bytes
    // to work from.
    auto b = bob.live();
    auto gb = join_group(b, added->welcome);
    ASSERT_TRUE(gb);
    auto exported = export_group(b, *gb);
    ASSERT_TRUE(exported);
    bob_state = *exported;
    // Exported after the join, so that it reflects the identity as the join left it.
    bob_export = export_identity(b);
  }
  // The stored form is the export's JSON text with byte strings as integers.
  auto json = support::parse_json(support::to_string(bob_state));
  ASSERT_TRUE(json);
  ASSERT_EQ(json->members().size(), 3u);
  EXPECT_EQ(json->members()[0].first, "group_id");
  EXPECT_EQ(json->members()[1].first, "snapshot");
  EXPECT_EQ(json->members()[2].first, "epochs");

  // Passes the identity through its JSON text too, so both stored halves are tested together.
  auto b = *import_identity(*MlsIdentityExport::from_json(bob_export.to_json()));
  auto gb = import_group(b, bob_state);
  ASSERT_TRUE(gb) << gb.error().detail;
  // Exports the imported group once more and loads that into another identity object, to show that
  // state does not wear out over repeated storing. Alice has not moved on, so her next message
  // still fits.
  auto again = export_group(b, *gb);
  ASSERT_TRUE(again);
  auto b2 = *import_identity(bob_export);
  auto gb2 = import_group(b2, *again);
  ASSERT_TRUE(gb2);
  EXPECT_EQ(*decrypt(*gb2, *encrypt(*ga, text("next"))), text("next"));

  // Another identity cannot take the group over.
  auto stranger = generate_identity(text("quarn-z"));
  // The state itself is readable, as the imports above show, so the refusal comes from the engine
  // and not from the parser.
  EXPECT_EQ(import_group(*stranger, bob_state).error().kind, MlsCoreErrorKind::EngineFailure);
}

// Goes through exports that fail at reading, and then one that reads but holds no usable state, to
// keep the two error kinds apart.
TEST(MlsGroup, ImportRefusesExportsThatDoNotParse) {
  Person alice("quarn-a");
  auto a = alice.live();
  // Besides broken JSON, these have an empty group id or snapshot, a missing or incomplete epoch
  // entry, a repeated key and numbers out of range. 18446744073709551616 is 2^64, one more than 64
  // bits hold. CanonicalScanner::uint stops at its last digit: 1844674407370955161 is above
  // (UINT64_MAX - 6) / 10, which is 1844674407370955160.
  const char* cases[] = {
      "",
      "not json",
      R"({"group_id":[1],"snapshot":[],"epochs":[]})",
      R"({"group_id":[],"snapshot":[1],"epochs":[]})",
      R"({"group_id":[1],"snapshot":[1]})",
      R"({"group_id":[1],"snapshot":[1],"epochs":[[1]]})",
      R"({"group_id":[1],"snapshot":[1],"epochs":[[-1,[1]]]})",
      R"({"group_id":[1],"snapshot":[1],"epochs":[[18446744073709551616,[1]]]})",
      R"({"group_id":[1],"snapshot":[300],"epochs":[]})",
      R"({"group_id":[1],"group_id":[1],"snapshot":[1],"epochs":[]})",
  };
  // Spellings the writer does not use read like its own.
  auto spaced = GroupExport::from_bytes(text(R"({ "epochs":[ [7, [9]] ], "snapshot":[2], "group_id":[1], "x":0 })"));
  ASSERT_TRUE(spaced);
  auto compact = GroupExport::from_bytes(text(R"({"group_id":[1],"snapshot":[2],"epochs":[[7,[9]]]})"));
  ASSERT_TRUE(compact);
  // Writing gives one canonical text whatever spelling, key order or extra key was read.
  EXPECT_EQ(spaced->to_bytes(), compact->to_bytes());
  EXPECT_EQ(support::to_string(compact->to_bytes()), R"({"group_id":[1],"snapshot":[2],"epochs":[[7,[9]]]})");
  for (const char* c : cases) {
    auto g = import_group(a, text(c));
    ASSERT_FALSE(g) << c;
    EXPECT_EQ(g.error().kind, MlsCoreErrorKind::InvalidMessage) << c;
  }
  // Well formed but not the engine's state.
  auto g = import_group(a, text(R"({"group_id":[1],"snapshot":[1,2,3],"epochs":[[4,[5]]]})"));
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().kind, MlsCoreErrorKind::EngineFailure);
}

// The export lists the stored epochs among the 17 ids up to the newest one,
// and a member that imports its state at every step keeps opening late
// messages of every epoch the engine retains.
TEST(MlsGroup, ExportKeepsTheSeventeenEpochWindow) {
  Person alice("quarn-a"), bob("quarn-b");
  auto a = alice.live();
  auto ga = create_group(a);
  auto added = add_member(*ga, bob.key_package);
  Bytes bob_state;
  {
    auto b = bob.live();
    // Bob's state as of epoch 1, right after the join. From here on he lives on in these bytes and
    // not in a live object.
    bob_state = *export_group(b, *join_group(b, added->welcome));
  }
  auto bob_identity = bob.exported;
  bob_identity.key_packages.clear();  // spent by the join

  std::vector<std::pair<std::uint64_t, Bytes>> late;  // one message of Alice's in every epoch, opened later
  // Alice starts at epoch 1 and commits once per step, so the messages cover epochs 1 to 41 and
  // the group ends at 42.
  for (int step = 0; step < 41; ++step) {
    // Encrypted before the update, so that the message belongs to the epoch about to end.
    late.emplace_back(ga->epoch(), *encrypt(*ga, text("epoch " + std::to_string(ga->epoch()))));
    auto commit = self_update(*ga);
    ASSERT_TRUE(commit);
    auto b = *import_identity(bob_identity);
    auto gb = import_group(b, bob_state);
    ASSERT_TRUE(gb) << gb.error().detail;
    ASSERT_TRUE(process_commit(*gb, *commit));
    bob_state = *export_group(b, *gb);
    // Early on the window is not full: at epoch 6 the five earlier epochs are listed, and the
    // current one is not.
    if (gb->epoch() == 6) {
      EXPECT_EQ(epoch_ids(bob_state), range(1, 5));
    }
  }
  // Epoch 42 now; the engine keeps 26 to 41 and the export carries the one before too.
  EXPECT_EQ(epoch_ids(bob_state), range(25, 41));

  // Starts from the same stored bytes for every message, so opening one cannot influence the next.
  for (const auto& [e, message] : late) {
    auto b = *import_identity(bob_identity);
    auto gb = import_group(b, bob_state);
    ASSERT_TRUE(gb);
    auto opened = decrypt(*gb, message);
    // Epochs 26 to 41, sixteen of them, still open. Epoch 25 is listed in the export but its
    // message is refused, so being listed does not mean that late messages can be read.
    if (e >= 26) {
      ASSERT_TRUE(opened) << "epoch " << e << ": " << opened.error().detail;
      EXPECT_EQ(*opened, text("epoch " + std::to_string(e)));
    } else {
      ASSERT_FALSE(opened) << "epoch " << e;
      EXPECT_EQ(opened.error().kind, MlsCoreErrorKind::EngineFailure);
    }
  }
}

}  // namespace
}  // namespace mls_core
