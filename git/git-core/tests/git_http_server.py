#!/usr/bin/python3
"""Test helper: git's smart HTTP backend behind basic authentication on
127.0.0.1. Prints the port it listens on as its first line.

Paths (first segment), repositories under the root given as argument:
  /public/<repo>     anyone reads; pushing is refused with 403
  /private/<repo>    basic auth: alice:s3cret reads and writes,
                     reader:r reads only (403 on push), others get 401
  /forbidden/<repo>  always 403
  /hang/<repo>       accepts and never answers
  /slow/<repo>       anyone reads, each answer sent a byte every half second
  /garbage/<repo>    answers the reference listing with bytes that are no listing
  /many/<repo>       answers the reference listing with 12000 branches

GIT_TEST_USERS, when set, replaces the users of /private: one
"name:password" a line, each reading and writing (the password may hold any
character but a line break). GIT_TEST_TLS_CERT and GIT_TEST_TLS_KEY, when
set, make it speak HTTPS with that certificate.
"""
import base64
import http.server
import os
import subprocess
import sys
import time

ROOT = sys.argv[1]
USERS = {"alice": ("s3cret", True), "reader": ("r", False)}
if os.environ.get("GIT_TEST_USERS"):
    USERS = {}
    for line in os.environ["GIT_TEST_USERS"].splitlines():
        name, _, password = line.partition(":")
        if name:
            USERS[name] = (password, True)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, fmt, *args):
        pass

    def refuse(self, code, auth=False):
        self.send_response(code)
        if auth:
            self.send_header("WWW-Authenticate", 'Basic realm="git"')
        self.send_header("Content-Length", "0")
        self.end_headers()

    def body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().strip(), 16)
                if size == 0:
                    self.rfile.readline()
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def user(self):
        h = self.headers.get("Authorization", "")
        if not h.startswith("Basic "):
            return None
        try:
            name, _, pw = base64.b64decode(h[6:]).decode().partition(":")
        except Exception:
            return None
        entry = USERS.get(name)
        return (name, entry[1]) if entry and entry[0] == pw else None

    def handle_any(self):
        path, _, query = self.path.partition("?")
        parts = path.split("/", 2)
        if len(parts) < 3:
            return self.refuse(404)
        area, rest = parts[1], "/" + parts[2]
        writing = "git-receive-pack" in path or "service=git-receive-pack" in query
        user = None
        if area == "hang":
            time.sleep(60)
            return
        if area in ("garbage", "many"):
            return self.fake_listing(area)
        slow = area == "slow"
        if slow:
            area = "public"
        if area == "forbidden":
            return self.refuse(403)
        if area == "private":
            user = self.user()
            if user is None:
                return self.refuse(401, auth=True)
            if writing and not user[1]:
                return self.refuse(403)
        elif area == "public":
            if writing:
                return self.refuse(403)
        else:
            return self.refuse(404)
        data = self.body() if self.command == "POST" else b""
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "GIT_PROJECT_ROOT": ROOT,
            "GIT_HTTP_EXPORT_ALL": "1",
            "PATH_INFO": rest,
            "QUERY_STRING": query,
            "REQUEST_METHOD": self.command,
            "CONTENT_TYPE": self.headers.get("Content-Type", ""),
            "CONTENT_LENGTH": str(len(data)),
            "REMOTE_ADDR": "127.0.0.1",
            "REMOTE_USER": user[0] if user else "anonymous",
            "GIT_CONFIG_NOSYSTEM": "1",
            "HOME": os.environ.get("HOME", "/"),
        }
        if self.headers.get("Content-Encoding"):
            env["HTTP_CONTENT_ENCODING"] = self.headers["Content-Encoding"]
        if self.headers.get("Git-Protocol"):
            env["GIT_PROTOCOL"] = self.headers["Git-Protocol"]
        out = subprocess.run(["git", "http-backend"], input=data, env=env, capture_output=True).stdout
        head, _, payload = out.partition(b"\r\n\r\n")
        if not _:
            head, _, payload = out.partition(b"\n\n")
        status = 200
        headers = []
        for line in head.decode("latin-1").splitlines():
            key, _, value = line.partition(":")
            if key.lower() == "status":
                status = int(value.strip().split()[0])
            elif key:
                headers.append((key, value.strip()))
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if slow:
            for i in range(len(payload)):
                self.wfile.write(payload[i:i + 1])
                self.wfile.flush()
                time.sleep(0.5)
            return
        self.wfile.write(payload)

    def fake_listing(self, area):
        if area == "garbage":
            body = bytes(range(256)) * 64
        else:
            def pkt(text):
                data = text.encode()
                return b"%04x" % (len(data) + 4) + data
            lines = [pkt("# service=git-upload-pack\n"), b"0000"]
            oid = "1" * 40
            lines.append(pkt(oid + " refs/heads/b0\0multi_ack side-band-64k ofs-delta\n"))
            for i in range(1, 12000):
                lines.append(pkt("%s refs/heads/b%d\n" % (oid, i)))
            lines.append(b"0000")
            body = b"".join(lines)
        self.send_response(200)
        self.send_header("Content-Type", "application/x-git-upload-pack-advertisement")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = handle_any
    do_POST = handle_any


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if os.environ.get("GIT_TEST_TLS_CERT"):
    import ssl

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.environ["GIT_TEST_TLS_CERT"], os.environ["GIT_TEST_TLS_KEY"])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
