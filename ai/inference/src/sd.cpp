/*
 * Builds a text encoder, a UNet and a VAE decoder from named tensors and runs them, next to a DDIM
 * sampler and a source of normal noise. Loaders work bottom up: each block checks its tensors'
 * shapes against the configuration, packs the weights once and passes the first error to its
 * caller. The encoder's outputs have the form of the UNet's text conditioning, and the sampler
 * combines a noise prediction with the latents that the decoder turns into pixels. The tensor
 * lists repeat the names and shapes the loaders ask for, so the two must change together.
 */
#include "inference/sd.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "inference/nn.hpp"

namespace inference::sd {

namespace {

std::string shape_text(const std::vector<std::size_t>& s) {
  std::string t = "[";
  for (std::size_t i = 0; i < s.size(); ++i) t += (i ? ", " : "") + std::to_string(s[i]);
  return t + "]";
}

// The tensor, once its shape was checked against the one the
// configuration gives.
std::expected<const StTensor*, Error> checked(Loader st, const std::string& name, const std::vector<std::size_t>& shape) {
  const StTensor* t = st.find(name);
  if (t == nullptr) return std::unexpected(Error{"missing tensor " + name});
  if (t->shape != shape)
    return std::unexpected(Error{"tensor " + name + " is " + shape_text(t->shape) + ", expected " + shape_text(shape)});
  return t;
}

// The checked tensor, widened.
std::expected<FloatTensor, Error> take(Loader st, const std::string& name, const std::vector<std::size_t>& shape) {
  // Checking first reports a wrong shape before anything is widened. load_f32 then refuses tensors
  // that are not of a loadable float type.
  auto t = checked(st, name, shape);
  if (!t) return std::unexpected(std::move(t.error()));
  return st.load_f32(name);
}

// The weights of one model's load pass through one buffer on their way to
// the packed layout, so its pages come from the system once rather than for
// every tensor; the buffer goes when the outermost load on the thread ends.
class LoadBuffer {
 public:
  // Counting the depth lets loads nest on a thread: only the last one to end frees the storage.
  LoadBuffer() { ++depth_; }
  LoadBuffer(const LoadBuffer&) = delete;
  LoadBuffer& operator=(const LoadBuffer&) = delete;
  ~LoadBuffer() {
    if (--depth_ == 0) {
      data_.reset();
      size_ = 0;
    }
  }
  // Room for n floats, or null outside any load.
  static float* get(std::size_t n) {
    // Every call on a thread hands out the same memory, so a pointer is good only until the next
    // call and the weights must be packed before then. Old contents are not kept when the buffer
    // grows.
    if (depth_ == 0) return nullptr;
    if (size_ < n) {
      data_.reset();  // first, so the old and the new are never both held
      data_.reset(new float[n]);
      size_ = n;
    }
    return data_.get();
  }

