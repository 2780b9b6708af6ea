/*
 * Encodes and decodes the MLS wire structures, with a write and a read overload for each that nest
 * the way the structures do. Fields carry no names or tags, so both sides must handle them in
 * exactly the same order, and a type byte or number read earlier decides which fields follow.
 * Reads return nothing: an unknown type marks the reader as faulty and decoding simply carries on,
 * so a caller has to check the reader before using the value. The two tbs functions build the
 * bytes to be signed from the same helpers as the wire form.
 */
#include "messages.hpp"

namespace mls_engine::wire {
namespace {

template <class T>
void write_vec(codec::Writer& w, const std::vector<T>& items) {
  // The elements are written through the nested writer v, not w, so that the vector wraps them as
  // one unit.
  w.vector([&](codec::Writer& v) {
    for (const auto& item : items) write(v, item);
  });
}
template <class T>
void read_vec(codec::Reader& r, std::vector<T>& items) {
  // Clearing first means that decoding into a used object replaces the old items instead of
  // appending to them. The other vector readers do the same.
  items.clear();
  r.each([&](codec::Reader& e) {
    T item{};
    read(e, item);
    items.push_back(std::move(item));
  });
}

// Integers and byte strings are written by Writer methods rather than by write overloads, so they
// need helpers of their own beside write_vec.
void write_u16s(codec::Writer& w, const std::vector<std::uint16_t>& items) {
  w.vector([&](codec::Writer& v) {
    for (auto x : items) v.u16(x);
  });
}
void read_u16s(codec::Reader& r, std::vector<std::uint16_t>& items) {
  items.clear();
  r.each([&](codec::Reader& e) { items.push_back(e.u16()); });
}

void write_bytes_vec(codec::Writer& w, const std::vector<Bytes>& items) {
  w.vector([&](codec::Writer& v) {
    for (const auto& x : items) v.opaque(x);
  });
}
void read_bytes_vec(codec::Reader& r, std::vector<Bytes>& items) {
  items.clear();
  r.each([&](codec::Reader& e) { items.push_back(e.opaque()); });
}

// Everything in a leaf except its signature. Both write and leaf_node_tbs call it, which keeps the
// signed bytes and the sent bytes identical; a field added here must also be added to the LeafNode
// read.
void write_leaf_body(codec::Writer& w, const LeafNode& v) {
  w.opaque(v.encryption_key);
  w.opaque(v.signature_key);
  write(w, v.credential);
  write(w, v.capabilities);
  w.u8(static_cast<std::uint8_t>(v.source));
  // The source byte has just been written, so the reader knows which case follows: a lifetime for
  // KeyPackage, nothing for Update, a parent hash for Commit.
  switch (v.source) {
    case LeafNodeSource::KeyPackage:
      w.u64(v.lifetime.not_before);
      w.u64(v.lifetime.not_after);
      break;
    case LeafNodeSource::Update:
      break;
    case LeafNodeSource::Commit:
      w.opaque(v.parent_hash);
      break;
  }
  write_vec(w, v.extensions);
}

// Shared by write and key_package_tbs for the same reason as the leaf body. The nested leaf goes
// in whole, with its own signature, so the key package signature covers that one as well.
void write_key_package_body(codec::Writer& w, const KeyPackage& v) {
  w.u16(v.version);
  w.u16(v.cipher_suite);
  w.opaque(v.init_key);
  write(w, v.leaf_node);
  write_vec(w, v.extensions);
}

}  // namespace

void write(codec::Writer& w, const Extension& v) {
  w.u16(v.type);
  w.opaque(v.data);
}
void read(codec::Reader& r, Extension& v) {
  v.type = r.u16();
  v.data = r.opaque();
}

void write(codec::Writer& w, const Credential& v) {
  w.u16(v.type);
  if (v.type == kCredentialBasic) {
    w.opaque(v.identity);
  } else if (v.type == kCredentialX509) {
    write_bytes_vec(w, v.certificates);
  }
}
// Only the field that belongs to the type is assigned. The other keeps its earlier content, so
// start from a fresh Credential.
void read(codec::Reader& r, Credential& v) {
  v.type = r.u16();
  if (v.type == kCredentialBasic) {
    v.identity = r.opaque();
  } else if (v.type == kCredentialX509) {
    read_bytes_vec(r, v.certificates);
  } else {
    r.set_fault();  // other credential types carry no length we could skip by
  }
}

void write(codec::Writer& w, const Capabilities& v) {
  write_u16s(w, v.versions);
  write_u16s(w, v.cipher_suites);
  write_u16s(w, v.extensions);
  write_u16s(w, v.proposals);
  write_u16s(w, v.credentials);
}
void read(codec::Reader& r, Capabilities& v) {
  read_u16s(r, v.versions);
  read_u16s(r, v.cipher_suites);
  read_u16s(r, v.extensions);
  read_u16s(r, v.proposals);
  read_u16s(r, v.credentials);
}

void write(codec::Writer& w, const LeafNode& v) {
  write_leaf_body(w, v);
  w.opaque(v.signature);
}
void read(codec::Reader& r, LeafNode& v) {
  v.encryption_key = r.opaque();
  v.signature_key = r.opaque();
  read(r, v.credential);
  read(r, v.capabilities);
  const std::uint8_t source = r.u8();
  v.source = static_cast<LeafNodeSource>(source);
  // Switches on the raw byte, so a value outside 1 to 3 reaches the default case and sets the
  // fault. The reads after the switch still run, on a reader already marked.
  switch (source) {
    case 1:
      v.lifetime.not_before = r.u64();
      v.lifetime.not_after = r.u64();
      break;
    case 2:
      break;
    case 3:
      v.parent_hash = r.opaque();
      break;
    default:
      r.set_fault();
  }
  read_vec(r, v.extensions);
  v.signature = r.opaque();
}

// Bytes that a leaf's signature covers. A KeyPackage leaf is made before it belongs to a group, so
// it is signed alone; Update and Commit leaves also bind the group id and leaf index, which stops
// a signature from being reused in another group or position. leaf_index has no effect for
// KeyPackage leaves.
Bytes leaf_node_tbs(const LeafNode& leaf, const Bytes& group_id, std::optional<std::uint32_t> leaf_index) {
  codec::Writer w;
  write_leaf_body(w, leaf);
  if (leaf.source != LeafNodeSource::KeyPackage) {
    w.opaque(group_id);
    w.u32(leaf_index.value_or(0));
  }
  return w.take();
}

void write(codec::Writer& w, const KeyPackage& v) {
  write_key_package_body(w, v);
  w.opaque(v.signature);
}
void read(codec::Reader& r, KeyPackage& v) {
  v.version = r.u16();
  v.cipher_suite = r.u16();
  v.init_key = r.opaque();
  read(r, v.leaf_node);
  read_vec(r, v.extensions);
  v.signature = r.opaque();
}

Bytes key_package_tbs(const KeyPackage& kp) {
  codec::Writer w;
  write_key_package_body(w, kp);
  return w.take();
}

void write(codec::Writer& w, const ParentNode& v) {
  w.opaque(v.encryption_key);
  w.opaque(v.parent_hash);
  // Leaf indices are written as 32-bit values in stored order; nothing here sorts them or removes
  // duplicates.
  w.vector([&](codec::Writer& e) {
    for (auto x : v.unmerged_leaves) e.u32(x);
  });
}
void read(codec::Reader& r, ParentNode& v) {
  v.encryption_key = r.opaque();
  v.parent_hash = r.opaque();
  v.unmerged_leaves.clear();
  r.each([&](codec::Reader& e) { v.unmerged_leaves.push_back(e.u32()); });
}

// The leading byte tells the reader which alternative follows, 1 for a leaf and 2 for a parent.
void write(codec::Writer& w, const Node& v) {
  if (const auto* leaf = std::get_if<LeafNode>(&v)) {
    w.u8(1);
    write(w, *leaf);
  } else {
    w.u8(2);
    write(w, std::get<ParentNode>(v));
  }
}
void read(codec::Reader& r, Node& v) {
  const std::uint8_t type = r.u8();
  if (type == 1) {
    LeafNode leaf;
    read(r, leaf);
    v = std::move(leaf);
  } else if (type == 2) {
    ParentNode parent;
    read(r, parent);
    v = std::move(parent);
  } else {
    r.set_fault();
  }
}

// Blank nodes are written too, as absent optionals, because a node's position in the vector is its
// place in the tree. A leaf, a blank and a leaf give three entries, and the reader restores three
// with the empty one in the middle.
void write(codec::Writer& w, const RatchetTree& v) {
  w.vector([&](codec::Writer& e) {
    for (const auto& node : v) e.optional(node, [](codec::Writer& o, const Node& n) { write(o, n); });
  });
}
void read(codec::Reader& r, RatchetTree& v) {
  v.clear();
  r.each([&](codec::Reader& e) {
    if (e.present()) {
      Node n;
      read(e, n);
      v.emplace_back(std::move(n));
    } else {
      v.emplace_back(std::nullopt);
    }
  });
}

void write(codec::Writer& w, const HpkeCiphertext& v) {
  w.opaque(v.kem_output);
  w.opaque(v.ciphertext);
}
void read(codec::Reader& r, HpkeCiphertext& v) {
  v.kem_output = r.opaque();
  v.ciphertext = r.opaque();
}

void write(codec::Writer& w, const UpdatePathNode& v) {
  w.opaque(v.encryption_key);
  write_vec(w, v.encrypted_path_secret);
}
void read(codec::Reader& r, UpdatePathNode& v) {
  v.encryption_key = r.opaque();
  read_vec(r, v.encrypted_path_secret);
}

void write(codec::Writer& w, const UpdatePath& v) {
  write(w, v.leaf_node);
  write_vec(w, v.nodes);
}
void read(codec::Reader& r, UpdatePath& v) {
  read(r, v.leaf_node);
  read_vec(r, v.nodes);
}

// External keys are named by an id, the others by usage, group and epoch, and the nonce closes
// both forms. psk_secret hashes this encoding into its label, so a change here also changes the
// derived keys.
void write(codec::Writer& w, const PreSharedKeyId& v) {
  w.u8(static_cast<std::uint8_t>(v.type));
  if (v.type == PskType::External) {
    w.opaque(v.psk_id);
  } else {
    w.u8(v.usage);
    w.opaque(v.psk_group_id);
    w.u64(v.psk_epoch);
  }
  w.opaque(v.psk_nonce);
}
void read(codec::Reader& r, PreSharedKeyId& v) {
  const std::uint8_t type = r.u8();
  v.type = static_cast<PskType>(type);
  if (type == 1) {
    v.psk_id = r.opaque();
  } else if (type == 2) {
    v.usage = r.u8();
    v.psk_group_id = r.opaque();
    v.psk_epoch = r.u64();
  } else {
    r.set_fault();
  }
  v.psk_nonce = r.opaque();
}

// Relies on the order of alternatives in the Proposal variant matching the wire numbers: index 0
// gives type 1, index 2 gives type 3. Reordering the variant or inserting into its middle would
// silently renumber proposals.
std::uint16_t proposal_type_of(const Proposal& p) { return static_cast<std::uint16_t>(p.index() + 1); }

void write(codec::Writer& w, const Proposal& v) {
  w.u16(proposal_type_of(v));
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, Add>) {
          write(w, p.key_package);
        } else if constexpr (std::is_same_v<T, Update>) {
          write(w, p.leaf_node);
        } else if constexpr (std::is_same_v<T, Remove>) {
          w.u32(p.removed);
        } else if constexpr (std::is_same_v<T, PreSharedKey>) {
          write(w, p.psk);
        } else if constexpr (std::is_same_v<T, ReInit>) {
          w.opaque(p.group_id);
          w.u16(p.version);
          w.u16(p.cipher_suite);
          write_vec(w, p.extensions);
        } else if constexpr (std::is_same_v<T, ExternalInit>) {
          // The final else below handles GroupContextExtensions, but it would also take any
          // alternative added later that has an extensions member, so give a new type its own
          // branch.
          w.opaque(p.kem_output);
        } else {
          write_vec(w, p.extensions);
        }
      },
      v);
}
// Each case builds a fresh proposal and moves it in, so nothing of the earlier value remains. An
// unknown type sets the fault and leaves v unchanged.
void read(codec::Reader& r, Proposal& v) {
  switch (r.u16()) {
    case proposal_type::kAdd: {
      Add p;
      read(r, p.key_package);
      v = std::move(p);
      break;
    }
    case proposal_type::kUpdate: {
      Update p;
      read(r, p.leaf_node);
      v = std::move(p);
      break;
    }
    case proposal_type::kRemove:
      v = Remove{r.u32()};
      break;
    case proposal_type::kPsk: {
      PreSharedKey p;
      read(r, p.psk);
      v = std::move(p);
      break;
    }
    case proposal_type::kReInit: {
      ReInit p;
      p.group_id = r.opaque();
      p.version = r.u16();
      p.cipher_suite = r.u16();
      read_vec(r, p.extensions);
      v = std::move(p);
      break;
    }
    case proposal_type::kExternalInit:
      v = ExternalInit{r.opaque()};
      break;
    case proposal_type::kGroupContextExtensions: {
      GroupContextExtensions p;
      read_vec(r, p.extensions);
      v = std::move(p);
      break;
    }
    default:
      r.set_fault();
  }
}

