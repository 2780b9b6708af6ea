// Group messages, commits and Welcomes arrive from contacts' mailboxes: the
// engine must refuse any damaged one without crashing and without changing
// the group.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "mls_engine/engine.hpp"

namespace {

struct Fixture {
  mls_engine::Signer alice;
  mls_engine::Signer bob;
  mls_engine::KeyPackageStore bob_store;
  std::optional<mls_engine::Group> group;

  Fixture() {
    alice = *mls_engine::generate_signer({'a'});
    bob = *mls_engine::generate_signer({'b'});
    group.emplace(*mls_engine::Group::create(alice));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  Fixture& f = fixture();
  (void)mls_engine::message_kind(bytes);
  (void)mls_engine::key_package_reference(bytes);

  const std::uint64_t epoch = f.group->epoch();
  auto received = f.group->process(bytes);
  // Nothing forged by the fuzzer can be a valid commit of this group.
  if (received && received->kind == mls_engine::ReceivedKind::Commit) std::abort();
  if (f.group->epoch() != epoch) std::abort();

  (void)mls_engine::Group::join(f.bob, f.bob_store, bytes);
  return 0;
}
