#!/usr/bin/python3
"""Serves the page folder on a loopback port as the shell would: the page's policy completed with a nonce,
the style-nonce placeholder filled, and the fake shell object placed first in the head. Local files for
thumbnails come from /__files__/<percent-encoded absolute path>. Usage: serve.py PORT"""
import base64
import http.server
import mimetypes
import pathlib
import secrets
import sys
import urllib.parse

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[2]
PAGE = ROOT / "src"
FONTS = {  # what the build lays into the page files besides src/
    "/assets/migu-1c-regular.ttf": "/usr/share/fonts/truetype/ricty-diminished/RictyDiminished-Regular.ttf",
    "/assets/migu-1c-bold.ttf": "/usr/share/fonts/truetype/ricty-diminished/RictyDiminished-Bold.ttf",
}
POLICY = ("default-src 'self'; img-src 'self' asset: http://asset.localhost; font-src 'self' data:; "
          "connect-src ipc: http://ipc.localhost")


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        headers = {}
        if path.startswith("/__files__/"):
            file = pathlib.Path(urllib.parse.unquote(path[len("/__files__/"):]))
        elif path.startswith("/__harness__/"):
            file = HERE / path[len("/__harness__/"):]
        elif path in FONTS:
            file = pathlib.Path(FONTS[path])
        else:
            file = PAGE / urllib.parse.unquote(path).lstrip("/")
            if path in ("/", "") or not file.is_file():
                file = PAGE / "index.html"
        if not file.is_file():
            self.send_error(404)
            return
        body = file.read_bytes()
        if file == PAGE / "index.html":
            nonce = base64.b64encode(secrets.token_bytes(16)).decode()
            body = body.replace(b"__TESSEL_STYLE_NONCE__", nonce.encode())
            body = body.replace(b"<head>", b'<head>\n  <script src="/__harness__/fake_tessel.js"></script>', 1)
            headers["Content-Security-Policy"] = (
                f"{POLICY}; script-src 'self' 'nonce-{nonce}'; style-src 'self' 'nonce-{nonce}'")
        self.send_response(200)
        self.send_header("Content-Type", mimetypes.guess_type(file.name)[0] or "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers.items():
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


if __name__ == "__main__":
    http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