// A commit carries a proposal either inline, marked 1, or as the bytes of a reference, marked 2.
// The reference is not resolved here.
void write(codec::Writer& w, const ProposalOrRef& v) {
  if (const auto* p = std::get_if<Proposal>(&v.value)) {
    w.u8(1);
    write(w, *p);
  } else {
    w.u8(2);
    w.opaque(std::get<Bytes>(v.value));
  }
}
void read(codec::Reader& r, ProposalOrRef& v) {
  const std::uint8_t type = r.u8();
  if (type == 1) {
    Proposal p;
    read(r, p);
    v.value = std::move(p);
  } else if (type == 2) {
    v.value = r.opaque();
  } else {
    r.set_fault();
  }
}

void write(codec::Writer& w, const Commit& v) {
  write_vec(w, v.proposals);
  w.optional(v.path, [](codec::Writer& o, const UpdatePath& p) { write(o, p); });
}
void read(codec::Reader& r, Commit& v) {
  read_vec(r, v.proposals);
  // Without the reset, a reused Commit would keep its old path when the input has none.
  v.path.reset();
  if (r.present()) {
    UpdatePath p;
    read(r, p);
    v.path = std::move(p);
  }
}

void write(codec::Writer& w, const Sender& v) {
  w.u8(static_cast<std::uint8_t>(v.type));
  // Only these two sender types carry an index. The reader mirrors this with the raw values 1 and
  // 2 and sets the index to 0 for the rest, so a sender of type 3 takes up a single byte.
  if (v.type == SenderType::Member || v.type == SenderType::External) w.u32(v.index);
}
void read(codec::Reader& r, Sender& v) {
  const std::uint8_t type = r.u8();
  if (type < 1 || type > 4) r.set_fault();
  v.type = static_cast<SenderType>(type);
  v.index = (type == 1 || type == 2) ? r.u32() : 0;
}

