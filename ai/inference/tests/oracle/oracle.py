#!/usr/bin/python3
# The reference quantizer and dequantizer, reached through ctypes in the
# oracle's own shared libraries (test use only). One run takes a whole
# list, so the libraries load once:
#   oracle.py LIBDIR quantize IN LIST   (LIST: lines "ftype<TAB>out")
#   oracle.py LIBDIR dequantize JOBS    (JOBS: lines "file<TAB>type<TAB>offset<TAB>count<TAB>out")
import ctypes
import mmap
import sys


def main():
    libdir, verb = sys.argv[1], sys.argv[2]
    base = ctypes.CDLL(libdir + "/libggml-base.so", mode=ctypes.RTLD_GLOBAL)
    if verb == "quantize":
        ctypes.CDLL(libdir + "/libggml.v0.9.0.so", mode=ctypes.RTLD_GLOBAL)
        llama = ctypes.CDLL(libdir + "/libllama.v0.9.0.so", mode=ctypes.RTLD_GLOBAL)
        llama.llama_backend_init()

        # The parameters are returned by value; a buffer larger than the
        # structure holds them, and only the file type (the int32 at byte 4)
        # is changed.
        class Params(ctypes.Structure):
            _fields_ = [("raw", ctypes.c_uint8 * 256)]

        llama.llama_model_quantize_default_params.restype = Params
        llama.llama_model_quantize.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_void_p]
        llama.llama_model_quantize.restype = ctypes.c_uint32
        for line in open(sys.argv[4]):
            ftype, out = line.rstrip("\n").split("\t")
            params = llama.llama_model_quantize_default_params()
            ctypes.c_int32.from_address(ctypes.addressof(params) + 4).value = int(ftype)
            if llama.llama_model_quantize(sys.argv[3].encode(), out.encode(), ctypes.byref(params)) != 0:
                print("file type %s failed" % ftype, file=sys.stderr)
                sys.exit(1)
        sys.exit(0)
    if verb == "dequantize":
        base.ggml_get_type_traits.restype = ctypes.c_void_p
        to_float_t = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64)
        files = {}
        for line in open(sys.argv[3]):
            path, t, offset, count, out = line.rstrip("\n").split("\t")
            if path not in files:
                with open(path, "rb") as f:
                    data = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
                    files[path] = (ctypes.c_char * len(data)).from_buffer_copy(data)
            whole = files[path]
            traits = base.ggml_get_type_traits(int(t))
            fn = ctypes.c_void_p.from_address(traits + 40).value
            n = int(count)
            buf = (ctypes.c_float * n)()
            to_float_t(fn)(ctypes.addressof(whole) + int(offset), buf, n)
            with open(out, "wb") as o:
                o.write(bytes(buf))
        sys.exit(0)
    sys.exit(2)


main()
