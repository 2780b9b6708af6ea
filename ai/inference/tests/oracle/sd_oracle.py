# The reference for the picture models' tests and benchmarks: each block
# written from its published definition on torch's primitives (conv2d,
# group_norm, layer_norm, softmax attention, interpolate, gelu), reading the
# same safetensors files as the code under test, and DDIM in numpy from its
# formula. Usage: sd_oracle.py jobs.json, or sd_oracle.py --serve, which
# reads the path of one job list a line from its standard input and answers
# each with a line on descriptor 3, "ok" or "failed: <why>", so that a
# program imports torch once. Each job names its kind, its weights file,
# its inputs file, its parameters and the file its outputs go to
# (safetensors, F32).
import ctypes
import json
import math
import os
import struct
import sys
import time

# Torch's products run in OpenBLAS, which would otherwise start a thread
# for every processor, each spinning on sched_yield between products: the
# reference takes the threads a job names (one unless it says), in its own
# loops and in OpenBLAS's.
os.environ["OPENBLAS_NUM_THREADS"] = "1"

import numpy as np
import torch
import torch.nn.functional as F

torch.set_grad_enabled(False)


def _openblas():
    with open("/proc/self/maps") as maps:
        for line in maps:
            path = line.split()[-1]
            if os.path.basename(path).startswith("libopenblas"):
                return ctypes.CDLL(path)
    return None


_blas = _openblas()


def set_threads(n):
    torch.set_num_threads(n)
    if _blas is not None:
        _blas.openblas_set_num_threads(n)


_read = {}


def read_st(path):
    # A benchmark times its rounds on weights read once; a file written
    # again under the same name is read again.
    st = os.stat(path)
    key = (path, st.st_size, st.st_mtime_ns)
    if key in _read:
        return _read[key]
    out = _read_st(path)
    if path.endswith(".safetensors"):
        _read[key] = out
    return out


def _read_st(path):
    with open(path, "rb") as f:
        raw = f.read()
    n = struct.unpack("<Q", raw[:8])[0]
    head = json.loads(raw[8:8 + n])
    data = memoryview(raw)[8 + n:]
    out = {}
    for name, d in head.items():
        if name == "__metadata__":
            continue
        b, e = d["data_offsets"]
        dt = {"F16": np.float16, "BF16": None, "F32": np.float32}[d["dtype"]]
        if dt is None:
            u = np.frombuffer(data[b:e], dtype=np.uint16).astype(np.uint32) << 16
            a = u.view(np.float32)
        else:
            a = np.frombuffer(data[b:e], dtype=dt).astype(np.float32)
        out[name] = torch.from_numpy(a.reshape(d["shape"]).copy())
    return out


def write_st(path, tensors):
    head = {}
    off = 0
    blobs = []
    for name, t in tensors.items():
        a = np.ascontiguousarray(t.detach().numpy().astype(np.float32))
        b = a.tobytes()
        head[name] = {"dtype": "F32", "shape": list(a.shape), "data_offsets": [off, off + len(b)]}
        off += len(b)
        blobs.append(b)
    hj = json.dumps(head).encode()
    hj += b" " * ((8 - len(hj) % 8) % 8)
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(hj)))
        f.write(hj)
        for b in blobs:
            f.write(b)


class W:
    def __init__(self, tensors):
        self.t = tensors

    def __getitem__(self, k):
        return self.t[k]

    def has(self, k):
        return k in self.t


def linear(w, p, x, bias=True):
    return F.linear(x, w[p + ".weight"], w[p + ".bias"] if bias and w.has(p + ".bias") else None)