// The content type byte comes straight before the body, so the reader can choose the alternative.
// The bytes from here also go into confirmed_transcript_hash, which makes the layout part of the
// epoch chain.
void write(codec::Writer& w, const FramedContent& v) {
  w.opaque(v.group_id);
  w.u64(v.epoch);
  write(w, v.sender);
  w.opaque(v.authenticated_data);
  w.u8(static_cast<std::uint8_t>(v.content_type()));
  if (const auto* app = std::get_if<Bytes>(&v.body)) {
    w.opaque(*app);
  } else if (const auto* p = std::get_if<Proposal>(&v.body)) {
    write(w, *p);
  } else {
    write(w, std::get<Commit>(v.body));
  }
}
void read(codec::Reader& r, FramedContent& v) {
  v.group_id = r.opaque();
  v.epoch = r.u64();
  read(r, v.sender);
  v.authenticated_data = r.opaque();
  switch (r.u8()) {
    case 1:
      v.body = r.opaque();
      break;
    case 2: {
      Proposal p;
      read(r, p);
      v.body = std::move(p);
      break;
    }
    case 3: {
      Commit c;
      read(r, c);
      v.body = std::move(c);
      break;
    }
    default:
      r.set_fault();
  }
}

// The type is passed in because the auth data doesn't record which content it belongs to. A
// confirmation tag exists only for commits; for other types the reader leaves that field
// untouched.
void write(codec::Writer& w, const FramedContentAuthData& v, ContentType type) {
  w.opaque(v.signature);
  if (type == ContentType::Commit) w.opaque(v.confirmation_tag);
}
void read(codec::Reader& r, FramedContentAuthData& v, ContentType type) {
  v.signature = r.opaque();
  if (type == ContentType::Commit) v.confirmation_tag = r.opaque();
}

