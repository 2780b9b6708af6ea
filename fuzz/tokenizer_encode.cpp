// Whatever the text, each of the seed tokenizers encodes it or says why not,
// and decoding what it encoded gives UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "support/encoding.hpp"
#include "tokenizer/tokenizer.hpp"

namespace {

// Shapes of the descriptions the catalog's models use, small: byte-level
// BPE behind the Qwen2 split, and a Metaspace BPE with byte fallback.
const char* const kFuzzDescriptions[] = {
    R"({"normalizer":{"type":"NFC"},"added_tokens":[{"id":9,"content":"<|e|>","special":true}],
      "pre_tokenizer":{"type":"Sequence","pretokenizers":[{"type":"Split","pattern":{"Regex":"(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+"},"behavior":"Isolated"},
        {"type":"ByteLevel","add_prefix_space":false,"use_regex":false}]},
      "decoder":{"type":"ByteLevel"},
      "model":{"type":"BPE","vocab":{"a":0,"b":1,"ab":2,"\u0120":3,"\u0120a":4,"1":5,"\u00c3":6,"\u00a4":7,"c":8},"merges":["a b","\u0120 a"]}})",
    R"({"pre_tokenizer":{"type":"Metaspace","replacement":"\u2581","prepend_scheme":"first","split":false},
      "decoder":{"type":"Sequence","decoders":[{"type":"Replace","pattern":{"String":"\u2581"},"content":" "},{"type":"ByteFallback"},{"type":"Fuse"},{"type":"Strip","content":" ","start":1,"stop":0}]},
      "model":{"type":"BPE","byte_fallback":true,"fuse_unk":true,"unk_token":"<unk>","vocab":{"<unk>":0,"<0xC3>":1,"<0xA4>":2,"\u2581":3,"a":4,"\u2581a":5},"merges":["\u2581 a"]}})",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<tokenizer::Tokenizer> kTokenizers = [] {
    std::vector<tokenizer::Tokenizer> v;
    for (const char* d : kFuzzDescriptions) {
      auto t = tokenizer::Tokenizer::from_json(d);
      if (!t) std::abort();
      v.push_back(std::move(*t));
    }
    return v;
  }();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& t : kTokenizers) {
    auto ids = t.encode(text, true);
    if (!ids) continue;
    auto back = t.decode(*ids, false);
    if (back && !support::is_valid_utf8(*back)) std::abort();
  }
  return 0;
}