def conv(w, p, x, stride=1):
    k = w[p + ".weight"].shape[-1]
    return F.conv2d(x, w[p + ".weight"], w[p + ".bias"], stride=stride, padding=k // 2)


def gn(w, p, x, groups, eps):
    return F.group_norm(x, groups, w[p + ".weight"], w[p + ".bias"], eps)


def ln(w, p, x, eps=1e-5):
    return F.layer_norm(x, (x.shape[-1],), w[p + ".weight"], w[p + ".bias"], eps)


def attend(q, k, v, heads, causal=False):
    b, t, c = q.shape
    s = k.shape[1]
    d = c // heads
    q = q.reshape(b, t, heads, d).transpose(1, 2)
    k = k.reshape(b, s, heads, d).transpose(1, 2)
    v = v.reshape(b, s, heads, d).transpose(1, 2)
    a = (q @ k.transpose(-1, -2)) / math.sqrt(d)
    if causal:
        a = a + torch.full((t, s), float("-inf")).triu(1)
    a = a.softmax(-1)
    return (a @ v).transpose(1, 2).reshape(b, t, c)


def attention(w, p, x, ctx, heads, names=("to_q", "to_k", "to_v", "to_out.0"), causal=False):
    src = x if ctx is None else ctx
    q = linear(w, p + names[0], x)
    k = linear(w, p + names[1], src)
    v = linear(w, p + names[2], src)
    return linear(w, p + names[3], attend(q, k, v, heads, causal))


def resnet(w, p, x, temb, groups, eps):
    h = F.silu(gn(w, p + "norm1", x, groups, eps))
    h = conv(w, p + "conv1", h)
    if temb is not None:
        h = h + linear(w, p + "time_emb_proj", F.silu(temb))[:, :, None, None]
    h = F.silu(gn(w, p + "norm2", h, groups, eps))
    h = conv(w, p + "conv2", h)
    if w.has(p + "conv_shortcut.weight"):
        x = conv(w, p + "conv_shortcut", x)
    return x + h


def transformer_block(w, p, x, ctx, heads):
    x = attention(w, p + "attn1.", ln(w, p + "norm1", x), None, heads) + x
    x = attention(w, p + "attn2.", ln(w, p + "norm2", x), ctx, heads) + x
    h = linear(w, p + "ff.net.0.proj", ln(w, p + "norm3", x))
    a, g = h.chunk(2, dim=-1)
    x = linear(w, p + "ff.net.2", a * F.gelu(g)) + x
    return x


def transformer2d(w, p, x, ctx, heads, depth, groups, linear_proj):
    b, c, hh, ww = x.shape
    res = x
    h = gn(w, p + "norm", x, groups, 1e-6)
    if linear_proj:
        h = linear(w, p + "proj_in", h.permute(0, 2, 3, 1).reshape(b, hh * ww, c))
    else:
        h = conv(w, p + "proj_in", h).permute(0, 2, 3, 1).reshape(b, hh * ww, c)
    for d in range(depth):
        h = transformer_block(w, p + "transformer_blocks.%d." % d, h, ctx, heads)
    if linear_proj:
        h = linear(w, p + "proj_out", h).reshape(b, hh, ww, c).permute(0, 3, 1, 2)
    else:
        h = conv(w, p + "proj_out", h.reshape(b, hh, ww, c).permute(0, 3, 1, 2))
    return h + res


def timestep_embedding(t, dim):
    half = dim // 2
    freqs = torch.exp(-math.log(10000) * torch.arange(half, dtype=torch.float32) / half)
    a = t.float()[:, None] * freqs[None]
    return torch.cat([torch.cos(a), torch.sin(a)], dim=-1)


def time_embedding(w, cfg, t, batch, pooled=None, time_ids=None):
    e = timestep_embedding(torch.full((batch,), float(t)), cfg["time_proj"])
    e = linear(w, "time_embedding.linear_2", F.silu(linear(w, "time_embedding.linear_1", e)))
    if cfg.get("added_embedding"):
        te = timestep_embedding(time_ids.flatten(), cfg["time_id_dim"]).reshape(batch, -1)
        a = torch.cat([pooled, te], dim=-1)
        e = e + linear(w, "add_embedding.linear_2", F.silu(linear(w, "add_embedding.linear_1", a)))
    return e


def heads_at(cfg, level):
    if cfg.get("head_dim"):
        return cfg["channels"][level] // cfg["head_dim"]
    return cfg["heads"][level]


def unet(w, cfg, x, t, ctx, pooled=None, time_ids=None):
    g, eps, lp = cfg["groups"], 1e-5, cfg["linear_projection"]
    temb = time_embedding(w, cfg, t, x.shape[0], pooled, time_ids)
    ch, depth, n = cfg["channels"], cfg["depth"], len(cfg["channels"])
    h = conv(w, "conv_in", x)
    skips = [h]
    for i in range(n):
        p = "down_blocks.%d." % i
        for j in range(cfg["layers_per_block"]):
            h = resnet(w, p + "resnets.%d." % j, h, temb, g, eps)
            if depth[i]:
                h = transformer2d(w, p + "attentions.%d." % j, h, ctx, heads_at(cfg, i), depth[i], g, lp)
            skips.append(h)
        if i + 1 < n:
            h = conv(w, p + "downsamplers.0.conv", h, stride=2)
            skips.append(h)
    h = resnet(w, "mid_block.resnets.0.", h, temb, g, eps)
    h = transformer2d(w, "mid_block.attentions.0.", h, ctx, heads_at(cfg, n - 1), cfg["mid_depth"], g, lp)
    h = resnet(w, "mid_block.resnets.1.", h, temb, g, eps)
    for i in range(n):
        level = n - 1 - i
        p = "up_blocks.%d." % i
        for j in range(cfg["layers_per_block"] + 1):
            h = torch.cat([h, skips.pop()], dim=1)
            h = resnet(w, p + "resnets.%d." % j, h, temb, g, eps)
            if depth[level]:
                h = transformer2d(w, p + "attentions.%d." % j, h, ctx, heads_at(cfg, level), depth[level], g, lp)
        if i + 1 < n:
            h = conv(w, p + "upsamplers.0.conv", F.interpolate(h, scale_factor=2.0, mode="nearest"))
    h = F.silu(gn(w, "conv_norm_out", h, g, eps))
    return conv(w, "conv_out", h)


def vae_attention(w, p, x, groups, eps):
    b, c, hh, ww = x.shape
    names = ("query", "key", "value", "proj_attn") if w.has(p + "query.weight") else ("to_q", "to_k", "to_v", "to_out.0")
    h = gn(w, p + "group_norm", x, groups, eps).reshape(b, c, hh * ww).transpose(1, 2)
    h = attention(w, p, h, None, 1, names)
    return h.transpose(1, 2).reshape(b, c, hh, ww) + x


def vae_decode(w, cfg, z):
    g, eps = cfg["groups"], 1e-6
    h = conv(w, "post_quant_conv", z)
    h = conv(w, "decoder.conv_in", h)
    h = resnet(w, "decoder.mid_block.resnets.0.", h, None, g, eps)
    h = vae_attention(w, "decoder.mid_block.attentions.0.", h, g, eps)
    h = resnet(w, "decoder.mid_block.resnets.1.", h, None, g, eps)
    n = len(cfg["channels"])
    for i in range(n):
        p = "decoder.up_blocks.%d." % i
        for j in range(cfg["layers_per_block"] + 1):
            h = resnet(w, p + "resnets.%d." % j, h, None, g, eps)
        if i + 1 < n:
            h = conv(w, p + "upsamplers.0.conv", F.interpolate(h, scale_factor=2.0, mode="nearest"))
    h = F.silu(gn(w, "decoder.conv_norm_out", h, g, eps))
    return conv(w, "decoder.conv_out", h)


def clip_layer(w, p, x, cfg):
    act = (lambda v: v * torch.sigmoid(1.702 * v)) if cfg["activation"] == "quick_gelu" else F.gelu
    x = x + attention(w, p + "self_attn.", ln(w, p + "layer_norm1", x), None, cfg["heads"],
                      ("q_proj", "k_proj", "v_proj", "out_proj"), causal=True)
    x = x + linear(w, p + "mlp.fc2", act(linear(w, p + "mlp.fc1", ln(w, p + "layer_norm2", x))))
    return x


def clip(w, cfg, ids, eos):
    t = ids.shape[1]
    x = w["text_model.embeddings.token_embedding.weight"][ids] + w["text_model.embeddings.position_embedding.weight"][:t]
    states = [x]
    for i in range(cfg["layers"]):
        x = clip_layer(w, "text_model.encoder.layers.%d." % i, x, cfg)
        states.append(x)
    last = ln(w, "text_model.final_layer_norm", x)
    at = []
    for r in range(ids.shape[0]):
        hits = (ids[r] == eos).nonzero()
        at.append(int(hits[0]) if len(hits) else t - 1)
    pooled = last[torch.arange(ids.shape[0]), torch.tensor(at)]
    if w.has("text_projection.weight"):
        pooled = F.linear(pooled, w["text_projection.weight"])
    return {"last": last, "penultimate": states[-2], "pooled": pooled}


def ddim_numpy(cfg, steps):
    n = cfg["train_steps"]
    betas = np.linspace(cfg["beta_start"] ** 0.5, cfg["beta_end"] ** 0.5, n, dtype=np.float64) ** 2
    ac = np.cumprod(1.0 - betas)
    steps = max(steps, 1)
    ratio = n // steps
    ts = (np.arange(0, steps) * ratio).round()[::-1].astype(np.int64) + cfg["steps_offset"]
    return ac, ts, ratio


def ddim_step(ac, ratio, eps, t, x):
    prev = t - ratio
    a_t = ac[t]
    a_p = ac[prev] if prev >= 0 else ac[0]
    x0 = (x - np.sqrt(1 - a_t) * eps) / np.sqrt(a_t)
    return np.sqrt(a_p) * x0 + np.sqrt(1 - a_p) * eps


def pipeline(job, inp):
    prm = job["params"]
    ucfg, vcfg = prm["unet"], prm["vae"]
    wu, wv = W(read_st(job["weights"]["unet"])), W(read_st(job["weights"]["vae"]))
    ids = inp["ids"].long()  # 2 × 77: unconditional, prompt
    eos = prm["eos"]
    w1 = W(read_st(job["weights"]["clip"]))
    o1 = clip(w1, prm["clip"], ids, eos)
    if "clip2" in prm:
        w2 = W(read_st(job["weights"]["clip2"]))
        o2 = clip(w2, prm["clip2"], ids, eos)
        ctx = torch.cat([o1["penultimate"], o2["penultimate"]], dim=-1)
        pooled = o2["pooled"]
    else:
        ctx, pooled = o1["last"], None
    guidance = prm["guidance"]
    cfg_on = prm["cfg"]
    if not cfg_on:
        ctx = ctx[1:]
        pooled = pooled[1:] if pooled is not None else None
    b = 2 if cfg_on else 1
    time_ids = None
    if ucfg.get("added_embedding"):
        hgt, wid = prm["height"], prm["width"]
        time_ids = torch.tensor([[hgt, wid, 0, 0, hgt, wid]] * b, dtype=torch.float32)
    ac, ts, ratio = ddim_numpy(prm["ddim"], prm["steps"])
    lat = inp["latents"].numpy().astype(np.float64)
    for t in ts:
        x = torch.from_numpy(lat.astype(np.float32))
        x = torch.cat([x, x]) if cfg_on else x
        e = unet(wu, ucfg, x, int(t), ctx, pooled, time_ids)
        if cfg_on:
            u, c = e.chunk(2)
            e = u + (c - u) * guidance
        lat = ddim_step(ac, ratio, e.numpy().astype(np.float64), int(t), lat)
    z = torch.from_numpy((lat / prm["latent_scale"]).astype(np.float32))
    img = vae_decode(wv, vcfg, z)
    img = (img / 2 + 0.5).clamp(0, 1)[0] * 255
    return {"image": img.to(torch.uint8).float().permute(1, 2, 0).contiguous()}


def run(job):
    kind = job["kind"]
    prm = job.get("params", {})
    inp = read_st(job["inputs"]) if job.get("inputs") else {}
    if kind == "pipeline":
        return pipeline(job, inp)
    if kind == "png":
        from PIL import Image
        img = Image.open(prm["path"])
        if img.mode != "RGB" or list(img.size) != [prm["width"], prm["height"]]:
            raise SystemExit("the PNG is %s %s" % (img.mode, img.size))
        return {"image": torch.from_numpy(np.asarray(img).astype(np.float32).copy())}
    w = W(read_st(job["weights"])) if isinstance(job.get("weights"), str) else None
    if kind == "resnet":
        return {"y": resnet(w, prm["prefix"], inp["x"], inp.get("temb"), prm["groups"], prm["eps"])}
    if kind == "transformer2d":
        return {"y": transformer2d(w, prm["prefix"], inp["x"], inp["ctx"], prm["heads"], prm["depth"], prm["groups"],
                                   prm["linear_projection"])}
    if kind == "down":
        return {"y": conv(w, prm["prefix"], inp["x"], stride=2)}
    if kind == "up":
        return {"y": conv(w, prm["prefix"], F.interpolate(inp["x"], scale_factor=2.0, mode="nearest"))}
    if kind == "vae_attention":
        return {"y": vae_attention(w, prm["prefix"], inp["x"], prm["groups"], 1e-6)}
    if kind == "time":
        return {"y": time_embedding(w, prm["unet"], prm["t"], prm["batch"], inp.get("pooled"), inp.get("time_ids"))}
    if kind == "unet":
        return {"y": unet(w, prm["unet"], inp["x"], prm["t"], inp["ctx"], inp.get("pooled"), inp.get("time_ids"))}
    if kind == "vae":
        return {"y": vae_decode(w, prm["vae"], inp["z"])}
    if kind == "clip_layer":
        return {"y": clip_layer(w, prm["prefix"], inp["x"], prm["clip"])}
    if kind == "clip":
        return clip(w, prm["clip"], inp["ids"].long(), prm["eos"])
    if kind == "ddim":
        ac, ts, ratio = ddim_numpy(prm["ddim"], prm["steps"])
        x = inp["x"].numpy().astype(np.float64)
        e = inp["eps"].numpy().astype(np.float64)
        out = {"timesteps": torch.tensor(ts.astype(np.float32))}
        for i, t in enumerate(ts):
            out["step%d" % i] = torch.from_numpy(ddim_step(ac, ratio, e, int(t), x).astype(np.float32))
        return out
    raise SystemExit("unknown job kind " + kind)


_threads = [0]


def run_list(path):
    jobs = json.load(open(path))
    for job in jobs:
        threads = job.get("threads") or 1
        if threads != _threads[0]:
            set_threads(threads)
            _threads[0] = threads
        rounds = job.get("rounds", 0)
        if rounds:
            if isinstance(job.get("weights"), str):
                read_st(job["weights"])
            best = float("inf")
            for _ in range(rounds):
                start = time.perf_counter()
                out = run(job)
                best = min(best, time.perf_counter() - start)
            out["seconds"] = torch.tensor([best])
        else:
            out = run(job)
        write_st(job["out"], out)


def serve():
    answers = os.fdopen(3, "w")
    answers.write("ready\n")
    answers.flush()
    for line in sys.stdin:
        try:
            run_list(line.rstrip("\n"))
            answers.write("ok\n")
        except BaseException as e:  # noqa: BLE001 - a failed list must not end the server
            answers.write("failed: %s\n" % (str(e).replace("\n", " ") or type(e).__name__))
        answers.flush()


if __name__ == "__main__":
    if sys.argv[1] == "--serve":
        serve()
    else:
        run_list(sys.argv[1])