void write(codec::Writer& w, const PublicMessage& v) {
  write(w, v.content);
  write(w, v.auth, v.content.content_type());
  if (v.content.sender.type == SenderType::Member) w.opaque(v.membership_tag);
}
void read(codec::Reader& r, PublicMessage& v) {
  read(r, v.content);
  // The content has to be decoded first, since its type decides whether a confirmation tag follows
  // and its sender whether a membership tag does.
  read(r, v.auth, v.content.content_type());
  if (v.content.sender.type == SenderType::Member) v.membership_tag = r.opaque();
}

// Group id, epoch and content type travel in the clear, ahead of the encrypted parts, so they can
// be read before anything is decrypted.
void write(codec::Writer& w, const PrivateMessage& v) {
  w.opaque(v.group_id);
  w.u64(v.epoch);
  w.u8(static_cast<std::uint8_t>(v.content_type));
  w.opaque(v.authenticated_data);
  w.opaque(v.encrypted_sender_data);
  w.opaque(v.ciphertext);
}
void read(codec::Reader& r, PrivateMessage& v) {
  v.group_id = r.opaque();
  v.epoch = r.u64();
  const std::uint8_t type = r.u8();
  // The range check comes before the cast, so a byte such as 0 or 4 sets the fault, though the
  // cast value is still stored.
  if (type < 1 || type > 3) r.set_fault();
  v.content_type = static_cast<ContentType>(type);
  v.authenticated_data = r.opaque();
  v.encrypted_sender_data = r.opaque();
  v.ciphertext = r.opaque();
}