 private:
  static thread_local int depth_;
  static thread_local std::unique_ptr<float[]> data_;
  static thread_local std::size_t size_;
};
thread_local int LoadBuffer::depth_ = 0;
thread_local std::unique_ptr<float[]> LoadBuffer::data_;
thread_local std::size_t LoadBuffer::size_ = 0;

// A packed layer's weights, widened after their shape was checked: into the
// load's buffer while one is open, else into a tensor of their own.
struct Widened {
  // Stays empty when the load's buffer was used. Otherwise p points into its values, which must
  // keep their address when this struct is moved out of the function.
  FloatTensor own;
  const float* p = nullptr;
};
std::expected<Widened, Error> take_widened(Loader st, const std::string& name, const std::vector<std::size_t>& shape) {
  auto t = checked(st, name, shape);
  if (!t) return std::unexpected(std::move(t.error()));
  Widened w;
  // Null means no load is open, or that nothing was asked for while the buffer was still empty;
  // both fall through to a tensor of its own.
  if (float* buf = LoadBuffer::get((*t)->elements)) {
    auto r = st.load_f32_into(name, std::span(buf, (*t)->elements));
    if (!r) return std::unexpected(std::move(r.error()));
    w.p = buf;
    return w;
  }
  auto r = st.load_f32(name);
  if (!r) return std::unexpected(std::move(r.error()));
  w.own = std::move(*r);
  w.p = w.own.values.data();
  return w;
}

// The order is query, key, value, output in all three tables, because Names::attn and
// Attention::load pick the names by position.
const char* const kDiffusersAttn[4] = {"to_q", "to_k", "to_v", "to_out.0"};
const char* const kLegacyAttn[4] = {"query", "key", "value", "proj_attn"};
const char* const kClipAttn[4] = {"q_proj", "k_proj", "v_proj", "out_proj"};

// Expands to several statements that declare var and var_r in the enclosing scope, so it needs
// braces under an if, and a name can be used once per scope. The expression is evaluated once, and
// its error becomes the error of the enclosing function.
#define SD_TRY(var, expr)                                     \
  auto var##_r = (expr);                                      \
  if (!var##_r) return std::unexpected(std::move(var##_r.error())); \
  auto var = std::move(*var##_r)

}  // namespace

// ---- configurations ----

ClipConfig clip_sd15() { return ClipConfig{}; }

ClipConfig clip_sdxl_l() { return ClipConfig{}; }

// Width 1280 over 20 heads gives 64 values per head. Fields not set here keep the defaults of
// ClipConfig.
ClipConfig clip_sdxl_g() {
  ClipConfig c;
  c.width = 1280;
  c.ffn = 5120;
  c.layers = 32;
  c.heads = 20;
  c.projection = 1280;
  c.activation = Activation::Gelu;
  c.with_projection = true;
  return c;
}

std::size_t UNetConfig::heads_at(std::size_t level) const {
  // A fixed head width lets the count follow the channels: with 64, levels of 320, 640 and 1280
  // channels get 5, 10 and 20 heads. Otherwise heads must hold one entry per level, which
  // UNet::load checks.
  if (head_dim > 0) return channels[level] / head_dim;
  return heads[level];
}

UNetConfig unet_sd15() {
  UNetConfig u;
  u.channels = {320, 640, 1280, 1280};
  // A depth of 0 leaves the last level without attention, though the middle block at the same
  // width still has its own through mid_depth.
  u.depth = {1, 1, 1, 0};
  u.mid_depth = 1;
  u.heads = {8, 8, 8, 8};
  u.cross_dim = 768;
  return u;
}

UNetConfig unet_sdxl() {
  UNetConfig u;
  u.channels = {320, 640, 1280};
  // The first level, with the largest feature maps, has no attention here, while the last runs ten
  // blocks after each resnet. The heads list is left alone because head_dim decides the count.
  u.depth = {0, 2, 10};
  u.mid_depth = 10;
  u.head_dim = 64;
  u.cross_dim = 2048;
  u.linear_projection = true;
  u.added_embedding = true;
  return u;
}

VaeConfig vae_sd() { return VaeConfig{}; }

// ---- the tensors of a configuration ----

namespace {

// Collects entries of one dtype in the order of the calls. Block prefixes end in a dot, so names
// are formed by plain joining.
struct Names {
  StDtype dtype;
  std::vector<StEntry> out;
  void add(std::string n, std::vector<std::size_t> shape) { out.push_back({std::move(n), dtype, std::move(shape)}); }
  void linear(const std::string& n, std::size_t in, std::size_t o, bool bias = true) {
    // Stored with the output size first, the shape that Linear::load checks for.
    add(n + ".weight", {o, in});
    if (bias) add(n + ".bias", {o});
  }
  void conv(const std::string& n, std::size_t in, std::size_t o, std::size_t k) {
    add(n + ".weight", {o, in, k, k});
    add(n + ".bias", {o});
  }
  void norm(const std::string& n, std::size_t c) {
    add(n + ".weight", {c});
    add(n + ".bias", {c});
  }
  void resnet(const std::string& p, std::size_t in, std::size_t o, std::size_t temb) {
    norm(p + "norm1", in);
    conv(p + "conv1", in, o, 3);
    norm(p + "norm2", o);
    conv(p + "conv2", o, o, 3);
    // A width of 0 stands for a block without time conditioning, as in the VAE. The shortcut below
    // exists only where the channel count changes; Resnet::load follows the same two conditions.
    if (temb > 0) linear(p + "time_emb_proj", temb, o);
    if (in != o) conv(p + "conv_shortcut", in, o, 1);
  }
  void attn(const std::string& p, std::size_t dim, std::size_t ctx, const char* const n[4], bool qkv_bias) {
    linear(p + n[0], dim, dim, qkv_bias);
    // Keys and values are projected from the context's width, queries from the block's own. For
    // self-attention the caller passes the same number for both.
    linear(p + n[1], ctx, dim, qkv_bias);
    linear(p + n[2], ctx, dim, qkv_bias);
    linear(p + n[3], dim, dim, true);
  }
  void transformer(const std::string& p, std::size_t c, std::size_t depth, const UNetConfig& cfg);
};

}  // namespace

// ---- blocks ----

std::expected<Linear, Error> Linear::load(Loader st, const std::string& name, std::size_t in, std::size_t out,
                                          bool bias) {
  Linear l;
  SD_TRY(w, take_widened(st, name + ".weight", {out, in}));
  // The file holds out rows of in values, while the product wants an in × out right-hand side. Row
  // stride 1 and column stride in read it transposed without a copy: for in = 3, row 2 of column 1
  // is value 1 × 3 + 2 = 5. Packing must happen before another layer reuses the load buffer.
  l.w = nn::pack_b(in, out, nn::MatView{w.p, 1, in});
  if (bias) {
    SD_TRY(b, take(st, name + ".bias", {out}));
    l.b = std::move(b);
  }
  return l;
}

FloatTensor Linear::operator()(ThreadPool* pool, const FloatTensor& x) const {
  // An empty bias means the layer was loaded without one.
  return nn::linear_packed(pool, x, w, b.values.empty() ? nullptr : &b);
}

std::expected<Conv2d, Error> Conv2d::load(Loader st, const std::string& name, std::size_t in, std::size_t out,
                                          std::size_t kernel, std::size_t stride) {
  Conv2d c;
  SD_TRY(w, take_widened(st, name + ".weight", {out, in, kernel, kernel}));
  SD_TRY(b, take(st, name + ".bias", {out}));
  // Each output channel becomes one row of the left-hand matrix, holding the weights of its whole
  // window: 4 input channels and a 3 × 3 kernel give 36 values.
  const std::size_t k = in * kernel * kernel;
  c.w = nn::pack_a(out, k, nn::MatView{w.p, k, 1});
  c.b = std::move(b);
  c.kernel = kernel;
  c.stride = stride;
  // Keeps the image size for odd kernels at stride 1: kernel 3 pads by 1 and kernel 1 by 0. At
  // stride 2 a side of 64 becomes (64 + 2 − 3) / 2 + 1 = 32.
  c.padding = kernel / 2;
  return c;
}

FloatTensor Conv2d::operator()(ThreadPool* pool, const FloatTensor& x) const {
  return nn::conv2d_packed(pool, x, w, kernel, &b, stride, padding);
}

FloatTensor Conv2d::upsampled(ThreadPool* pool, const FloatTensor& x) const {
  // The factor 2 has the input read as its nearest ×2 upsampling, so with a 3 × 3 kernel at stride
  // 1 a 32 × 32 map comes out as 64 × 64.
  return nn::conv2d_packed_up(pool, x, w, kernel, &b, stride, padding, nullptr, 2, nullptr);
}

// The tensor is taken by value: a temporary gives up its storage, while a named tensor is copied
// and stays as it was. Its shape must be that of the convolution's result.
FloatTensor Conv2d::add_to(ThreadPool* pool, const FloatTensor& x, FloatTensor into) const {
  return nn::conv2d_packed(pool, x, w, kernel, &b, stride, padding, &into);
}

std::expected<Norm, Error> Norm::load(Loader st, const std::string& name, std::size_t channels, std::size_t groups,
                                      float eps) {
  Norm n;
  SD_TRY(g, take(st, name + ".weight", {channels}));
  SD_TRY(b, take(st, name + ".bias", {channels}));
  n.gamma = std::move(g);
  n.beta = std::move(b);
  n.groups = groups;
  n.eps = eps;
  // A group count of 0 selects layer norm, so it must be excluded before the remainder is taken.
  if (groups > 0 && channels % groups != 0) return std::unexpected(Error{name + ": channels not a multiple of groups"});
  return n;
}

// Both paths give the same kind of result, normalized and then passed through SiLU if asked. Group
// norm takes the activation as a flag, while layer norm needs a second pass.
FloatTensor Norm::operator()(ThreadPool* pool, const FloatTensor& x, bool silu) const {
  if (groups == 0) {
    FloatTensor y = nn::layer_norm(pool, x, gamma, beta, eps);
    if (silu) nn::silu_inplace(pool, y);
    return y;
  }
  return nn::group_norm(pool, x, groups, gamma, beta, eps, silu);
}

std::expected<Resnet, Error> Resnet::load(Loader st, const std::string& p, std::size_t in, std::size_t out,
                                          std::size_t temb, std::size_t groups, float eps) {
  Resnet r;
  SD_TRY(n1, Norm::load(st, p + "norm1", in, groups, eps));
  SD_TRY(c1, Conv2d::load(st, p + "conv1", in, out, 3));
  SD_TRY(n2, Norm::load(st, p + "norm2", out, groups, eps));
  SD_TRY(c2, Conv2d::load(st, p + "conv2", out, out, 3));
  r.norm1 = std::move(n1);
  r.conv1 = std::move(c1);
  r.norm2 = std::move(n2);
  r.conv2 = std::move(c2);
  // Without a time width, as in the VAE, the projection stays unset and the forward pass takes the
  // plain convolution path.
  if (temb > 0) {
    SD_TRY(t, Linear::load(st, p + "time_emb_proj", temb, out, true));
    r.time_proj = std::move(t);
  }
  // The residual sum needs equal channel counts, so a change of width calls for a 1 × 1
  // convolution on the shortcut.
  if (in != out) {
    SD_TRY(s, Conv2d::load(st, p + "conv_shortcut", in, out, 1));
    r.shortcut = std::move(s);
  }
  return r;
}

FloatTensor Resnet::operator()(ThreadPool* pool, const FloatTensor& x, const FloatTensor* temb) const {
  FloatTensor h;
  if (time_proj && temb != nullptr) {
    // The time embedding's projection joins the first convolution's bias.
    FloatTensor t = *temb;
    // Runs on a copy, because SiLU works in place and the UNet hands the same embedding to every
    // resnet.
    nn::silu_inplace(pool, t);
    t = (*time_proj)(pool, t);
    // The projection has one value per image and output channel, so it can be added as a bias
    // instead of in a separate pass over the feature map. The null and the 1 before it mean no
    // tensor to add onto and no upsampling.
    h = nn::conv2d_packed_up(pool, norm1(pool, x, true), conv1.w, conv1.kernel, &conv1.b, conv1.stride, conv1.padding,
                             nullptr, 1, t.values.data());
  } else {
    h = conv1(pool, norm1(pool, x, true));
  }
  h = norm2(pool, h, true);
  // The second convolution adds onto the shortcut in place.
  return conv2.add_to(pool, h, shortcut ? (*shortcut)(pool, x) : x);
}

std::expected<Attention, Error> Attention::load(Loader st, const std::string& p, std::size_t dim, std::size_t context,
                                                std::size_t heads, const char* const names[4], bool qkv_bias) {
  Attention a;
  // The width is split evenly among the heads, for example 320 / 8 = 40 values each. Testing for
  // zero first protects the remainder.
  if (heads == 0 || dim % heads != 0) return std::unexpected(Error{p + ": width not a multiple of the heads"});
  SD_TRY(q, Linear::load(st, p + names[0], dim, dim, qkv_bias));
  SD_TRY(k, Linear::load(st, p + names[1], context, dim, qkv_bias));
  SD_TRY(v, Linear::load(st, p + names[2], context, dim, qkv_bias));
  SD_TRY(o, Linear::load(st, p + names[3], dim, dim, true));
  a.q = std::move(q);
  a.k = std::move(k);
  a.v = std::move(v);
  a.out = std::move(o);
  a.heads = heads;
  return a;
}

FloatTensor Attention::operator()(ThreadPool* pool, const FloatTensor& x, const FloatTensor* context) const {
  // Without a context the input attends to itself. With one, only the queries come from x, so the
  // output has as many positions as x.
  const FloatTensor& src = context != nullptr ? *context : x;
  FloatTensor qq = q(pool, x), kk = k(pool, src), vv = v(pool, src);
  FloatTensor o = nn::attention(pool, qq, kk, vv, heads, causal);
  return out(pool, o);
}


std::expected<TransformerBlock, Error> TransformerBlock::load(Loader st, const std::string& p, std::size_t dim,
                                                              std::size_t context, std::size_t heads) {
  TransformerBlock b;
  SD_TRY(n1, Norm::load(st, p + "norm1", dim, 0, 1e-5f));
  SD_TRY(a1, Attention::load(st, p + "attn1.", dim, dim, heads, kDiffusersAttn, false));
  SD_TRY(n2, Norm::load(st, p + "norm2", dim, 0, 1e-5f));
  SD_TRY(a2, Attention::load(st, p + "attn2.", dim, context, heads, kDiffusersAttn, false));
  SD_TRY(n3, Norm::load(st, p + "norm3", dim, 0, 1e-5f));
  // Twice the hidden width, because GEGLU uses one half to gate the other: 320 channels widen to
  // 2560, leave the gate as 1280 and return to 320.
  SD_TRY(f1, Linear::load(st, p + "ff.net.0.proj", dim, 8 * dim, true));
  SD_TRY(f2, Linear::load(st, p + "ff.net.2", 4 * dim, dim, true));
  b.norm1 = std::move(n1);
  b.attn1 = std::move(a1);
  b.norm2 = std::move(n2);
  b.attn2 = std::move(a2);
  b.norm3 = std::move(n3);
  b.ff_in = std::move(f1);
  b.ff_out = std::move(f2);
  return b;
}

// x is the running residual and is updated in place. Each step normalizes the sum left by the step
// before it, so the order of self-attention, text attention and feed-forward matters.
FloatTensor TransformerBlock::operator()(ThreadPool* pool, FloatTensor x, const FloatTensor& context) const {
  FloatTensor h = attn1(pool, norm1(pool, x), nullptr);
  nn::add_inplace(pool, x, h);
  h = attn2(pool, norm2(pool, x), &context);
  nn::add_inplace(pool, x, h);
  h = ff_out(pool, nn::geglu(pool, ff_in(pool, norm3(pool, x))));
  nn::add_inplace(pool, x, h);
  return x;
}

std::expected<Transformer2d, Error> Transformer2d::load(Loader st, const std::string& p, std::size_t channels,
                                                        std::size_t depth, std::size_t heads, const UNetConfig& cfg) {
  Transformer2d t;
  SD_TRY(n, Norm::load(st, p + "norm", channels, cfg.groups, cfg.transformer_eps));
  t.norm = std::move(n);
  // Both forms mix channels at each position separately, but their weights differ in shape, c × c
  // against c × c × 1 × 1. The configuration must therefore match the file.
  if (cfg.linear_projection) {
    SD_TRY(pi, Linear::load(st, p + "proj_in", channels, channels, true));
    SD_TRY(po, Linear::load(st, p + "proj_out", channels, channels, true));
    t.proj_in_linear = std::move(pi);
    t.proj_out_linear = std::move(po);
  } else {
    SD_TRY(pi, Conv2d::load(st, p + "proj_in", channels, channels, 1));
    SD_TRY(po, Conv2d::load(st, p + "proj_out", channels, channels, 1));
    t.proj_in_conv = std::move(pi);
    t.proj_out_conv = std::move(po);
  }
  for (std::size_t d = 0; d < depth; ++d) {
    SD_TRY(b, TransformerBlock::load(st, p + "transformer_blocks." + std::to_string(d) + ".", channels, cfg.cross_dim,
                                     heads));
    t.blocks.push_back(std::move(b));
  }
  return t;
}

FloatTensor Transformer2d::operator()(ThreadPool* pool, const FloatTensor& x, const FloatTensor& context) const {
  // Kept from the input because tokens form a flat sequence: a 64 × 64 map becomes 4096 of them,
  // and from_tokens needs the sides to undo that.
  const std::size_t h = x.shape[2], w = x.shape[3];
  FloatTensor y = norm(pool, x);
  FloatTensor tokens;
  // The convolution needs the image layout and so runs before the change to tokens, the linear
  // layer after it. On the way out the order is reversed.
  if (proj_in_conv)
    tokens = nn::to_tokens((*proj_in_conv)(pool, y), pool);
  else
    tokens = (*proj_in_linear)(pool, nn::to_tokens(y, pool));
  for (const auto& b : blocks) tokens = b(pool, std::move(tokens), context);
  // The convolution adds onto a copy of the block's input, which gives the same residual sum that
  // the linear path makes with add_inplace.
  if (proj_out_conv) return proj_out_conv->add_to(pool, nn::from_tokens(tokens, h, w, pool), x);
  y = nn::from_tokens((*proj_out_linear)(pool, tokens), h, w, pool);
  nn::add_inplace(pool, y, x);
  return y;
}

std::expected<VaeAttention, Error> VaeAttention::load(Loader st, const std::string& p, std::size_t channels,
                                                      std::size_t groups, float eps) {
  VaeAttention a;
  SD_TRY(n, Norm::load(st, p + "group_norm", channels, groups, eps));
  a.norm = std::move(n);
  // The presence of the older query name decides which set of four names is asked for. A mixed set
  // fails as a missing tensor.
  const bool legacy = st.find(p + "query.weight") != nullptr;
  // Older files may keep the projections as 1×1 convolutions.
  auto attn = Attention::load(st, p, channels, channels, 1, legacy ? kLegacyAttn : kDiffusersAttn, true);
  if (!attn) return std::unexpected(attn.error());
  a.attn = std::move(*attn);
  return a;
}

FloatTensor VaeAttention::operator()(ThreadPool* pool, const FloatTensor& x) const {
  // Each position attends to all the others with a single head, so the cost grows with the square
  // of height times width. The decoder runs this once, before any upsampling.
  FloatTensor t = nn::to_tokens(norm(pool, x), pool);
  FloatTensor y = nn::from_tokens(attn(pool, t, nullptr), x.shape[2], x.shape[3], pool);
  nn::add_inplace(pool, y, x);
  return y;
}

std::expected<ClipLayer, Error> ClipLayer::load(Loader st, const std::string& p, const ClipConfig& cfg) {
  ClipLayer l;
  SD_TRY(n1, Norm::load(st, p + "layer_norm1", cfg.width, 0, cfg.eps));
  SD_TRY(a, Attention::load(st, p + "self_attn.", cfg.width, cfg.width, cfg.heads, kClipAttn, true));
  SD_TRY(n2, Norm::load(st, p + "layer_norm2", cfg.width, 0, cfg.eps));
  SD_TRY(f1, Linear::load(st, p + "mlp.fc1", cfg.width, cfg.ffn, true));
  SD_TRY(f2, Linear::load(st, p + "mlp.fc2", cfg.ffn, cfg.width, true));
  l.ln1 = std::move(n1);
  l.attn = std::move(a);
  // Must follow the move above, which would overwrite it. It makes each token attend only to
  // itself and earlier ones.
  l.attn.causal = true;
  l.ln2 = std::move(n2);
  l.fc1 = std::move(f1);
  l.fc2 = std::move(f2);
  l.act = cfg.activation;
  return l;
}

FloatTensor ClipLayer::operator()(ThreadPool* pool, FloatTensor x) const {
  // Normalization comes before attention and before the feed-forward part, and x carries the
  // unnormalized sum onward. That is why the model applies one more norm after its last layer.
  FloatTensor h = attn(pool, ln1(pool, x), nullptr);
  nn::add_inplace(pool, x, h);
  h = fc1(pool, ln2(pool, x));
  if (act == Activation::QuickGelu)
    nn::quick_gelu_inplace(pool, h);
  else
    nn::gelu_inplace(pool, h);
  h = fc2(pool, h);
  nn::add_inplace(pool, x, h);
  return x;
}

// Has to name the same tensors as Transformer2d::load. The output projection comes last here but
// is loaded before the blocks, which does no harm since tensors are looked up by name.
void Names::transformer(const std::string& p, std::size_t c, std::size_t depth, const UNetConfig& cfg) {
  norm(p + "norm", c);
  if (cfg.linear_projection)
    linear(p + "proj_in", c, c);
  else
    conv(p + "proj_in", c, c, 1);
  for (std::size_t d = 0; d < depth; ++d) {
    const std::string b = p + "transformer_blocks." + std::to_string(d) + ".";
    norm(b + "norm1", c);
    attn(b + "attn1.", c, c, kDiffusersAttn, false);
    norm(b + "norm2", c);
    attn(b + "attn2.", c, cfg.cross_dim, kDiffusersAttn, false);
    norm(b + "norm3", c);
    linear(b + "ff.net.0.proj", c, 8 * c);
    linear(b + "ff.net.2", 4 * c, c);
  }
  if (cfg.linear_projection)
    linear(p + "proj_out", c, c);
  else
    conv(p + "proj_out", c, c, 1);
}

std::vector<StEntry> clip_tensors(const ClipConfig& cfg, StDtype dtype) {
  Names n{dtype, {}};
  n.add("text_model.embeddings.token_embedding.weight", {cfg.vocab, cfg.width});
  n.add("text_model.embeddings.position_embedding.weight", {cfg.positions, cfg.width});
  for (std::size_t i = 0; i < cfg.layers; ++i) {
    const std::string p = "text_model.encoder.layers." + std::to_string(i) + ".";
    n.norm(p + "layer_norm1", cfg.width);
    n.attn(p + "self_attn.", cfg.width, cfg.width, kClipAttn, true);
    n.norm(p + "layer_norm2", cfg.width);
    n.linear(p + "mlp.fc1", cfg.width, cfg.ffn);
    n.linear(p + "mlp.fc2", cfg.ffn, cfg.width);
  }
  n.norm("text_model.final_layer_norm", cfg.width);
  // Listed without a bias, just as ClipTextModel::load asks for it.
  if (cfg.with_projection) n.linear("text_projection", cfg.width, cfg.projection, false);
  return n.out;
}

std::vector<StEntry> unet_tensors(const UNetConfig& cfg, StDtype dtype) {
  Names n{dtype, {}};
  const std::size_t levels = cfg.channels.size();
  n.linear("time_embedding.linear_1", cfg.time_proj, cfg.time_embed);
  n.linear("time_embedding.linear_2", cfg.time_embed, cfg.time_embed);
  if (cfg.added_embedding) {
    // The input is the pooled text followed by one embedding per size number; 1280 pooled values
    // and 6 numbers of 256 each would make 2816.
    n.linear("add_embedding.linear_1", cfg.pooled_dim + cfg.time_ids * cfg.time_id_dim, cfg.time_embed);
    n.linear("add_embedding.linear_2", cfg.time_embed, cfg.time_embed);
  }
  n.conv("conv_in", cfg.in_channels, cfg.channels[0], 3);
  // Holds the width leaving the previous level, so only the first resnet of a level sees a change
  // of channels.
  std::size_t ch = cfg.channels[0];
  for (std::size_t i = 0; i < levels; ++i) {
    const std::string p = "down_blocks." + std::to_string(i) + ".";
    const std::size_t out = cfg.channels[i];
    for (std::size_t j = 0; j < cfg.layers_per_block; ++j) {
      n.resnet(p + "resnets." + std::to_string(j) + ".", j == 0 ? ch : out, out, cfg.time_embed);
      if (cfg.depth[i] > 0) n.transformer(p + "attentions." + std::to_string(j) + ".", out, cfg.depth[i], cfg);
    }
    // The last level keeps its resolution, so there is one sampler fewer than there are levels.
    // The same holds on the way up.
    if (i + 1 < levels) n.conv(p + "downsamplers.0.conv", out, out, 3);
    ch = out;
  }
  const std::size_t top = cfg.channels.back();
  n.resnet("mid_block.resnets.0.", top, top, cfg.time_embed);
  n.transformer("mid_block.attentions.0.", top, cfg.mid_depth, cfg);
  n.resnet("mid_block.resnets.1.", top, top, cfg.time_embed);
  std::size_t prev = top;
  for (std::size_t i = 0; i < levels; ++i) {
    const std::size_t level = levels - 1 - i;
    const std::size_t out = cfg.channels[level], in = cfg.channels[level == 0 ? 0 : level - 1];
    const std::string p = "up_blocks." + std::to_string(i) + ".";
    const std::size_t count = cfg.layers_per_block + 1;
    for (std::size_t j = 0; j < count; ++j) {
      // All but the last resnet of an up level join skips of the level's own width; the last one
      // joins what entered the mirrored down level. For channels 320, 640, 1280 and two resnets
      // per down level, the first up level takes 1280 + 1280, 1280 + 1280 and 1280 + 640.
      const std::size_t skip = j + 1 == count ? in : out;
      n.resnet(p + "resnets." + std::to_string(j) + ".", (j == 0 ? prev : out) + skip, out, cfg.time_embed);
      if (cfg.depth[level] > 0)
        n.transformer(p + "attentions." + std::to_string(j) + ".", out, cfg.depth[level], cfg);
    }
    if (i + 1 < levels) n.conv(p + "upsamplers.0.conv", out, out, 3);
    prev = out;
  }
  n.norm("conv_norm_out", cfg.channels[0]);
  n.conv("conv_out", cfg.channels[0], cfg.out_channels, 3);
  return n.out;
}

// Covers the decoder half and the convolution in front of it. The resnets get a time width of 0,
// and attention uses the newer names, not the older set that VaeAttention::load also accepts.
std::vector<StEntry> vae_tensors(const VaeConfig& cfg, StDtype dtype) {
  Names n{dtype, {}};
  const std::size_t top = cfg.channels.back(), levels = cfg.channels.size();
  n.conv("post_quant_conv", cfg.latent_channels, cfg.latent_channels, 1);
  n.conv("decoder.conv_in", cfg.latent_channels, top, 3);
  n.resnet("decoder.mid_block.resnets.0.", top, top, 0);
  n.norm("decoder.mid_block.attentions.0.group_norm", top);
  n.attn("decoder.mid_block.attentions.0.", top, top, kDiffusersAttn, true);
  n.resnet("decoder.mid_block.resnets.1.", top, top, 0);
  std::size_t prev = top;
  for (std::size_t i = 0; i < levels; ++i) {
    // Channels are listed from the output side inward, so decoding walks them backwards.
    const std::size_t out = cfg.channels[levels - 1 - i];
    const std::string p = "decoder.up_blocks." + std::to_string(i) + ".";
    for (std::size_t j = 0; j < cfg.layers_per_block + 1; ++j)
      n.resnet(p + "resnets." + std::to_string(j) + ".", j == 0 ? prev : out, out, 0);
    if (i + 1 < levels) n.conv(p + "upsamplers.0.conv", out, out, 3);
    prev = out;
  }
  n.norm("decoder.conv_norm_out", cfg.channels[0]);
  n.conv("decoder.conv_out", cfg.channels[0], cfg.out_channels, 3);
  return n.out;
}

// ---- CLIP ----

std::expected<ClipTextModel, Error> ClipTextModel::load(const Safetensors& st, const ClipConfig& cfg) {
  // Keeps the shared buffer open until this function returns, so that all the packed layers below
  // widen their weights through it.
  LoadBuffer buffer;
  ClipTextModel m;
  m.cfg_ = cfg;
  // With no layers the forward pass would never set the penultimate output.
  if (cfg.layers == 0) return std::unexpected(Error{"a text encoder needs a layer"});
  // Embeddings are kept as plain tables because they are read row by row, not multiplied, so they
  // take storage of their own instead of the load buffer.
  SD_TRY(tok, take(st, "text_model.embeddings.token_embedding.weight", {cfg.vocab, cfg.width}));
  SD_TRY(pos, take(st, "text_model.embeddings.position_embedding.weight", {cfg.positions, cfg.width}));
  m.token_embedding = std::move(tok);
  m.position_embedding = std::move(pos);
  for (std::size_t i = 0; i < cfg.layers; ++i) {
    SD_TRY(l, ClipLayer::load(st, "text_model.encoder.layers." + std::to_string(i) + ".", cfg));
    m.layers_.push_back(std::move(l));
  }
  SD_TRY(fn, Norm::load(st, "text_model.final_layer_norm", cfg.width, 0, cfg.eps));
  m.final_norm = std::move(fn);
  if (cfg.with_projection) {
    SD_TRY(p, Linear::load(st, "text_projection", cfg.width, cfg.projection, false));
    m.projection = std::move(p);
  }
  return m;
}

std::expected<ClipOutput, Error> ClipTextModel::forward(ThreadPool* pool, const IdTensor& ids,
                                                        std::uint32_t eos_id) const {
  if (ids.shape.size() != 2) return std::unexpected(Error{"text encoder ids must be batch × positions"});
  const std::size_t b = ids.shape[0], t = ids.shape[1], w = cfg_.width;
  // The position table has one row per position, so a longer sequence would read past its end.
  // Zero positions are refused because pooling needs at least one.
  if (t == 0 || t > cfg_.positions) return std::unexpected(Error{"too many positions for the text encoder"});
  FloatTensor x;
  x.shape = {b, t, w};
  x.values.resize(b * t * w);
  for (std::size_t r = 0; r < b; ++r)
    for (std::size_t i = 0; i < t; ++i) {
      const std::uint32_t id = ids.values[r * t + i];
      // Checked before the id is used as a row number into the embedding table.
      if (id >= cfg_.vocab) return std::unexpected(Error{"token id outside the vocabulary"});
      float* dst = x.values.data() + (r * t + i) * w;
      const float* te = token_embedding.values.data() + static_cast<std::size_t>(id) * w;
      const float* pe = position_embedding.values.data() + i * w;
      for (std::size_t j = 0; j < w; ++j) dst[j] = te[j] + pe[j];
    }
  ClipOutput out;
  for (std::size_t l = 0; l < layers_.size(); ++l) {
    // Copied before the last layer takes x over, and without the final norm. With a single layer
    // this is the embedded input itself.
    if (l + 1 == layers_.size()) out.penultimate = x;
    x = layers_[l](pool, std::move(x));
  }
  out.last = final_norm(pool, x);
  FloatTensor pooled;
  pooled.shape = {b, w};
  pooled.values.resize(b * w);
  for (std::size_t r = 0; r < b; ++r) {
    // Pools the state at the first end token, which under the causal mask has seen the whole
    // prompt. For ids 7, 5, eos, eos that is position 2; without an end token the last position is
    // used.
    std::size_t at = t - 1;
    for (std::size_t i = 0; i < t; ++i)
      if (ids.values[r * t + i] == eos_id) {
        at = i;
        break;
      }
    std::memcpy(pooled.values.data() + r * w, out.last.values.data() + (r * t + at) * w, w * sizeof(float));
  }
  // Without a projection the pooled state keeps the encoder's width; with one it has
  // cfg.projection values per row.
  out.pooled = projection ? (*projection)(pool, pooled) : std::move(pooled);
  return out;
}

// ---- UNet ----

std::expected<UNet, Error> UNet::load(const Safetensors& st, const UNetConfig& cfg) {
  LoadBuffer buffer;
  UNet u;
  u.cfg_ = cfg;
  const std::size_t levels = cfg.channels.size();
  // The loops below index depth by level, and heads_at does the same with heads when no head width
  // is set, so the lengths must agree first.
  if (levels == 0 || cfg.depth.size() != levels || (cfg.head_dim == 0 && cfg.heads.size() != levels))
    return std::unexpected(Error{"UNet configuration is inconsistent"});
  SD_TRY(t1, Linear::load(st, "time_embedding.linear_1", cfg.time_proj, cfg.time_embed, true));
  SD_TRY(t2, Linear::load(st, "time_embedding.linear_2", cfg.time_embed, cfg.time_embed, true));
  u.time1_ = std::move(t1);
  u.time2_ = std::move(t2);
  if (cfg.added_embedding) {
    SD_TRY(a1, Linear::load(st, "add_embedding.linear_1", cfg.pooled_dim + cfg.time_ids * cfg.time_id_dim,
                            cfg.time_embed, true));
    SD_TRY(a2, Linear::load(st, "add_embedding.linear_2", cfg.time_embed, cfg.time_embed, true));
    u.add1_ = std::move(a1);
    u.add2_ = std::move(a2);
  }
  SD_TRY(ci, Conv2d::load(st, "conv_in", cfg.in_channels, cfg.channels[0], 3));
  u.conv_in_ = std::move(ci);
  const float eps = cfg.eps;
  std::size_t ch = cfg.channels[0];
  for (std::size_t i = 0; i < levels; ++i) {
    UNetLevel lv;
    const std::string p = "down_blocks." + std::to_string(i) + ".";
    const std::size_t out = cfg.channels[i];
    for (std::size_t j = 0; j < cfg.layers_per_block; ++j) {
      SD_TRY(r, Resnet::load(st, p + "resnets." + std::to_string(j) + ".", j == 0 ? ch : out, out, cfg.time_embed,
                             cfg.groups, eps));
      lv.resnets.push_back(std::move(r));
      if (cfg.depth[i] > 0) {
        SD_TRY(a, Transformer2d::load(st, p + "attentions." + std::to_string(j) + ".", out, cfg.depth[i],
                                      cfg.heads_at(i), cfg));
        lv.attentions.push_back(std::move(a));
      }
    }
    if (i + 1 < levels) {
      // The only convolution here with stride 2: it halves each side between levels.
      SD_TRY(d, Conv2d::load(st, p + "downsamplers.0.conv", out, out, 3, 2));
      lv.sampler = std::move(d);
    }
    ch = out;
    u.down_.push_back(std::move(lv));
  }
  const std::size_t top = cfg.channels.back();
  SD_TRY(m0, Resnet::load(st, "mid_block.resnets.0.", top, top, cfg.time_embed, cfg.groups, eps));
  // The middle block works at the width of the deepest level and so takes its head count too.
  SD_TRY(ma, Transformer2d::load(st, "mid_block.attentions.0.", top, cfg.mid_depth, cfg.heads_at(levels - 1), cfg));
  SD_TRY(m1, Resnet::load(st, "mid_block.resnets.1.", top, top, cfg.time_embed, cfg.groups, eps));
  u.mid_res0_ = std::move(m0);
  u.mid_attn_ = std::move(ma);
  u.mid_res1_ = std::move(m1);
  // Up level i mirrors down level levels-1-i; each resnet joins one skip.
  std::size_t prev = top;
  for (std::size_t i = 0; i < levels; ++i) {
    const std::size_t level = levels - 1 - i;
    const std::size_t out = cfg.channels[level];
    const std::size_t in = cfg.channels[level == 0 ? 0 : level - 1];
    UNetLevel lv;
    const std::string p = "up_blocks." + std::to_string(i) + ".";
    const std::size_t n = cfg.layers_per_block + 1;
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t skip = j + 1 == n ? in : out;
      // Must equal the width that concat_channels yields in the forward pass: what comes from
      // below or from the previous resnet, plus the skip taken off the stack at that point.
      const std::size_t rin = (j == 0 ? prev : out) + skip;
      SD_TRY(r, Resnet::load(st, p + "resnets." + std::to_string(j) + ".", rin, out, cfg.time_embed, cfg.groups, eps));
      lv.resnets.push_back(std::move(r));
      if (cfg.depth[level] > 0) {
        SD_TRY(a, Transformer2d::load(st, p + "attentions." + std::to_string(j) + ".", out, cfg.depth[level],
                                      cfg.heads_at(level), cfg));
        lv.attentions.push_back(std::move(a));
      }
    }
    if (i + 1 < levels) {
      // Loaded as an ordinary convolution at the default stride; the doubling happens when the
      // forward pass calls it through upsampled.
      SD_TRY(c, Conv2d::load(st, p + "upsamplers.0.conv", out, out, 3));
      lv.sampler = std::move(c);
    }
    prev = out;
    u.up_.push_back(std::move(lv));
  }
  SD_TRY(no, Norm::load(st, "conv_norm_out", cfg.channels[0], cfg.groups, eps));
  SD_TRY(co, Conv2d::load(st, "conv_out", cfg.channels[0], cfg.out_channels, 3));
  u.norm_out_ = std::move(no);
  u.conv_out_ = std::move(co);
  return u;
}

std::expected<FloatTensor, Error> UNet::time_embedding(ThreadPool* pool, float timestep, std::size_t batch,
                                                       const FloatTensor* pooled, const FloatTensor* time_ids) const {
  // One timestep serves the whole batch, repeated so that every image gets its own row of the
  // embedding.
  std::vector<float> ts(batch, timestep);
  FloatTensor e = nn::timestep_embedding(ts, cfg_.time_proj, true, 0.0f);
  e = time1_(pool, e);
  nn::silu_inplace(pool, e);
  e = time2_(pool, e);
  if (cfg_.added_embedding) {
    // The copies below read a fixed number of values per image, so the sizes are checked first.
    // Models without the added embedding ignore both arguments.
    if (pooled == nullptr || time_ids == nullptr || pooled->size() != batch * cfg_.pooled_dim ||
        time_ids->size() != batch * cfg_.time_ids)
      return std::unexpected(Error{"the UNet needs the pooled text and the size numbers"});
    // Every size number is embedded separately, giving time_ids rows per image. These lie next to
    // each other, so one copy puts them all behind that image's pooled text.
    FloatTensor te = nn::timestep_embedding(time_ids->values, cfg_.time_id_dim, true, 0.0f);
    const std::size_t width = cfg_.pooled_dim + cfg_.time_ids * cfg_.time_id_dim;
    FloatTensor a;
    a.shape = {batch, width};
    a.values.resize(batch * width);
    for (std::size_t b = 0; b < batch; ++b) {
      std::memcpy(a.values.data() + b * width, pooled->values.data() + b * cfg_.pooled_dim,
                  cfg_.pooled_dim * sizeof(float));
      std::memcpy(a.values.data() + b * width + cfg_.pooled_dim, te.values.data() + b * cfg_.time_ids * cfg_.time_id_dim,
                  cfg_.time_ids * cfg_.time_id_dim * sizeof(float));
    }
    a = (*add1_)(pool, a);
    nn::silu_inplace(pool, a);
    a = (*add2_)(pool, a);
    // Both embeddings end at the width time_embed and are summed, so the resnets need only one
    // conditioning input.
    nn::add_inplace(pool, e, a);
  }
  return e;
}

std::expected<FloatTensor, Error> UNet::forward(ThreadPool* pool, const FloatTensor& x, float timestep,
                                                const FloatTensor& context, const FloatTensor* pooled,
                                                const FloatTensor* time_ids) const {
  const std::size_t levels = cfg_.channels.size();
  if (x.shape.size() != 4 || x.shape[1] != cfg_.in_channels)
    return std::unexpected(Error{"the UNet's input must be batch × channels × height × width"});
  // One halving lies between neighbouring levels, so four levels need sides divisible by 8: 64
  // passes, 60 does not. A side that rounded on the way down would no longer match its skip after
  // doubling.
  const std::size_t down = std::size_t{1} << (levels - 1);
  if (x.shape[2] % down != 0 || x.shape[3] % down != 0)
    return std::unexpected(Error{"the latent size does not divide by the UNet's levels"});
  const std::size_t batch = x.shape[0];
  if (context.shape.size() != 3 || context.shape[0] != batch || context.shape[2] != cfg_.cross_dim)
    return std::unexpected(Error{"the text embeddings do not fit the UNet"});
  auto temb_r = time_embedding(pool, timestep, batch, pooled, time_ids);
  if (!temb_r) return std::unexpected(temb_r.error());
  const FloatTensor& temb = *temb_r;
  FloatTensor h = conv_in_(pool, x);
  // Used as a stack. With L levels of n resnets the way down pushes 1 + L·n + (L − 1) maps and the
  // way up pops L·(n + 1), the same number: 12 for four levels of two.
  std::vector<FloatTensor> skips;
  skips.push_back(h);
  for (const auto& lv : down_) {
    for (std::size_t j = 0; j < lv.resnets.size(); ++j) {
      h = lv.resnets[j](pool, h, &temb);
      // A level has either one attention per resnet or none, so j is valid for both lists.
      if (!lv.attentions.empty()) h = lv.attentions[j](pool, h, context);
      skips.push_back(h);
    }
    if (lv.sampler) {
      h = (*lv.sampler)(pool, h);
      skips.push_back(h);
    }
  }
  h = mid_res0_(pool, h, &temb);
  h = mid_attn_(pool, h, context);
  h = mid_res1_(pool, h, &temb);
  for (const auto& lv : up_) {
    for (std::size_t j = 0; j < lv.resnets.size(); ++j) {
      // Takes the most recent map first, which pairs each up level with the down level of equal
      // size. Moving it out avoids copying a whole feature map.
      FloatTensor skip = std::move(skips.back());
      skips.pop_back();
      h = lv.resnets[j](pool, nn::concat_channels(h, skip, pool), &temb);
      if (!lv.attentions.empty()) h = lv.attentions[j](pool, h, context);
    }
    // Doubles the sides before the next level reads its larger skips. The last level has no
    // sampler and ends at the input's size.
    if (lv.sampler) h = lv.sampler->upsampled(pool, h);
  }
  return conv_out_(pool, norm_out_(pool, h, true));
}

// ---- VAE decoder ----

std::expected<VaeDecoder, Error> VaeDecoder::load(const Safetensors& st, const VaeConfig& cfg) {
  LoadBuffer buffer;
  VaeDecoder v;
  v.cfg_ = cfg;
  if (cfg.channels.empty()) return std::unexpected(Error{"VAE configuration is inconsistent"});
  const std::size_t top = cfg.channels.back();
  // A 1 × 1 convolution that keeps the latent channel count and runs before the decoder proper.
  SD_TRY(pq, Conv2d::load(st, "post_quant_conv", cfg.latent_channels, cfg.latent_channels, 1));
  SD_TRY(ci, Conv2d::load(st, "decoder.conv_in", cfg.latent_channels, top, 3));
  SD_TRY(m0, Resnet::load(st, "decoder.mid_block.resnets.0.", top, top, 0, cfg.groups, cfg.eps));
  SD_TRY(ma, VaeAttention::load(st, "decoder.mid_block.attentions.0.", top, cfg.groups, cfg.eps));
  SD_TRY(m1, Resnet::load(st, "decoder.mid_block.resnets.1.", top, top, 0, cfg.groups, cfg.eps));
  v.post_quant_ = std::move(pq);
  v.conv_in_ = std::move(ci);
  v.mid_res0_ = std::move(m0);
  v.mid_attn_ = std::move(ma);
  v.mid_res1_ = std::move(m1);
  const std::size_t levels = cfg.channels.size();
  std::size_t prev = top;
  for (std::size_t i = 0; i < levels; ++i) {
    const std::size_t out = cfg.channels[levels - 1 - i];
    UNetLevel lv;
    const std::string p = "decoder.up_blocks." + std::to_string(i) + ".";
    // One resnet more than layers_per_block, as on the UNet's way up, but no skips are joined, so
    // the input width is just the previous level's output.
    for (std::size_t j = 0; j < cfg.layers_per_block + 1; ++j) {
      SD_TRY(r, Resnet::load(st, p + "resnets." + std::to_string(j) + ".", j == 0 ? prev : out, out, 0, cfg.groups,
                             cfg.eps));
      lv.resnets.push_back(std::move(r));
    }
    if (i + 1 < levels) {
      SD_TRY(c, Conv2d::load(st, p + "upsamplers.0.conv", out, out, 3));
      lv.sampler = std::move(c);
    }
    prev = out;
    v.up_.push_back(std::move(lv));
  }
  SD_TRY(no, Norm::load(st, "decoder.conv_norm_out", cfg.channels[0], cfg.groups, cfg.eps));
  SD_TRY(co, Conv2d::load(st, "decoder.conv_out", cfg.channels[0], cfg.out_channels, 3));
  v.norm_out_ = std::move(no);
  v.conv_out_ = std::move(co);
  return v;
}

std::expected<FloatTensor, Error> VaeDecoder::forward(ThreadPool* pool, const FloatTensor& latents) const {
  if (latents.shape.size() != 4 || latents.shape[1] != cfg_.latent_channels)
    return std::unexpected(Error{"the VAE's input must be batch × 4 × height × width"});
  // No scale factor is applied to the latents here, so the caller must pass them in the range this
  // convolution expects.
  FloatTensor h = post_quant_(pool, latents);
  h = conv_in_(pool, h);
  h = mid_res0_(pool, h, nullptr);
  h = (*mid_attn_)(pool, h);
  h = mid_res1_(pool, h, nullptr);
  for (const auto& lv : up_) {
    for (const auto& r : lv.resnets) h = r(pool, h, nullptr);
    // Every level but the last doubles the sides, so four levels turn a 64 × 64 latent into 512 ×
    // 512. As nothing is halved, the size needs no divisibility check.
    if (lv.sampler) h = lv.sampler->upsampled(pool, h);
  }
  return conv_out_(pool, norm_out_(pool, h, true));
}

// ---- DDIM ----

Ddim::Ddim(const DdimConfig& cfg, std::size_t steps) : cfg_(cfg), steps_(std::max<std::size_t>(steps, 1)) {
  const std::size_t n = cfg.train_steps;
  alphas_cumprod_.resize(n);
  // Interpolates between the square roots of the two betas and squares the result, which makes
  // beta grow more slowly at first than a straight line would.
  const double a = std::sqrt(cfg.beta_start), b = std::sqrt(cfg.beta_end);
  double prod = 1.0;
  for (std::size_t i = 0; i < n; ++i) {
    // A single training step would divide by zero, so it takes the starting value alone.
    const double s = n == 1 ? a : a + (b - a) * static_cast<double>(i) / static_cast<double>(n - 1);
    prod *= 1.0 - s * s;
    alphas_cumprod_[i] = prod;
  }
  // Never more steps than the schedule has, which keeps the ratio below at 1 or more.
  steps_ = std::min(steps_, n);
  const std::size_t ratio = n / steps_;
  // Fills from noisy to clean. With 1000 training steps, 50 steps and an offset of 1 the ratio is
  // 20 and the list runs 981, 961, down to 1. With 30 steps the ratio rounds down to 33, and the
  // list starts at 958.
  for (std::size_t i = steps_; i-- > 0;) timesteps_.push_back(i * ratio + cfg.steps_offset);
}

FloatTensor Ddim::step(const FloatTensor& eps, std::size_t t, const FloatTensor& latents) const {
  const std::size_t ratio = cfg_.train_steps / steps_;
  // The offset can push the first timestep past the table, such as 1000 in a table of 1000, so it
  // is held to the last entry.
  const double at = alphas_cumprod_[std::min(t, alphas_cumprod_.size() - 1)];
  // The target lies one ratio earlier: from 981 with ratio 20 it is 961. From 1 there is no
  // earlier entry, so the final value applies; 1.0 makes the noise term vanish and returns the
  // predicted clean image itself.
  const double ap = t >= ratio ? alphas_cumprod_[t - ratio] : (cfg_.set_alpha_to_one ? 1.0 : alphas_cumprod_[0]);
  // x₀ = (x − √(1−ᾱₜ) ε) / √ᾱₜ, then x' = √ᾱₚ x₀ + √(1−ᾱₚ) ε.
  const double sa = std::sqrt(at), sb = std::sqrt(1.0 - at), pa = std::sqrt(ap), pb = std::sqrt(1.0 - ap);
  FloatTensor out;
  out.shape = latents.shape;
  out.values.resize(latents.size());
  for (std::size_t i = 0; i < latents.size(); ++i) {
    // No fresh noise is drawn, so the same inputs give the same result. eps needs a value for
    // every latent; the arithmetic runs in double and is rounded once at the end.
    const double x0 = (latents.values[i] - sb * eps.values[i]) / sa;
    out.values[i] = static_cast<float>(pa * x0 + pb * eps.values[i]);
  }
  return out;
}

// ---- noise ----

NormalSource::NormalSource(std::uint64_t seed) : state_(seed) {}

std::vector<float> NormalSource::take(std::size_t n) {
  // SplitMix64: the state advances by a fixed constant and the output is a scrambled copy of it,
  // so a value depends only on the seed and the number of draws before it.
  auto next = [&] {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  };
  std::vector<float> out(n);
  // Each pass draws two uniforms and makes two normals. For an odd n the second is dropped, so
  // taking 3 and then 1 does not give the same four values as taking 4 at once.
  for (std::size_t i = 0; i < n; i += 2) {
    // Box–Muller on two uniforms in (0, 1].
    const double u1 = (static_cast<double>(next() >> 11) + 1.0) / 9007199254740992.0;
    const double u2 = static_cast<double>(next() >> 11) / 9007199254740992.0;
    // Shifting by 11 leaves 53 bits, and the added 1 keeps u1 at 2^-53 or above. The logarithm is
    // therefore finite, and r never exceeds about 8.57.
    const double r = std::sqrt(-2.0 * std::log(u1));
    out[i] = static_cast<float>(r * std::cos(2.0 * M_PI * u2));
    if (i + 1 < n) out[i + 1] = static_cast<float>(r * std::sin(2.0 * M_PI * u2));
  }
  return out;
}

}  // namespace inference::sd
