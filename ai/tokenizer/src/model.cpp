#include <cstdio>
#include <queue>

#include "pipeline.hpp"

namespace tokenizer::detail {

namespace {

// Words longer than this are not kept in the cache: they are rare, and a
// hostile text made of one long word would fill it.
constexpr std::size_t kCacheWordBytes = 256;
constexpr std::size_t kCacheEntries = 100000;

struct BpeSymbol {
  std::uint32_t id;
  int prev, next;
  bool alive;
};

struct BpePair {
  std::uint32_t rank;
  int left, right;
  std::uint32_t left_id, right_id;
  bool operator>(const BpePair& o) const { return rank != o.rank ? rank > o.rank : left > o.left; }
};

}  // namespace

void Pipeline::add_token(AddedToken t) {
  auto it = added_by_id.find(t.id);
  if (it != added_by_id.end()) {
    added_by_content.erase(added[it->second].content);
    added[it->second] = t;
  } else {
    added_by_id[t.id] = added.size();
    added.push_back(t);
  }
  added_by_content[t.content] = t.id;
}

bool Model::tokenize_word(std::string_view word, std::vector<std::uint32_t>& out) const {
  if (word.empty()) return true;
  switch (kind) {
    case Kind::WordLevel: {
      auto it = vocab.find(std::string(word));
      if (it != vocab.end()) {
        out.push_back(it->second);
        return true;
      }
      if (!unk) return false;
      out.push_back(*unk);
      return true;
    }
    case Kind::Scores: return score_word(word, out);
    case Kind::Bpe: break;
  }
  if (ignore_merges) {
    auto it = vocab.find(std::string(word));
    if (it != vocab.end()) {
      out.push_back(it->second);
      return true;
    }
  }
  const bool cacheable = word.size() <= kCacheWordBytes;
  if (cacheable) {
    std::lock_guard lock(cache_mutex);
    auto it = cache.find(std::string(word));
    if (it != cache.end()) {
      out.insert(out.end(), it->second.begin(), it->second.end());
      return true;
    }
  }
  std::vector<std::uint32_t> ids;
  if (!bpe_word(word, ids)) return false;
  out.insert(out.end(), ids.begin(), ids.end());
  if (cacheable) {
    std::lock_guard lock(cache_mutex);
    if (cache.size() >= kCacheEntries) cache.clear();
    cache.emplace(std::string(word), std::move(ids));
  }
  return true;
}

bool Model::bpe_word(std::string_view word, std::vector<std::uint32_t>& out) const {
  std::vector<BpeSymbol> syms;
  bool last_unk = false;
  for (std::size_t i = 0; i < word.size();) {
    std::size_t len = unicode::char_len(word, i);
    std::string piece;
    if (i > 0 && !continuing_prefix.empty()) piece = continuing_prefix;
    piece.append(word.substr(i, len));
    if (i + len == word.size() && !end_suffix.empty()) piece += end_suffix;
    auto it = vocab.find(piece);
    if (it != vocab.end()) {
      syms.push_back({it->second, 0, 0, true});
      last_unk = false;
    } else {
      bool bytes_ok = byte_fallback;
      for (std::size_t k = 0; bytes_ok && k < len; ++k) bytes_ok = byte_ids[static_cast<unsigned char>(word[i + k])].has_value();
      if (bytes_ok) {
        for (std::size_t k = 0; k < len; ++k)
          syms.push_back({*byte_ids[static_cast<unsigned char>(word[i + k])], 0, 0, true});
        last_unk = false;
      } else if (unk) {
        if (!(fuse_unk && last_unk)) syms.push_back({*unk, 0, 0, true});
        last_unk = true;
      }
    }
    i += len;
  }
  const int n = static_cast<int>(syms.size());
  for (int i = 0; i < n; ++i) {
    syms[static_cast<std::size_t>(i)].prev = i - 1;
    syms[static_cast<std::size_t>(i)].next = i + 1 < n ? i + 1 : -1;
  }
  std::priority_queue<BpePair, std::vector<BpePair>, std::greater<>> heap;
  auto consider = [&](int l, int r) {
    if (l < 0 || r < 0) return;
    const auto& a = syms[static_cast<std::size_t>(l)];
    const auto& b = syms[static_cast<std::size_t>(r)];
    auto it = merges.find((static_cast<std::uint64_t>(a.id) << 32) | b.id);
    if (it != merges.end()) heap.push({it->second.first, l, r, a.id, b.id});
  };
  for (int i = 0; i + 1 < n; ++i) consider(i, i + 1);
  while (!heap.empty()) {
    BpePair p = heap.top();
    heap.pop();
    auto& a = syms[static_cast<std::size_t>(p.left)];
    auto& b = syms[static_cast<std::size_t>(p.right)];
    if (!a.alive || !b.alive || a.next != p.right || a.id != p.left_id || b.id != p.right_id) continue;
    a.id = merges.at((static_cast<std::uint64_t>(p.left_id) << 32) | p.right_id).second;
    a.next = b.next;
    if (b.next >= 0) syms[static_cast<std::size_t>(b.next)].prev = p.left;
    b.alive = false;
    consider(a.prev, p.left);
    consider(p.left, a.next);
  }
  for (int i = n > 0 ? 0 : -1; i >= 0; i = syms[static_cast<std::size_t>(i)].next) out.push_back(syms[static_cast<std::size_t>(i)].id);
  return true;
}

namespace {
struct ScoreSymbol {
  std::size_t begin, len;
  int prev, next;
};
struct ScorePair {
  float score;
  int left, right;
  std::size_t size;
  bool operator<(const ScorePair& o) const { return score != o.score ? score < o.score : left > o.left; }
};
}  // namespace

// Merges the neighbours whose joined text has the best score first, as
// SentencePiece's BPE does; characters without a token fall back to bytes.
bool Model::score_word(std::string_view word, std::vector<std::uint32_t>& out) const {
  std::vector<ScoreSymbol> syms;
  for (std::size_t i = 0; i < word.size();) {
    std::size_t len = unicode::char_len(word, i);
    int idx = static_cast<int>(syms.size());
    syms.push_back({i, len, idx - 1, -1});
    if (idx > 0) syms[static_cast<std::size_t>(idx - 1)].next = idx;
    i += len;
  }
  std::priority_queue<ScorePair> heap;
  std::string key;
  auto consider = [&](int l, int r) {
    if (l < 0 || r < 0) return;
    const auto& a = syms[static_cast<std::size_t>(l)];
    const auto& b = syms[static_cast<std::size_t>(r)];
    key.assign(word.substr(a.begin, a.len + b.len));
    auto it = vocab.find(key);
    if (it == vocab.end()) return;
    float s = it->second < scores.size() ? scores[it->second] : 0.0f;
    heap.push({s, l, r, a.len + b.len});
  };
  for (int i = 0; i + 1 < static_cast<int>(syms.size()); ++i) consider(i, i + 1);
  while (!heap.empty()) {
    ScorePair p = heap.top();
    heap.pop();
    auto& a = syms[static_cast<std::size_t>(p.left)];
    auto& b = syms[static_cast<std::size_t>(p.right)];
    if (a.len == 0 || b.len == 0 || a.len + b.len != p.size) continue;  // stale
    a.len += b.len;
    b.len = 0;
    a.next = b.next;
    if (b.next >= 0) syms[static_cast<std::size_t>(b.next)].prev = p.left;
    consider(a.prev, p.left);
    consider(p.left, a.next);
  }
  for (int i = syms.empty() ? -1 : 0; i >= 0; i = syms[static_cast<std::size_t>(i)].next) {
    const auto& s = syms[static_cast<std::size_t>(i)];
    key.assign(word.substr(s.begin, s.len));
    auto it = vocab.find(key);
    if (it != vocab.end()) {
      out.push_back(it->second);
      continue;
    }
    for (std::size_t k = 0; k < s.len; ++k) {
      auto b = byte_ids[static_cast<unsigned char>(word[s.begin + k])];
      if (b) {
        out.push_back(*b);
      } else if (unk) {
        out.push_back(*unk);
      } else {
        return false;
      }
    }
  }
  return true;
}

}  // namespace tokenizer::detail