// Key derivation takes the group context in encoded form, so members must produce identical bytes.
// Changing a field, its width or its order would give them different epoch secrets.
void write(codec::Writer& w, const GroupContext& v) {
  w.u16(v.version);
  w.u16(v.cipher_suite);
  w.opaque(v.group_id);
  w.u64(v.epoch);
  w.opaque(v.tree_hash);
  w.opaque(v.confirmed_transcript_hash);
  write_vec(w, v.extensions);
}
void read(codec::Reader& r, GroupContext& v) {
  v.version = r.u16();
  v.cipher_suite = r.u16();
  v.group_id = r.opaque();
  v.epoch = r.u64();
  v.tree_hash = r.opaque();
  v.confirmed_transcript_hash = r.opaque();
  read_vec(r, v.extensions);
}

// The group info's own extensions are separate from those inside the group context, and both lists
// are written.
void write(codec::Writer& w, const GroupInfo& v) {
  write(w, v.group_context);
  write_vec(w, v.extensions);
  w.opaque(v.confirmation_tag);
  w.u32(v.signer);
  w.opaque(v.signature);
}
void read(codec::Reader& r, GroupInfo& v) {
  read(r, v.group_context);
  read_vec(r, v.extensions);
  v.confirmation_tag = r.opaque();
  v.signer = r.u32();
  v.signature = r.opaque();
}

void write(codec::Writer& w, const GroupSecrets& v) {
  w.opaque(v.joiner_secret);
  w.optional(v.path_secret, [](codec::Writer& o, const Bytes& s) { o.opaque(s); });
  write_vec(w, v.psks);
}
void read(codec::Reader& r, GroupSecrets& v) {
  v.joiner_secret = r.opaque();
  // Cleared first for the same reason as the commit path: an absent path secret must not leave an
  // older one behind.
  v.path_secret.reset();
  if (r.present()) v.path_secret = r.opaque();
  read_vec(r, v.psks);
}

void write(codec::Writer& w, const EncryptedGroupSecrets& v) {
  w.opaque(v.new_member);
  write(w, v.encrypted_group_secrets);
}
void read(codec::Reader& r, EncryptedGroupSecrets& v) {
  v.new_member = r.opaque();
  read(r, v.encrypted_group_secrets);
}

// Holds one encrypted secrets entry per vector item and a single encrypted group info that follows
// them all.
void write(codec::Writer& w, const Welcome& v) {
  w.u16(v.cipher_suite);
  write_vec(w, v.secrets);
  w.opaque(v.encrypted_group_info);
}
void read(codec::Reader& r, Welcome& v) {
  v.cipher_suite = r.u16();
  read_vec(r, v.secrets);
  v.encrypted_group_info = r.opaque();
}

void write(codec::Writer& w, const MlsMessage& v) {
  w.u16(v.version);
  w.u16(static_cast<std::uint16_t>(v.wire_format()));
  // Picks the write overload from the alternative held in body, so the wire format number written
  // just before must agree with that alternative.
  std::visit([&](const auto& body) { write(w, body); }, v.body);
}
void read(codec::Reader& r, MlsMessage& v) {
  v.version = r.u16();
  // The numbers 1 to 5 select the body type and must match what wire_format() reports when
  // writing. The version is stored but not checked here, and an unknown format sets the fault and
  // keeps the old body.
  switch (r.u16()) {
    case 1: {
      PublicMessage m;
      read(r, m);
      v.body = std::move(m);
      break;
    }
    case 2: {
      PrivateMessage m;
      read(r, m);
      v.body = std::move(m);
      break;
    }
    case 3: {
      Welcome m;
      read(r, m);
      v.body = std::move(m);
      break;
    }
    case 4: {
      GroupInfo m;
      read(r, m);
      v.body = std::move(m);
      break;
    }
    case 5: {
      KeyPackage m;
      read(r, m);
      v.body = std::move(m);
      break;
    }
    default:
      r.set_fault();
  }
}

}  // namespace mls_engine::wire
